#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "auralis.h"
#include "json.h"
#include "mediacore/platform/capture/capture.h"
#include "trainer.h"
#include "vocalis.h"

namespace trainer {
namespace {

void WriteTimeline(Json& json, const ModelResult& model) {
  json.Key("duration_ms").Number(model.durationMs).Key("timeline").Open('[');
  for (const Phone& phone : model.timeline) {
    json.Open('{').Key("phoneme").String(phone.symbol).Key("start_ms").Number(phone.startMs);
    json.Key("duration_ms").Number(phone.durationMs).Close('}');
  }
  json.Close(']').Key("picture").String(model.picture);
}

void WriteTake(Json& json, const TakeResult& take) {
  json.Key("window_ms").Number(take.windowMs).Key("text").String(take.text);
  json.Key("matched").Bool(take.matched).Key("score").Number(take.score);
  json.Key("picture").String(take.picture);
  json.Key("weakest_sound").String(take.weakestSound).Key("sounds").Open('[');
  for (const SoundDetail& sound : take.sounds) {
    json.Open('{').Key("phone").String(sound.phone).Key("heard_as").String(sound.heardAs);
    json.Key("word").String(sound.word).Key("start_ms").Number(sound.startMs);
    json.Key("duration_ms").Number(sound.durationMs).Key("score").Number(sound.score).Close('}');
  }
  json.Close(']');
}

void PrintModel(const std::string& prompt, const ModelResult& model) {
  std::printf("model \"%s\": %d ms\n  timeline (ms from the window start):", prompt.c_str(),
              model.durationMs);
  for (const Phone& phone : model.timeline)
    std::printf(" %s@%d+%d", phone.symbol.c_str(), phone.startMs, phone.durationMs);
  std::printf(
      "\n  (symbol@start+duration; \"_\" silence, \"t-\" the closure of a stop, \"t\" its"
      " release)\n");
  if (!model.picture.empty()) std::printf("  picture: %s\n", model.picture.c_str());
}

std::string DeviceName(mediacore::DeviceMoniker& device) {
  std::u16string name;
  if (device.ReadProperty(u"Description", &name) == mediacore::S_OK ||
      device.ReadProperty(u"FriendlyName", &name) == mediacore::S_OK)
    return Utf8(name.c_str());
  return "(unnamed)";
}

// The devices in the order the recognition library binds them by index.
int Devices(const Options& options) {
  const auto devices = ListCaptureDevices();
  Json json;
  json.Open('{').Key("devices").Open('[');
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string name = DeviceName(*devices[i]);
    json.Open('{').Key("index").Number(int64_t(i)).Key("name").String(name).Close('}');
    if (!options.json) std::printf("%2zu  %s\n", i, name.c_str());
  }
  json.Close(']').Close('}');
  if (options.json) std::printf("%s\n", json.Text().c_str());
  if (devices.empty() && !options.json) std::printf("no capture device\n");
  return 0;
}

int Voices(const Options& options) {
  const VoiceLanguages languages;
  StartVoice(options);
  Json json;
  json.Open('{').Key("voices").Open('[');
  TextBuffer description{};
  // The voices that speak US English, each shown with its own first language.
  for (int32_t i = 0; i < 1000 && ttsGetInstalledVoice(description, i) == 1; ++i) {
    const std::string text = Utf8(description);
    std::string language = languages.Of(text);
    if (language.empty()) language = "?";
    json.Open('{').Key("index").Number(i).Key("description").String(text);
    json.Key("language").String(language).Close('}');
    if (!options.json) std::printf("%2d  %-40s  %s\n", i, text.c_str(), language.c_str());
  }
  json.Close(']').Close('}');
  ttsReset();
  if (options.json) std::printf("%s\n", json.Text().c_str());
  return 0;
}

int Speak(const Options& options) {
  const std::string& prompt = options.prompts.front();
  StartVoice(options);
  const ModelResult model = MakeModel(prompt, options, Slug(prompt) + "-model.png");
  if (!options.json) PrintModel(prompt, model);
  PlayModel();
  if (options.step) StepThroughModel(model);
  ttsReset();
  if (options.json) {
    Json json;
    json.Open('{').Key("prompt").String(prompt).Key("model").Open('{');
    WriteTimeline(json, model);
    json.Close('}').Close('}');
    std::printf("%s\n", json.Text().c_str());
  }
  return 0;
}

int Take(const Options& options) {
  const std::string& prompt = options.prompts.front();
  SoundScorer scorer;
  const TakeResult take =
      TakeAttempt(prompt, options, Slug(prompt) + "-take.png", !options.json, scorer);
  if (options.json) {
    Json json;
    json.Open('{').Key("prompt").String(prompt).Key("take").Open('{');
    WriteTake(json, take);
    json.Close('}').Close('}');
    std::printf("%s\n", json.Text().c_str());
  }
  return 0;
}

struct RoundEntry {
  std::string prompt;
  ModelResult model;
  TakeResult take;
};

void PrintSummary(const std::vector<RoundEntry>& rounds) {
  std::printf("\n%-20s %-20s %-5s %5s  %-12s %s\n", "word", "recognised", "match", "score",
              "weakest", "pictures");
  for (const RoundEntry& r : rounds) {
    std::printf("%-20s %-20s %-5s %5d  %-12s %s\n", r.prompt.c_str(), r.take.text.c_str(),
                r.take.matched ? "yes" : "no", r.take.score,
                r.take.weakestSound.empty() ? "-" : r.take.weakestSound.c_str(),
                r.model.picture.c_str());
    std::printf("%-68s %s\n", "", r.take.picture.c_str());
  }
}

int Round(const Options& options) {
  std::vector<RoundEntry> rounds;
  SoundScorer scorer;
  StartVoice(options);
  for (size_t i = 0; i < options.prompts.size(); ++i) {
    const std::string& prompt = options.prompts[i];
    const std::string base = std::to_string(i + 1) + "-" + Slug(prompt);
    RoundEntry entry{prompt, MakeModel(prompt, options, base + "-model.png"), {}};
    if (!options.json) PrintModel(prompt, entry.model);
    PlayModel();
    entry.take = TakeAttempt(prompt, options, base + "-take.png", !options.json, scorer);
    rounds.push_back(std::move(entry));
  }
  ttsReset();
  if (!options.json) {
    PrintSummary(rounds);
    return 0;
  }
  Json json;
  json.Open('{').Key("rounds").Open('[');
  for (const RoundEntry& r : rounds) {
    json.Open('{').Key("prompt").String(r.prompt).Key("model").Open('{');
    WriteTimeline(json, r.model);
    json.Close('}').Key("take").Open('{');
    WriteTake(json, r.take);
    json.Close('}').Close('}');
  }
  json.Close(']').Close('}');
  std::printf("%s\n", json.Text().c_str());
  return 0;
}

// The dialog answers as after Cancel where it cannot be shown, so the
// trainer checks for a display first and reads the reason afterwards.
int Setup(const Options& options) {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0'))
    throw Failure(Exit::Display,
                  "the Audio Setup dialog cannot be shown: no display (DISPLAY, WAYLAND_DISPLAY)");
  TextBuffer folder{};
  ToBuffer(options.dataFolder.string(), folder);
  if (asrInit(folder) != 1) {
    const std::string cause = DiagnosticSince("AURALIS_LOG");
    asrReset();
    throw Failure(Exit::Device, "auralis: asrInit failed: " +
                                    (cause.empty() ? std::string("no capture device") : cause));
  }
  asrAudioSettings();
  const std::string cause = DiagnosticSince("AURALIS_LOG");
  asrReset();
  if (!cause.empty())
    throw Failure(Exit::Display, "the Audio Setup dialog cannot be shown: " + cause);
  if (options.json) std::printf("{\"setup\":{\"shown\":true}}\n");
  return 0;
}

}  // namespace

bool WaitWhileRunning(int32_t (*state)(), int32_t limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (state() == 4) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The libraries delete their pictures at reset, so the trainer keeps copies.
std::string KeepPicture(const char16_t* libraryPath, const std::filesystem::path& outFolder,
                        const std::string& name) {
  const std::filesystem::path target = outFolder / name;
  std::error_code error;
  std::filesystem::copy_file(std::filesystem::path(Utf8(libraryPath)), target,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "trainer: could not keep %s (%s)\n", target.c_str(),
                 error.message().c_str());
    return {};
  }
  return target.string();
}

std::string Slug(const std::string& prompt) {
  std::string slug;
  for (const char c : prompt) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "prompt" : slug;
}

int RunCommand(const Options& options) {
  if (options.command == "devices") return Devices(options);
  if (options.command == "voices") return Voices(options);
  if (options.command == "speak") return Speak(options);
  if (options.command == "take") return Take(options);
  if (options.command == "round") return Round(options);
  return Setup(options);
}

}  // namespace trainer
