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

}  // namespace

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
