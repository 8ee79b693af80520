#pragma once
// The phoneme timeline of a model and what is derived from it: the play
// window, the entries of phoneme events (with split stops and affricates),
// the timeline stored in a prepared model's "Description", and the names a
// text takes as a prepared model or as spoken text.
#include <cstdint>
#include <string>
#include <vector>

#include "speech/voice/phone_set.h"
#include "vocalis/api/voice_binding.h"

namespace vocalis {

inline constexpr uint16_t kSilence = speech::kPhoneSilence;

constexpr PhonemeEntry MakeEntry(uint16_t id, uint32_t durationMs) {
  return (durationMs << 16) | id;
}
constexpr uint16_t EntryPhoneme(PhonemeEntry entry) { return entry & 0xFFFF; }
constexpr uint32_t EntryDuration(PhonemeEntry entry) { return entry >> 16; }

struct WindowMs {
  int32_t start = 0;
  int32_t end = 0;
};

// 200 ms before the first sound, at most 100 ms of trailing silence, never
// past the file's end.
WindowMs PlayWindowOf(const PhonemeEntry* timeline, int32_t count, uint32_t fileDurationMs);

// Appends one phoneme event's entry, or two halves (each with half the
// duration, rounded down) for the phonemes the split table lists.
void AppendPhonemeEvent(std::vector<PhonemeEntry>& timeline, uint32_t durationMs, uint16_t id);

// Entries of a "Description": decimal numbers each ended by ';', alternating
// identifier and duration; whatever follows the last ';' is ignored.
std::vector<PhonemeEntry> ParseTimelineText(const std::u16string& text);
// The same form written from a timeline.
std::u16string TimelineText(const std::vector<PhonemeEntry>& timeline);

// Text trimmed of white space at both ends.
std::u16string TrimmedText(const std::u16string& text);
// True for a trimmed text of at least 3 characters between slashes.
bool IsTranscription(const std::u16string& trimmed);
// The file name (without extension) a prepared model of `text` has:
// "/h ax l ow/" -> "[h ax l ow]", "hello" -> "hello".
std::u16string PreparedModelName(const std::u16string& text);
// A name that stays inside its folder: no separator, no "..", no NUL.
bool IsPlainFileName(const std::u16string& name);
// What the voice is given for a trimmed text: a transcription becomes
// pronunciation markup (its symbols escaped for the attribute), anything else
// is spoken as it stands. Empty when the markup would not fit 259 units.
std::u16string SpokenText(const std::u16string& trimmed);

}  // namespace vocalis
