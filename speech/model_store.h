#pragma once
// Models read once per process and shared by every recognizer that uses them
// (a language switch keeps them), until the library is reset.
#include <memory>
#include <string>

#include "speech/pronounce.h"

namespace speech {

// The dictionary at `path`, read on first use; null when it cannot be read.
std::shared_ptr<const PronunciationDictionary> SharedDictionary(const std::string& path);

// Has the allocator give back freed heap at the top of every thread's arena
// as it is freed, not only the main one's (once per process; see the .cpp).
void ReturnFreedHeapOfEveryThread();

// Drops the store's hold on every model (a recognizer still alive keeps what
// it uses until it goes) and returns the freed heap to the system.
void ReleaseSharedModels();

}  // namespace speech
