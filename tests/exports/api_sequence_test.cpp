// The 40 exports called in a random order, as a confused or hostile host
// might: null pointers, unterminated and over-long UTF-16, huge and negative
// numbers, calls before init and after reset. The sequence follows from a
// seed (API_SEQUENCE_SEED, API_SEQUENCE_CALLS override the defaults) and is
// printed on failure, so any run can be repeated. Every answer must stay in
// its documented range, every output string inside its 260 units; the
// sanitizer build sees each memory error on the way.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"
#include "tests/codec/scoped_environment.h"
#include "tests/exports/scoped_folder.h"

namespace {

constexpr size_t kUnits = 260;

template <typename F>
F* Export(void* library, const char* name) {
  auto* function = reinterpret_cast<F*>(dlsym(library, name));
  if (function == nullptr) ADD_FAILURE() << "no export " << name;
  return function;
}

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// A host output buffer of 260 units between guard units, on the heap.
class OutputBuffer {
 public:
  OutputBuffer() : units_(kUnits + 2, kGuard) {}
  char16_t* get() { return units_.data() + 1; }
  // The export wrote a terminated string inside its 260 units and nothing
  // around them.
  bool GuardsIntact() const { return units_.front() == kGuard && units_.back() == kGuard; }
  bool Intact() const {
    if (!GuardsIntact()) return false;
    for (size_t i = 1; i <= kUnits; ++i)
      if (units_[i] == u'\0') return true;
    return false;
  }

 private:
  static constexpr char16_t kGuard = 0xBEEF;
  std::vector<char16_t> units_;
};

class Sequence {
 public:
  Sequence(uint64_t seed, std::u16string dataFolder)
      : random_(seed), dataFolder_(std::move(dataFolder)) {}

  // One random call, named in `trail`; its checks record any failure.
  void Step(std::string& trail) {
    const auto& [name, call] = calls_[Pick(calls_.size())];
    trail = name;
    call();
  }

  void Add(const char* name, std::function<void()> call) { calls_.push_back({name, call}); }

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  // Numbers a host might pass: small, at the edges, huge, negative.
  int32_t Number() {
    static const int32_t kEdges[] = {0, 1, -1, 10, -10, 11, 100, 1000, 65535, INT32_MAX, INT32_MIN};
    if (Pick(2) == 0) return kEdges[Pick(std::size(kEdges))];
    return static_cast<int32_t>(random_());
  }

  // A string argument, or null; the pointer stays valid until the next call.
  // Any code units reach the voice too: letters of scripts it does not read
  // once crashed the synthesiser inside espeak_Synth.
  const char16_t* Text() {
    switch (Pick(8)) {
      case 0:
        return nullptr;
      case 1:  // 260 units and no terminator, on the heap: a read past them is seen
        unterminated_ = std::make_unique<char16_t[]>(kUnits);
        for (size_t i = 0; i < kUnits; ++i) {
          unterminated_[i] = static_cast<char16_t>(Pick(0x10000));
        }
        return unterminated_.get();
      case 2:  // far over the limit, but terminated
        held_.assign(2000, static_cast<char16_t>(u'a' + Pick(26)));
        return held_.c_str();
      case 3:
        return u"";
      case 4:
        return dataFolder_.c_str();
      case 5: {
        static const char16_t* kWords[] = {u"hello", u"watermelon", u"/h ax l ow/", u"..", u"/../",
                                           u"409",   u"809",        u"Language=409"};
        return kWords[Pick(std::size(kWords))];
      }
      case 6: {  // lone surrogates, controls, markup characters
        held_.clear();
        for (size_t i = 0, n = Pick(40); i < n; ++i) {
          static const char16_t kOdd[] = {0xD800, 0xDFFF, 0xFFFE, 0x0001, u'<', u'&', u'/', u';'};
          held_ += kOdd[Pick(std::size(kOdd))];
        }
        return held_.c_str();
      }
      default:
        return u"Microsoft David Desktop - English (United States)";
    }
  }

 private:
  std::mt19937_64 random_;
  std::u16string dataFolder_;
  std::vector<std::pair<const char*, std::function<void()>>> calls_;
  std::unique_ptr<char16_t[]> unterminated_;
  std::u16string held_;
};

bool IsFlag(int32_t v) { return v == 0 || v == 1; }

}  // namespace

TEST(ApiSequence, EveryAnswerStaysInRangeWhateverTheOrder) {
  const uint64_t seed = FromEnvironment("API_SEQUENCE_SEED", 20261225);
  const uint64_t calls = FromEnvironment("API_SEQUENCE_CALLS", 3000);
  SCOPED_TRACE("API_SEQUENCE_SEED=" + std::to_string(seed));

  auto english = test_support::LocaleEnvironment::English();
  test_support::ScopedEnvironment env;
  const test_support::ScopedFolder folder(ENGINE_BUILD_DIR "/test-media", "api-sequence");
  const std::filesystem::path& root = folder.path();
  std::filesystem::create_directories(root / "run");
  std::filesystem::create_directories(root / "xdg");
  env.Set("XDG_RUNTIME_DIR", (root / "run").c_str());
  env.Set("XDG_DATA_HOME", (root / "xdg").c_str());
  env.Set("PULSE_SERVER", ("unix:" + (root / "no-such-server").string()).c_str());
  env.Set("AURALIS_RECOGNIZERS", ENGINE_SOURCE_DIR "/data/recognizers");
  env.Set("AURALIS_VIRTUAL_MIC", nullptr);
  // A silent device, paced fast, so that takes start and end.
  std::ofstream(root / "mics.conf") << "name=mic speed=50\n";
  env.Set("AURALIS_VIRTUAL_MICS", (root / "mics.conf").c_str());
  // No dialog can open and wait for a user.
  env.Set("DISPLAY", nullptr);
  env.Set("WAYLAND_DISPLAY", nullptr);

  void* asr = dlopen(AURALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  void* tts = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(asr, nullptr) << dlerror();
  ASSERT_NE(tts, nullptr) << dlerror();
  int32_t difficulty = 0;
  std::optional<int32_t> rate;  // ttsSetSpeechRate stores any value, refused or not
  Sequence s(seed, mediacore::FromUtf8(ENGINE_BUILD_DIR "/data/"));
  std::string trail;

  using Void = int32_t();
  using In = int32_t(const char16_t*);
  using Out = int32_t(char16_t*);
  using Num = int32_t(int32_t);
  // The transports of both libraries answer alike.
  for (const char* prefix : {"asr", "tts"}) {
    void* library = std::string(prefix) == "asr" ? asr : tts;
    auto name = [prefix](const char* rest) { return std::string(prefix) + rest; };
    for (const char* rest : {"Play", "Pause", "Next", "Previous"}) {
      auto f = Export<Void>(library, name(rest).c_str());
      s.Add(rest, [f] { EXPECT_TRUE(IsFlag(f())); });
    }
    auto state = Export<Void>(library, name("GetMediaState").c_str());
    s.Add("GetMediaState", [state] {
      int32_t v = state();
      EXPECT_TRUE(v >= 0 && v <= 4) << v;
    });
    auto duration = Export<Void>(library, name("GetMediaDuration").c_str());
    s.Add("GetMediaDuration", [duration] { EXPECT_GE(duration(), 0); });
    auto position = Export<Void>(library, name("GetMediaPosition").c_str());
    s.Add("GetMediaPosition", [position] { position(); });
    auto seek = Export<Num>(library, name("SetMediaPosition").c_str());
    s.Add("SetMediaPosition", [seek, &s] { seek(s.Number()); });
    auto image = Export<Out>(library, name("GetWaveformImageFileName").c_str());
    s.Add("GetWaveformImageFileName", [image, &s] {
      if (s.Pick(4) == 0) {
        EXPECT_EQ(image(nullptr), 0);
        return;
      }
      OutputBuffer out;
      EXPECT_TRUE(IsFlag(image(out.get())));
      EXPECT_TRUE(out.Intact());
    });
    auto reset = Export<Void>(library, name("Reset").c_str());
    s.Add("Reset", [reset] { reset(); });
    auto init = Export<In>(library, name("Init").c_str());
    const bool recognition = library == asr;
    s.Add("Init", [init, &s, &difficulty, &rate, recognition] {
      const char16_t* folder = s.Text();
      const int32_t done = init(folder);
      EXPECT_TRUE(IsFlag(done));
      if (recognition && folder != nullptr) difficulty = 0;  // asrInit starts at 0
      // ttsInit sets its rate on the way; only a whole success says which.
      if (!recognition) rate = done == 1 ? std::optional<int32_t>(-5) : std::nullopt;
    });
  }
  for (const char* in : {"asrSetLanguage", "asrIsLanguage", "asrRecord"}) {
    auto f = Export<In>(asr, in);
    s.Add(in, [f, &s] { EXPECT_TRUE(IsFlag(f(s.Text()))); });
  }
  auto language = Export<Out>(asr, "asrGetLanguage");
  s.Add("asrGetLanguage", [language] {
    OutputBuffer out;
    EXPECT_TRUE(IsFlag(language(out.get())));
    EXPECT_TRUE(out.Intact());
  });
  auto stop = Export<Void>(asr, "asrStop");
  s.Add("asrStop", [stop] { EXPECT_TRUE(IsFlag(stop())); });
  auto result = Export<int32_t(char16_t*, int16_t*, int32_t*)>(asr, "asrGetResult");
  s.Add("asrGetResult", [result, &s] {
    OutputBuffer out;
    int16_t score = -1;
    int32_t match = -1;
    bool nulls = s.Pick(5) == 0;
    int32_t got = nulls ? result(nullptr, &score, nullptr) : result(out.get(), &score, &match);
    EXPECT_TRUE(IsFlag(got));
    if (got == 1) {
      EXPECT_TRUE(score >= 0 && score <= 100) << score;
      EXPECT_TRUE(IsFlag(match));
      EXPECT_TRUE(out.Intact());
    }
  });
  auto endpointer = Export<Void>(asr, "asrGetEndpointerState");
  s.Add("asrGetEndpointerState", [endpointer] { EXPECT_TRUE(IsFlag(endpointer())); });
  auto getDifficulty = Export<Void>(asr, "asrGetDifficulty");
  auto setDifficulty = Export<void(int32_t)>(asr, "asrSetDifficulty");
  s.Add("asrSetDifficulty", [setDifficulty, &s, &difficulty] {
    difficulty = s.Pick(3) == 0 ? s.Number() : static_cast<int32_t>(s.Pick(3));
    setDifficulty(difficulty);
  });
  s.Add("asrGetDifficulty",
        [getDifficulty, &difficulty] { EXPECT_EQ(getDifficulty(), difficulty); });
  auto settings = Export<Void>(asr, "asrAudioSettings");
  s.Add("asrAudioSettings", [settings] { EXPECT_TRUE(IsFlag(settings())); });

  auto setVoice = Export<In>(tts, "ttsSetVoice");
  s.Add("ttsSetVoice", [setVoice, &s] { EXPECT_TRUE(IsFlag(setVoice(s.Text()))); });
  auto record = Export<In>(tts, "ttsRecord");
  s.Add("ttsRecord", [record, &s] { EXPECT_TRUE(IsFlag(record(s.Text()))); });
  auto voice = Export<Out>(tts, "ttsGetVoice");
  s.Add("ttsGetVoice", [voice] {
    OutputBuffer out;
    EXPECT_TRUE(IsFlag(voice(out.get())));
    EXPECT_TRUE(out.Intact());
  });
  auto installed = Export<int32_t(char16_t*, int32_t)>(tts, "ttsGetInstalledVoice");
  s.Add("ttsGetInstalledVoice", [installed, &s] {
    OutputBuffer out;
    EXPECT_TRUE(IsFlag(installed(s.Pick(4) == 0 ? nullptr : out.get(), s.Number())));
    EXPECT_TRUE(out.GuardsIntact());
  });
  auto ttsStop = Export<Void>(tts, "ttsStop");
  s.Add("ttsStop", [ttsStop] { EXPECT_TRUE(IsFlag(ttsStop())); });
  auto phoneme = Export<uint32_t(int32_t)>(tts, "ttsGetPhonemeFromMediaPosition");
  s.Add("ttsGetPhonemeFromMediaPosition", [phoneme, &s] { phoneme(s.Number()); });
  auto getRate = Export<Void>(tts, "ttsGetSpeechRate");
  s.Add("ttsGetSpeechRate", [getRate, &rate] {
    const int32_t got = getRate();
    if (rate) {
      EXPECT_EQ(got, *rate);
    }
  });
  auto setRate = Export<Num>(tts, "ttsSetSpeechRate");
  s.Add("ttsSetSpeechRate", [setRate, &s, &rate] {
    rate = s.Pick(2) == 0 ? s.Number() : static_cast<int32_t>(s.Pick(21)) - 10;
    const int32_t accepted = setRate(*rate);
    EXPECT_TRUE(IsFlag(accepted));
    if (*rate < -10 || *rate > 10) {
      EXPECT_EQ(accepted, 0) << *rate;
    }
  });

  for (uint64_t i = 0; i < calls && !HasFailure(); ++i) {
    s.Step(trail);
    if (HasFailure()) ADD_FAILURE() << "call " << i << ": " << trail;
  }
  Export<Void>(asr, "asrReset")();
  Export<Void>(tts, "ttsReset")();
  dlclose(tts);
  dlclose(asr);
}
