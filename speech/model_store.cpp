#include "speech/model_store.h"

#include <malloc.h>

#include <map>
#include <mutex>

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
