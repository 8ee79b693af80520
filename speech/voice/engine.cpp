#include "speech/voice/engine.h"

#include <dlfcn.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>

#include "speech/voice/readable_text.h"

namespace speech {
namespace {

// The synthesiser's process-wide state, with a thread of its own that waits
// for work. That thread must be gone before the synthesiser's code is
// unmapped, so it is shut down when this library unloads. It cannot be shut
// down twice in one process (a second shutdown never returns), so it is shut
// down only by the one that started it first, and its library is kept
// mapped: a thread it still has after that never runs unmapped code, and
// what it keeps allocated stays its own. A synthesiser left running so is
// marked, and the next load of this library takes it over rather than
// starting it again (each start would add a thread for good).
class Synthesiser {
 public:
  ~Synthesiser() {
    std::lock_guard<std::mutex> guard(lock_);
    if (sampleRate_ > 0) {
      if (startedFirst_) {
        espeak_Terminate();
      } else {
        espeak_SetParameter(espeakVOLUME, kLeftRunning, 0);
      }
    }
    closed_ = true;  // voices torn down after this synthesise nothing
  }

  std::mutex& Lock() { return lock_; }

  // Under Lock(). Phoneme events need the older initialisation call.
  int Start() {
    if (sampleRate_ < 0 && !closed_) {
      KeepLibraryMapped();
      startedFirst_ = !StartedBefore();
      int rate = LeftRunning() ? espeak_ng_GetSampleRate() : 0;
      if (rate <= 0) {
        rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                                 espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_DONT_EXIT);
      }
      sampleRate_ = rate > 0 ? rate : 0;
    }
    return sampleRate_ < 0 ? 0 : sampleRate_.load();
  }

  // Without the lock: once known (-1 before that) the rate never changes.
  int KnownRate() const { return sampleRate_; }

 private:
  // The data folder is named by the first start and kept after a shutdown.
  static bool StartedBefore() {
    const char* dataFolder = nullptr;
    espeak_Info(&dataFolder);
    return dataFolder && *dataFolder;
  }

  // The mark of a synthesiser left running by an earlier load: a volume no
  // text is spoken at (each sets its own, 0..100), kept by the synthesiser
  // until the next text or start.
  static constexpr int kLeftRunning = 199;
  static bool LeftRunning() {
    return StartedBefore() && espeak_GetParameter(espeakVOLUME, 1) == kLeftRunning;
  }

  static void KeepLibraryMapped() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&espeak_Initialize), &info) && info.dli_fname) {
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  }

  std::mutex lock_;
  std::atomic<int> sampleRate_{-1};  // -1 not started, 0 cannot start
  bool startedFirst_ = false;
  bool closed_ = false;
};

constinit Synthesiser synthesiser;

std::mutex& EngineLock() { return synthesiser.Lock(); }

int StartEngine() { return synthesiser.Start(); }

std::vector<std::string> LanguagesOf(const espeak_VOICE& voice) {
  // <priority byte><NUL-terminated name> ..., ended by a zero priority byte.
  std::vector<std::string> languages;
  const char* p = voice.languages;
  while (p && *p != 0) {
    std::string language = p + 1;
    p += language.size() + 2;
    languages.push_back(language);
  }
  return languages;
}

struct SynthContext {
  EngineSink* sink;
  uint64_t samples = 0;
};

EngineEvent Translate(const espeak_EVENT& event) {
  EngineEvent out;
  out.sample = event.sample > 0 ? static_cast<uint64_t>(event.sample) : 0;
  if (event.type == espeakEVENT_PHONEME) {
    out.kind = EngineEvent::Phoneme;
    out.phoneme.assign(event.id.string, strnlen(event.id.string, sizeof event.id.string));
  } else {
    out.textPosition = event.text_position > 0 ? event.text_position - 1 : 0;
    out.length = event.length;
  }
  return out;
}

int OnSynth(short* samples, int count, espeak_EVENT* events) {
  auto* context = static_cast<SynthContext*>(events ? events->user_data : nullptr);
  if (!context) return 0;
  for (const espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    if (e->type == espeakEVENT_PHONEME || e->type == espeakEVENT_WORD) {
      context->sink->OnEvent(Translate(*e));
    }
  }
  if (samples && count > 0) {
    context->samples += static_cast<uint64_t>(count);
    if (!context->sink->OnAudio(samples, static_cast<size_t>(count))) return 1;
  }
  return 0;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Voices whose own rules overflow a buffer of the synthesiser on text of
// their language, which aborts the process: Burmese, on 29 of 100 random
// texts of Burmese letters and spaces (ordinary greetings pass). They are
// neither listed nor spoken with.
bool IsUnsafeVoice(std::string_view identifier) {
  std::string_view file = identifier.substr(0, identifier.find('+'));
  return SameText(file.substr(file.rfind('/') + 1), "my");
}

// Under EngineLock. A voice as the synthesiser takes it by name: its
// identifier ("gmw/en-US"), the file part of it ("en-us") or its name.
bool IsListed(const espeak_VOICE** list, std::string_view wanted) {
  for (; list && *list; ++list) {
    const espeak_VOICE& voice = **list;
    if (!voice.identifier || IsUnsafeVoice(voice.identifier)) continue;
    std::string_view identifier = voice.identifier;
    std::string_view file = identifier.substr(identifier.rfind('/') + 1);
    if (SameText(identifier, wanted) || SameText(file, wanted) ||
        (voice.name && SameText(voice.name, wanted))) {
      return true;
    }
  }
  return false;
}

// Under EngineLock. Looked up, not loaded: after some twenty voices are
// loaded without anything spoken, the synthesiser drops the first events of
// the next text, which would cost a model its first phonemes.
bool IsInstalledVoice(const std::string& identifier) {
  size_t plus = identifier.find('+');
  if (!IsListed(espeak_ListVoices(nullptr), std::string_view(identifier).substr(0, plus))) {
    return false;
  }
  if (plus == std::string::npos) return true;
  espeak_VOICE variants = {};
  variants.languages = "variant";
  std::string variant = "!v/" + identifier.substr(plus + 1);
  return IsListed(espeak_ListVoices(&variants), variant);
}

bool SelectVoice(const EngineSettings& settings) {
  if (espeak_SetVoiceByName(settings.voice.c_str()) != EE_OK) return false;
  const espeak_VOICE* selected = espeak_GetCurrentVoice();
  if (!selected || !selected->identifier || IsUnsafeVoice(selected->identifier)) return false;
  int rate = std::clamp(settings.wordsPerMinute, kEngineMinimumRate, kEngineMaximumRate);
  espeak_SetParameter(espeakRATE, rate, 0);
  espeak_SetParameter(espeakVOLUME, std::clamp(settings.volume, 0, 100), 0);
  return true;
}

}  // namespace

// The synthesiser's lock is held for the whole of a text, written at the
// pace of sound; a host queueing the next text must not wait for it.
int EngineSampleRate() {
  if (int known = synthesiser.KnownRate(); known >= 0) return known;
  std::lock_guard<std::mutex> guard(EngineLock());
  return StartEngine();
}

std::vector<EngineVoice> ListEngineVoices() {
  std::lock_guard<std::mutex> guard(EngineLock());
  std::vector<EngineVoice> voices;
  if (StartEngine() == 0) return voices;
  const espeak_VOICE** list = espeak_ListVoices(nullptr);
  for (; list && *list; ++list) {
    const espeak_VOICE& voice = **list;
    if (!voice.identifier || IsUnsafeVoice(voice.identifier)) continue;
    voices.push_back(
        {voice.identifier, voice.name ? voice.name : "", voice.gender, LanguagesOf(voice)});
  }
  return voices;
}

bool EngineHasVoice(const std::string& identifier) {
  std::lock_guard<std::mutex> guard(EngineLock());
  return StartEngine() != 0 && !identifier.empty() && IsInstalledVoice(identifier);
}

HRESULT EngineSpeak(const std::string& text, const EngineSettings& settings, EngineSink& sink) {
  std::lock_guard<std::mutex> guard(EngineLock());
  if (StartEngine() == 0 || !SelectVoice(settings)) return mediacore::E_FAIL;
  const std::string readable = ReadableByVoice(text, settings.voice);
  SynthContext context{&sink};
  espeak_SetSynthCallback(&OnSynth);
  espeak_ERROR error = espeak_Synth(readable.c_str(), readable.size() + 1, 0, POS_CHARACTER, 0,
                                    espeakCHARS_UTF8 | espeakPHONEMES, nullptr, &context);
  return error == EE_OK ? mediacore::S_OK : mediacore::E_FAIL;
}

}  // namespace speech
