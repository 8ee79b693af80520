#include "authoring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "mediacore/platform/files.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "speech/language.h"
#include "vocalis/model/model.h"
#include "vocalis/model/prepared_model.h"
#include "vocalis/model/timeline.h"
#include "vocalis/phonemes/stepping.h"
#include "vocalis/voices/catalogue.h"

namespace langdata {
namespace {

using vocalis::EntryDuration;
using vocalis::EntryPhoneme;
using vocalis::MakeEntry;

uint32_t SumMs(const std::vector<vocalis::PhonemeEntry>& timeline) {
  uint32_t sum = 0;
  for (vocalis::PhonemeEntry entry : timeline) sum += EntryDuration(entry);
  return sum;
}

size_t BytesFor(const mediacore::WaveFormat& format, uint32_t ms) {
  return static_cast<size_t>(uint64_t{ms} * format.samplesPerSec / 1000) * format.blockAlign;
}

// "en_US" -> 0x409, from the folder's name.
uint32_t LanguageOfFolder(const std::filesystem::path& folder) {
  std::string name = folder.filename().string();
  size_t underscore = name.find('_');
  if (underscore == std::string::npos) return 0;
  return speech::LanguageIdFromIsoNames(name.substr(0, underscore), name.substr(underscore + 1));
}

// Cuts `ms` from the front or the back of the samples, whole frames only.
void CutSamples(Recording& recording, uint32_t ms, bool front) {
  size_t bytes = std::min(BytesFor(recording.format, ms), recording.samples.size());
  auto& s = recording.samples;
  if (front) {
    s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(bytes));
  } else {
    s.resize(s.size() - bytes);
  }
}

// The language's first voice, or the first whose description holds options.voice.
bool SelectVoice(const AuthorOptions& options, uint32_t language) {
  vocalis::VoiceBinding& binding = vocalis::voiceBinding;
  if (options.voice.empty()) {
    if (vocalis::SelectVoiceByLanguage(binding, static_cast<uint16_t>(language))) return true;
    std::fprintf(stderr, "langdata: no voice for this language\n");
    return false;
  }
  if (vocalis::SelectVoiceByDescription(binding, options.voice.c_str())) return true;
  std::fprintf(stderr, "langdata: no voice whose description contains \"%s\"\n",
               mediacore::ToUtf8(options.voice).c_str());
  return false;
}

// Reads a timeline left to right, keeping the line and column of each place.
class TimelineReader {
 public:
  explicit TimelineReader(std::string_view text) : text_(text) {}

  bool Read(std::vector<vocalis::PhonemeEntry>& timeline) {
    SkipSpace();
    if (AtEnd()) return Fail("the timeline is empty");
    while (!AtEnd()) {
      uint32_t id = 0;
      uint32_t duration = 0;
      if (!ReadNumber(id, "an identifier")) return false;
      if (id != vocalis::kSilence && (id < 10 || id > 57)) {
        return Fail("no phoneme has the identifier " + std::to_string(id), numberAt_);
      }
      if (AtEnd()) return Fail("the duration of the last identifier is missing");
      if (!ReadNumber(duration, "a duration")) return false;
      if (duration > 0xFFFF) return Fail("a duration above 65535 ms", numberAt_);
      timeline.push_back(MakeEntry(static_cast<uint16_t>(id), duration));
    }
    return true;
  }

  const std::string& Error() const { return error_; }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }

  void SkipSpace() {
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // Digits, then ';', with white space around them.
  bool ReadNumber(uint32_t& number, const char* what) {
    SkipSpace();
    numberAt_ = at_;
    uint64_t value = 0;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text_[at_++] - '0'), 1u << 31);
    }
    if (at_ == numberAt_) return Fail(std::string("expected ") + what);
    SkipSpace();
    if (AtEnd() || text_[at_] != ';') return Fail("expected ';'");
    ++at_;
    SkipSpace();
    number = static_cast<uint32_t>(value);
    return true;
  }

  bool Fail(const std::string& message) { return Fail(message, at_); }

  bool Fail(const std::string& message, size_t at) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      column = text_[i] == '\n' ? 1 : column + 1;
      line += text_[i] == '\n' ? 1 : 0;
    }
    error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t numberAt_ = 0;
  std::string error_;
};

}  // namespace

bool ParseTimeline(std::string_view text, std::vector<vocalis::PhonemeEntry>& timeline,
                   std::string& error) {
  timeline.clear();
  TimelineReader reader(text);
  if (reader.Read(timeline)) return true;
  timeline.clear();
  error = reader.Error();
  return false;
}

void UseFolderLanguage(const AuthorOptions& options) {
  setenv("LC_MESSAGES", (options.languageFolder.filename().string() + ".UTF-8").c_str(), 1);
  unsetenv("LC_ALL");
}

bool StartVoice(const AuthorOptions& options) {
  uint32_t language = LanguageOfFolder(options.languageFolder);
  if (language == 0) {
    std::fprintf(stderr, "langdata: %s is not a language folder such as en_US\n",
                 options.languageFolder.filename().c_str());
    return false;
  }
  UseFolderLanguage(options);
  char16_t temp[mediacore::kMaxPath] = {};
  // This process's own folder: two runs at once (a build and a teacher) never share the file.
  if (!mediacore::GetWorkingFolder(temp)) {
    std::fprintf(stderr, "langdata: no private working folder can be made\n");
    return false;
  }
  mediacore::JoinText(vocalis::modelWavPath, temp, u"langdata_model.wav");
  vocalis::VoiceBinding& binding = vocalis::voiceBinding;
  if (!vocalis::InitVoice(binding) || !SelectVoice(options, language)) return false;
  if (mediacore::FAILED(binding.voice->SetRate(options.rate))) {
    std::fprintf(stderr, "langdata: the voice refuses the rate %d\n", options.rate);
    return false;
  }
  return true;
}

bool Speak(const std::u16string& text, Recording& recording) {
  vocalis::VoiceBinding& binding = vocalis::voiceBinding;
  std::u16string spoken = vocalis::SpokenText(vocalis::TrimmedText(text));
  vocalis::ReadOutputFormat(binding);
  bool spokenOk = !spoken.empty() && vocalis::SpeakToModelFile(binding, spoken.c_str());
  mediacore::WavData wav;
  bool readOk = spokenOk && !mediacore::FAILED(mediacore::ReadWavFile(vocalis::modelWavPath, wav));
  mediacore::DeleteFileAt(vocalis::modelWavPath);
  if (!readOk) {
    std::fprintf(stderr, "langdata: the voice cannot say \"%s\"\n",
                 mediacore::ToUtf8(text).c_str());
    return false;
  }
  recording.format = wav.format;
  recording.samples = std::move(wav.samples);
  recording.timeline.assign(binding.timeline.begin(),
                            binding.timeline.begin() + binding.timelineCount);
  return true;
}

bool Import(const std::filesystem::path& wav, std::string_view timelineText, Recording& recording) {
  std::string error;
  if (!ParseTimeline(timelineText, recording.timeline, error)) {
    std::fprintf(stderr, "langdata: the timeline does not parse: %s\n", error.c_str());
    return false;
  }
  mediacore::WavData data;
  std::u16string path = mediacore::FromUtf8(wav.string());
  if (mediacore::FAILED(mediacore::ReadWavFile(path.c_str(), data)) ||
      data.format.formatTag != mediacore::kWaveFormatPcm || data.format.samplesPerSec == 0) {
    std::fprintf(stderr, "langdata: %s is no PCM wave file\n", wav.c_str());
    return false;
  }
  uint64_t lengthMs = data.frameCount * 1000 / data.format.samplesPerSec;
  uint64_t sum = SumMs(recording.timeline);
  if (sum + 20 < lengthMs || sum > lengthMs + 20) {
    std::fprintf(stderr,
                 "langdata: the timeline (%llu ms) does not cover the recording (%llu ms)\n",
                 static_cast<unsigned long long>(sum), static_cast<unsigned long long>(lengthMs));
    return false;
  }
  recording.format = data.format;
  recording.samples = std::move(data.samples);
  return true;
}

void TrimSilences(Recording& recording, uint32_t marginMs) {
  auto& timeline = recording.timeline;
  if (timeline.size() < 2) return;
  if (EntryPhoneme(timeline.front()) == vocalis::kSilence &&
      EntryDuration(timeline.front()) > marginMs) {
    CutSamples(recording, EntryDuration(timeline.front()) - marginMs, true);
    timeline.front() = MakeEntry(vocalis::kSilence, marginMs);
  }
  if (EntryPhoneme(timeline.back()) == vocalis::kSilence &&
      EntryDuration(timeline.back()) > marginMs) {
    CutSamples(recording, EntryDuration(timeline.back()) - marginMs, false);
    timeline.back() = MakeEntry(vocalis::kSilence, marginMs);
  }
}

std::filesystem::path ModelPath(const AuthorOptions& options, const std::u16string& text) {
  std::u16string name = vocalis::PreparedModelName(text);
  if (!vocalis::IsPlainFileName(name)) return {};
  return options.languageFolder / "audio" / (mediacore::ToUtf8(name) + ".pro");
}

bool WriteModel(const std::filesystem::path& path, const Recording& recording) {
  std::filesystem::create_directories(path.parent_path());
  std::u16string target = mediacore::FromUtf8(path.string());
  mediacore::HRESULT hr = vocalis::WritePreparedModel(target.c_str(), recording.format,
                                                      recording.samples, recording.timeline);
  if (mediacore::FAILED(hr)) {
    std::fprintf(stderr, "langdata: cannot write %s (0x%08x)\n", path.c_str(),
                 static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

std::vector<std::u16string> PhonemeSymbols() {
  std::vector<std::u16string> symbols;
  std::set<std::u16string_view> seen;
  for (uint32_t id = 0; id < 58; ++id) {
    std::u16string_view symbol = vocalis::PhonemeSymbol(id);
    if (!symbol.empty() && seen.insert(symbol).second) symbols.emplace_back(symbol);
  }
  return symbols;
}

}  // namespace langdata
