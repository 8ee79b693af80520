#pragma once
// Stepping through the model phoneme by phoneme, and the phoneme heard on its
// own: a recording of the language's audio folder played on a thread of its
// own, or the voice speaking the phoneme's symbol. Host thread.
#include <cstdint>
#include <string_view>

#include "vocalis/api/voice_binding.h"

namespace vocalis {

// The symbol of a timeline identifier (58 entries, 0..57); empty when nothing
// is to be heard for it (silence, first halves of split phonemes, unknown).
std::u16string_view PhonemeSymbol(uint32_t id);

// Index of the entry holding time t (ms from the file's start): 0 for a
// negative t, the last index at or beyond the end.
int32_t FindEntryAt(const VoiceBinding& binding, int64_t t);
// Moves the model to entry i (never before the window start) and plays it.
void StepToEntry(int32_t i);
void PlayPhoneme(std::u16string_view symbol);

// Phoneme threads still running; they are joined when the library unloads.
int RunningPhonemeThreads();

}  // namespace vocalis
