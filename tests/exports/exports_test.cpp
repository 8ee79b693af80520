// The libraries as a host sees them: loaded with dlopen, exactly their exports visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_writer.h"
#include "mediacore/platform/process.h"
#include "mediacore/platform/text.h"
#include "tests/codec/scoped_environment.h"
#include "tests/exports/scoped_folder.h"

namespace {

using mediacore::ProgramRun;
using mediacore::RunProgram;

std::set<std::string> DefinedFunctions(const char* library) {
  std::string listing;
  ProgramRun run;
  run.output = &listing;
  EXPECT_TRUE(RunProgram({"nm", "-D", "--defined-only", library}, run)) << library;
  std::istringstream lines(listing);
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Undefined symbols have no address: their lines have two fields.
    if (!(fields >> address >> type >> name)) continue;
    if (type == "T" || type == "t" || type == "W" || type == "i") names.insert(name);
  }
  return names;
}

}  // namespace

TEST(Exports, EachLibraryShowsExactlyItsFunctions) {
  auto asr = DefinedFunctions(AURALIS_PATH);
  auto tts = DefinedFunctions(VOCALIS_PATH);
  EXPECT_EQ(asr.size(), 21u);
  EXPECT_EQ(tts.size(), 19u);
  for (const auto& name : asr) EXPECT_EQ(name.rfind("asr", 0), 0u) << name;
  for (const auto& name : tts) EXPECT_EQ(name.rfind("tts", 0), 0u) << name;
}

TEST(Exports, BothLoadInOneProcess) {
  void* asr = dlopen(AURALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  void* tts = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(asr, nullptr) << dlerror();
  ASSERT_NE(tts, nullptr) << dlerror();
  EXPECT_NE(dlsym(asr, "asrInit"), nullptr);
  EXPECT_NE(dlsym(tts, "ttsInit"), nullptr);
  EXPECT_EQ(dlsym(asr, "ttsInit"), nullptr);
  dlclose(tts);
  dlclose(asr);
}

namespace {

template <typename F>
F* Function(void* library, const char* name) {
  return reinterpret_cast<F*>(dlsym(library, name));
}

// A freshly loaded library knows its recognizers from the first call, before
// any set-up, and without a variable naming their folder.
TEST(Exports, RecognizersAreKnownBeforeAnySetUp) {
  test_support::ScopedEnvironment env;
  env.Set("AURALIS_RECOGNIZERS", nullptr);
  void* asr = dlopen(AURALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(asr, nullptr) << dlerror();
  EXPECT_EQ(Function<int32_t(const char16_t*)>(asr, "asrIsLanguage")(u"409"), 1);
  EXPECT_EQ(Function<int32_t(const char16_t*)>(asr, "asrIsLanguage")(u"40c"), 0);
  dlclose(asr);
}

// The transport of each library, looked up by prefix.
struct Transport {
  int32_t (*play)();
  int32_t (*pause)();
  int32_t (*getState)();
  int32_t (*getDuration)();
  int32_t (*getPosition)();
  int32_t (*setPosition)(int32_t);

  Transport(void* library, const std::string& prefix)
      : play(Function<int32_t()>(library, (prefix + "Play").c_str())),
        pause(Function<int32_t()>(library, (prefix + "Pause").c_str())),
        getState(Function<int32_t()>(library, (prefix + "GetMediaState").c_str())),
        getDuration(Function<int32_t()>(library, (prefix + "GetMediaDuration").c_str())),
        getPosition(Function<int32_t()>(library, (prefix + "GetMediaPosition").c_str())),
        setPosition(Function<int32_t(int32_t)>(library, (prefix + "SetMediaPosition").c_str())) {}
};

}  // namespace

// A data folder inside `root` whose en_US language holds a prepared model
// file of `word`: half a second of 16-kHz PCM with a two-phoneme timeline.
std::string WritePreparedModel(const std::filesystem::path& root, const std::string& word) {
  using namespace mediacore;
  const std::string data = (root / "data").string() + "/";
  const std::string audio = data + "langs/en_US/audio/";
  std::filesystem::create_directories(audio);
  MediaFile format;
  format.sampleRate = 16000;
  format.channels = 1;
  format.bitsPerSample = 16;
  std::shared_ptr<WMProfile> profile;
  if (CreateEncodingProfile(format, profile) != S_OK) {
    ADD_FAILURE() << "no encoding profile";
    return data;
  }
  AsfWriter writer;
  const std::u16string path = FromUtf8(audio + word + ".pro");
  EXPECT_EQ(writer.ConfigureFilterUsingProfile(*profile), S_OK);
  EXPECT_EQ(writer.SetDescription(u"1;200;2;250;"), S_OK);
  EXPECT_EQ(writer.Open(path.c_str()), S_OK);
  std::vector<uint8_t> pcm(16000);  // 500 ms
  for (size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = static_cast<uint8_t>(i % 64);
  EXPECT_EQ(writer.WriteSample(pcm.data(), pcm.size(), 0), S_OK);
  EXPECT_EQ(writer.Close(), S_OK);
  return data;
}

// A model word loaded by the synthesis library leaves the recognition
// library's playback session untouched, and the other way round for the
// transport calls: each library has its own copy of the media core's state.
TEST(Exports, TransportStateOfTheTwoLibrariesDoesNotMix) {
  auto english = test_support::LocaleEnvironment::English();
  // Loading a model renders it; no sound server is involved (the null renderer).
  test_support::ScopedEnvironment noServer;
  noServer.Set("PULSE_SERVER", "unix:" ENGINE_BUILD_DIR "/test-media/no-such-server");
  void* asr = dlopen(AURALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  void* tts = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(asr, nullptr) << dlerror();
  ASSERT_NE(tts, nullptr) << dlerror();
  Transport asrTransport(asr, "asr");
  Transport ttsTransport(tts, "tts");

  auto ttsInit = Function<int32_t(const char16_t*)>(tts, "ttsInit");
  auto ttsRecord = Function<int32_t(const char16_t*)>(tts, "ttsRecord");
  auto ttsReset = Function<int32_t()>(tts, "ttsReset");
  const test_support::ScopedFolder folder(ENGINE_BUILD_DIR "/test-media", "exports-data");
  const std::string data = WritePreparedModel(folder.path(), "hello");
  ASSERT_EQ(ttsInit(mediacore::FromUtf8(data).c_str()), 1);
  ASSERT_EQ(ttsRecord(u"hello"), 1);

  EXPECT_EQ(ttsTransport.getState(), 1);
  EXPECT_GT(ttsTransport.getDuration(), 0);
  EXPECT_EQ(asrTransport.getState(), 0);
  EXPECT_EQ(asrTransport.getDuration(), 0);
  EXPECT_EQ(asrTransport.play(), 0);
  EXPECT_EQ(asrTransport.setPosition(10), 0);

  EXPECT_EQ(ttsTransport.pause(), 1);
  EXPECT_EQ(ttsTransport.getState(), 3);
  EXPECT_EQ(ttsTransport.setPosition(20), 0);
  EXPECT_EQ(ttsTransport.getPosition(), 20);
  EXPECT_EQ(asrTransport.getPosition(), 0);
  EXPECT_EQ(asrTransport.pause(), 0);
  EXPECT_EQ(ttsTransport.getState(), 3);

  ttsReset();
  EXPECT_EQ(ttsTransport.getState(), 0);
  dlclose(tts);
  dlclose(asr);
}

namespace {

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// A host that got 0 learns why from the library's own variable: one line per
// failed step, naming the step, the object and the cause.
TEST(Exports, EachFailedStepIsReportedUnderTheLibrarysOwnVariable) {
  const test_support::ScopedFolder folder(ENGINE_BUILD_DIR "/test-media", "exports-logs");
  const std::filesystem::path& logs = folder.path();
  std::filesystem::create_directories(logs / "xdg");
  auto english = test_support::LocaleEnvironment::English();
  test_support::ScopedEnvironment env;
  env.Set("AURALIS_LOG", (logs / "auralis.log").c_str());
  env.Set("VOCALIS_LOG", (logs / "vocalis.log").c_str());
  env.Set("XDG_DATA_HOME", (logs / "xdg").c_str());
  env.Set("PULSE_SERVER", "unix:" ENGINE_BUILD_DIR "/test-media/no-such-server");
  env.Set("AURALIS_VIRTUAL_MICS", nullptr);
  void* asr = dlopen(AURALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  void* tts = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(asr, nullptr) << dlerror();
  ASSERT_NE(tts, nullptr) << dlerror();
  auto asrInit = Function<int32_t(const char16_t*)>(asr, "asrInit");
  auto asrRecord = Function<int32_t(const char16_t*)>(asr, "asrRecord");
  auto asrReset = Function<int32_t()>(asr, "asrReset");
  auto ttsInit = Function<int32_t(const char16_t*)>(tts, "ttsInit");
  auto ttsReset = Function<int32_t()>(tts, "ttsReset");

  const std::string data = ENGINE_BUILD_DIR "/data/";
  const std::string recognizers = ENGINE_SOURCE_DIR "/data/recognizers";
  struct Case {
    const char* name;
    std::string folder, recognizersFolder, virtualMic;
    std::string expected;  // a line of the log
  };
  const Case cases[] = {
      {"missing data folder", "/nonexistent/data/", recognizers, "/nonexistent/mic.wav",
       "asrInit: /nonexistent/data/: data folder does not exist\n"},
      {"no trailing slash", data.substr(0, data.size() - 1), recognizers, "/nonexistent/mic.wav",
       "asrInit: " + data.substr(0, data.size() - 1) + ": data folder does not end with /\n"},
      {"no recognizer", data, "/nonexistent/recognizers", "/nonexistent/mic.wav",
       "asrInit: language 409 or 809 in no recognizer folder: no recognizer for the language\n"},
      {"unreadable virtual microphone", data, recognizers, data,
       "capture start: " + data + ": the virtual microphone's file cannot be read as PCM WAV\n"},
      {"no sound server and no virtual microphone", data, recognizers, "",
       "asrInit: capture devices: none (no sound server source and no virtual microphone)\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(logs / "auralis.log");
    env.Set("AURALIS_RECOGNIZERS", c.recognizersFolder.c_str());
    env.Set("AURALIS_VIRTUAL_MIC", c.virtualMic.empty() ? nullptr : c.virtualMic.c_str());
    if (asrInit(mediacore::FromUtf8(c.folder).c_str()) == 1) asrRecord(u"hello");
    asrReset();
    EXPECT_NE(ReadWhole(logs / "auralis.log").find(c.expected), std::string::npos)
        << c.name << "\n"
        << ReadWhole(logs / "auralis.log");
  }
  EXPECT_FALSE(std::filesystem::exists(logs / "vocalis.log"));

  // A language without a recognizer, asked for after a good start.
  std::filesystem::remove(logs / "auralis.log");
  env.Set("AURALIS_RECOGNIZERS", recognizers.c_str());
  env.Set("AURALIS_VIRTUAL_MIC", nullptr);
  env.Set("AURALIS_VIRTUAL_MICS", (logs / "mics.conf").c_str());
  std::ofstream(logs / "mics.conf") << "name=quiet\n";
  auto asrSetLanguage = Function<int32_t(const char16_t*)>(asr, "asrSetLanguage");
  EXPECT_EQ(asrInit(mediacore::FromUtf8(data).c_str()), 1);
  EXPECT_EQ(asrSetLanguage(u"40c"), 0);
  asrReset();
  EXPECT_EQ(ReadWhole(logs / "auralis.log"), "asrSetLanguage: language 40c in " + recognizers +
                                                 ": no recognizer for the language\n");

  EXPECT_EQ(ttsInit(u"/nonexistent/data/"), 1);  // synthesis needs no data folder
  auto ttsSetVoice = Function<int32_t(const char16_t*)>(tts, "ttsSetVoice");
  EXPECT_EQ(ttsSetVoice(u"No Such Voice"), 0);
  ttsReset();
  EXPECT_EQ(ReadWhole(logs / "vocalis.log"),
            "ttsInit: /nonexistent/data/: data folder does not exist\n"
            "ttsSetVoice: No Such Voice: no installed voice of that description can be chosen\n");

  // Unset, both are silent.
  std::filesystem::remove_all(logs / "auralis.log");
  env.Set("AURALIS_LOG", nullptr);
  EXPECT_EQ(asrInit(u"/nonexistent/data/"), 0);
  asrReset();
  EXPECT_FALSE(std::filesystem::exists(logs / "auralis.log"));
  dlclose(tts);
  dlclose(asr);
}

namespace {

// A host buffer of exactly 260 units with no terminator anywhere in it, on the
// heap so that AddressSanitizer sees a read past its end.
std::unique_ptr<char16_t[]> Unterminated(char16_t fill) {
  auto buffer = std::make_unique<char16_t[]>(mediacore::kMaxPath);
  std::fill_n(buffer.get(), mediacore::kMaxPath, fill);
  return buffer;
}

struct StringInput {
  const char* library;
  const char* name;
  int32_t expected;  // for 260 units that name no folder, language or voice
};

}  // namespace

// Every export taking a string reads at most its 260-unit limit, even when
// the host's buffer holds no terminator, and answers as for any unknown name.
TEST(Exports, StringInputsAreReadNoFurtherThanTheirLimit) {
  auto english = test_support::LocaleEnvironment::English();
  test_support::ScopedEnvironment noServer;
  noServer.Set("PULSE_SERVER", "unix:" ENGINE_BUILD_DIR "/test-media/no-such-server");
  void* asr = dlopen(AURALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  void* tts = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(asr, nullptr) << dlerror();
  ASSERT_NE(tts, nullptr) << dlerror();
  const StringInput inputs[] = {
      {"asr", "asrIsLanguage", 0}, {"asr", "asrSetLanguage", 0}, {"asr", "asrRecord", 1},
      {"asr", "asrInit", 0},       {"tts", "ttsSetVoice", 0},    {"tts", "ttsRecord", 0},
      {"tts", "ttsInit", 1},       {"tts", "ttsRecord", 1},      {"tts", "ttsSetVoice", 0},
  };
  auto unknown = Unterminated(u'z');
  for (const StringInput& input : inputs) {
    void* library = input.library == std::string("asr") ? asr : tts;
    auto call = Function<int32_t(const char16_t*)>(library, input.name);
    ASSERT_NE(call, nullptr) << input.name;
    EXPECT_EQ(call(unknown.get()), input.expected) << input.name;
  }
  // Still usable afterwards: a terminated name is found as before.
  EXPECT_EQ(Function<int32_t(const char16_t*)>(asr, "asrIsLanguage")(u"409"), 1);
  Function<int32_t()>(asr, "asrReset")();
  Function<int32_t()>(tts, "ttsReset")();
  dlclose(tts);
  dlclose(asr);
}
