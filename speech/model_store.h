#pragma once
// Models read once per process and shared by every recognizer that uses them
// (a language switch keeps them), until the library is reset.
#include <memory>
#include <string>

#include "speech/pronounce.h"

struct ngram_model_s;

namespace speech {

// The dictionary at `path`, read on first use; null when it cannot be read.
std::shared_ptr<const PronunciationDictionary> SharedDictionary(const std::string& path);

// The lines of the dictionary at `dictionary` whose words the n-gram model
// at `languageModel` has, in the file's order: all that a dictation decoder
// searches (it leaves out words its model lacks), so one given only these
// answers as one given the whole dictionary, in less memory and time. Empty
// when either cannot be read.
std::string DictationDictionaryLines(const std::string& dictionary,
                                     const std::string& languageModel);
// As above, with the n-gram model already read (null: empty).
std::string DictationDictionaryLines(const std::string& dictionary, ngram_model_s* languageModel);

// Text in a file of memory, never on disk, named by a path of the process's
// own (for a library that reads only files); gone with the object.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& text);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Empty for empty text or when the file could not be made.
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Has the allocator give back freed heap at the top of every thread's arena
// as it is freed, not only the main one's (once per process; see the .cpp).
void ReturnFreedHeapOfEveryThread();

// Drops the store's hold on every model (a recognizer still alive keeps what
// it uses until it goes) and returns the freed heap to the system.
void ReleaseSharedModels();

}  // namespace speech
