#include "speech/model_store.h"

#include <malloc.h>
#include <pocketsphinx.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <unordered_set>

namespace speech {
namespace {

struct ModelStore {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const PronunciationDictionary>> dictionaries;
};

ModelStore& Store() {
  static ModelStore store;
  return store;
}

// The allocator's own threshold for giving back the top of the heap starts
// at this and is then raised to twice the largest block it has mapped and
// unmapped since; the acoustic model's arrays raise it to megabytes. The heap
// of a thread that ran a pass keeps its top at that (malloc_trim trims only
// the main heap's top), so a reset after takes would leave megabytes behind in
// each. Fixed at the allocator's starting value, every heap gives its top back
// as it is freed.
constexpr int kTrimThreshold = 128 * 1024;

}  // namespace

namespace {

// The words of an n-gram model.
std::unordered_set<std::string> LanguageModelWords(ngram_model_t* model) {
  std::unordered_set<std::string> words;
  const uint32 count = ngram_model_get_counts(model)[0];
  words.reserve(count);
  for (uint32 id = 0; id < count; ++id) {
    if (const char* word = ngram_word(model, static_cast<int32>(id))) words.insert(word);
  }
  return words;
}

}  // namespace

std::string DictationDictionaryLines(const std::string& dictionary, ngram_model_t* languageModel) {
  std::shared_ptr<const PronunciationDictionary> entries = SharedDictionary(dictionary);
  if (!entries || languageModel == nullptr) return {};
  const std::unordered_set<std::string> words = LanguageModelWords(languageModel);
  if (words.empty()) return {};
  return entries->LinesOf([&](std::string_view word) { return words.contains(std::string(word)); });
}

std::string DictationDictionaryLines(const std::string& dictionary,
                                     const std::string& languageModel) {
  logmath_t* logmath = logmath_init(1.0001, 0, 0);
  ngram_model_t* model =
      logmath ? ngram_model_read(nullptr, languageModel.c_str(), NGRAM_AUTO, logmath) : nullptr;
  std::string lines = model != nullptr ? DictationDictionaryLines(dictionary, model) : "";
  if (model != nullptr) ngram_model_free(model);
  if (logmath != nullptr) logmath_free(logmath);
  return lines;
}

MemoryFile::MemoryFile(const std::string& text) {
  if (text.empty()) return;
  fd_ = memfd_create("memory-file", MFD_CLOEXEC);
  if (fd_ < 0) return;
  for (size_t written = 0; written < text.size();) {
    ssize_t count = write(fd_, text.data() + written, text.size() - written);
    if (count <= 0) return;
    written += static_cast<size_t>(count);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) close(fd_);
}

void ReturnFreedHeapOfEveryThread() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, kTrimThreshold); });
}

std::shared_ptr<const PronunciationDictionary> SharedDictionary(const std::string& path) {
  ModelStore& store = Store();
  std::lock_guard lock(store.mutex);
  auto found = store.dictionaries.find(path);
  if (found != store.dictionaries.end()) return found->second;
  auto dictionary = std::make_shared<PronunciationDictionary>();
  if (!dictionary->Load(path)) return nullptr;
  store.dictionaries.emplace(path, dictionary);
  return dictionary;
}

void ReleaseSharedModels() {
  ModelStore& store = Store();
  {
    std::lock_guard lock(store.mutex);
    store.dictionaries.clear();
  }
  malloc_trim(0);
}

}  // namespace speech
