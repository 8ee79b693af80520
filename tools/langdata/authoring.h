#pragma once
// Authoring the language data of one language folder ("langs/en_US"): the
// prepared models and the phoneme recordings of its "audio" folder, spoken by
// the language's voice or imported from a recording with its timeline.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mediacore/platform/wave_format.h"
#include "vocalis/api/voice_binding.h"

namespace langdata {

// A recording with its timeline (entries as the model files keep them).
struct Recording {
  mediacore::WaveFormat format;
  std::vector<uint8_t> samples;
  std::vector<vocalis::PhonemeEntry> timeline;
};

struct AuthorOptions {
  std::filesystem::path languageFolder;  // e.g. build/data/langs/en_US
  std::u16string voice;                  // part of a voice description; empty: the language's first
  int32_t rate = -5;                     // the library's own rate after ttsInit
};

// The files written carry the messages locale's language: make it the folder's.
void UseFolderLanguage(const AuthorOptions& options);

// Sets up the voice of the folder's language; false with a message on stderr.
bool StartVoice(const AuthorOptions& options);

// What the voice says for `text` (a word, a phrase or a /transcription/).
bool Speak(const std::u16string& text, Recording& recording);

// A timeline as a teacher writes it: identifier;duration; pairs of decimal
// numbers (identifiers 7 and 10..57, durations up to 65535 ms), white space
// allowed around them. False with `error` saying what is wrong and where
// ("line 1, column 19: expected ';'").
bool ParseTimeline(std::string_view text, std::vector<vocalis::PhonemeEntry>& timeline,
                   std::string& error);

// A WAV file and its timeline text ("7;250;21;90;7;300;"); the timeline must
// parse and cover the recording to within 20 ms. False with a message.
bool Import(const std::filesystem::path& wav, std::string_view timelineText, Recording& recording);

// Shortens the leading and trailing silences to at most `marginMs`.
void TrimSilences(Recording& recording, uint32_t marginMs);

// The file a text's model has in the audio folder ("hello" -> hello.pro,
// "/h ax l ow/" -> [h ax l ow].pro); empty for a name that would leave it.
std::filesystem::path ModelPath(const AuthorOptions& options, const std::u16string& text);

bool WriteModel(const std::filesystem::path& path, const Recording& recording);

// Every non-empty phoneme symbol, each once ("aa" ... "k").
std::vector<std::u16string> PhonemeSymbols();

}  // namespace langdata
