/*
 * Converts phoneme timelines between packed entries, voice events and Description text, and
 * derives from them the part of a recording to play. It also turns a user's text into a prepared
 * model's file name or into what the voice is to speak. The functions keep no state, and those for
 * names and speech share one test for a transcription, so both treat the same texts as phonemes.
 */
#include "vocalis/model/timeline.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "speech/voice/markup.h"
#include "speech/voice/phone_set.h"

namespace vocalis {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

WindowMs PlayWindowOf(const PhonemeEntry* timeline, int32_t count, uint32_t fileDurationMs) {
  WindowMs window;
  if (!timeline || count <= 0) {
    return window;
  }
  // An opening silence of 500 ms gives a start of 300; one of 150 ms gives 0, not -50.
  if (EntryPhoneme(timeline[0]) == kSilence) {
    window.start = std::max<int32_t>(static_cast<int32_t>(EntryDuration(timeline[0])) - 200, 0);
  }
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t duration = EntryDuration(timeline[i]);
    bool trailingSilence = i == count - 1 && EntryPhoneme(timeline[i]) == kSilence;
    // Silence 500, a sound of 300 and silence 400 add up to 500 + 300 + 100 = 900; in a file of
    // 850 ms the window ends at 850.
    total += trailingSilence ? std::min<uint32_t>(duration, 100) : duration;
  }
  window.end = static_cast<int32_t>(std::min<int64_t>(total, fileDurationMs));
  return window;
}

void AppendPhonemeEvent(std::vector<PhonemeEntry>& timeline, uint32_t durationMs, uint16_t id) {
  durationMs &= 0xFFFF;
  // A stop or affricate is heard in two halves: closure, then release.
  if (const std::optional<uint16_t> release = speech::ReleaseOf(id)) {
    // An odd duration loses 1 ms: 81 becomes two entries of 40.
    timeline.push_back(MakeEntry(id, durationMs / 2));
    timeline.push_back(MakeEntry(*release, durationMs / 2));
    return;
  }
  timeline.push_back(MakeEntry(id, durationMs));
}

std::vector<PhonemeEntry> ParseTimelineText(const std::u16string& text) {
  std::vector<PhonemeEntry> timeline;
  uint32_t id = 0;
  size_t start = 0;
  for (size_t k = 0;; ++k) {
    size_t semicolon = text.find(u';', start);
    if (semicolon == std::u16string::npos) break;
    std::string token;
    for (size_t i = start; i < semicolon; ++i) token += static_cast<char>(text[i] & 0x7F);
    uint32_t number = static_cast<uint32_t>(std::strtoul(token.c_str(), nullptr, 10));
    // Even tokens are identifiers and odd ones durations: "12;80;7;" gives one entry, 12 for 80
    // ms, and the unpaired 7 is dropped. A token without digits reads as 0.
    if (k % 2 == 0) {
      id = number;
    } else {
      timeline.push_back(MakeEntry(static_cast<uint16_t>(id), number & 0xFFFF));
    }
    start = semicolon + 1;
  }
  return timeline;
}

std::u16string TimelineText(const std::vector<PhonemeEntry>& timeline) {
  std::string text;
  for (PhonemeEntry entry : timeline) {
    text += std::to_string(EntryPhoneme(entry)) + ";" + std::to_string(EntryDuration(entry)) + ";";
  }
  return std::u16string(text.begin(), text.end());
}

std::u16string TrimmedText(const std::u16string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool IsTranscription(const std::u16string& trimmed) {
  return trimmed.size() >= 3 && trimmed.front() == u'/' && trimmed.back() == u'/';
}

std::u16string PreparedModelName(const std::u16string& text) {
  // The cut comes before the trimming, so leading white space counts towards the limit.
  std::u16string name = TrimmedText(text.substr(0, kMaxPath - 1));
  if (IsTranscription(name)) {
    // A slash cannot be part of a file name, and IsPlainFileName would refuse it.
    name.front() = u'[';
    name.back() = u']';
  }
  return name;
}

bool IsPlainFileName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.find_first_of(u"/\\") != std::u16string::npos) return false;
  return name.find(u'\0') == std::u16string::npos;
}

std::u16string SpokenText(const std::u16string& trimmed) {
  if (!IsTranscription(trimmed)) return trimmed;
  std::u16string symbols = trimmed;
  symbols.front() = u' ';
  symbols.back() = u' ';
  std::u16string markup = u"<pron sym=\"" + speech::EscapeForMarkup(symbols) + u"\"></pron>";
  // The strict comparison leaves room for a terminator in a buffer of kMaxPath units.
  return markup.size() < kMaxPath ? markup : std::u16string();
}

}  // namespace vocalis
