// The libraries as a host sees them: loaded with dlopen, exactly their exports visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_writer.h"
#include "mediacore/platform/text.h"
#include "tests/codec/scoped_environment.h"

namespace {

std::set<std::string> DefinedFunctions(const char* library) {
  std::string command = std::string("nm -D --defined-only ") + library;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  char type = 0;
  char name[512];
  char address[64];
  while (pipe && std::fscanf(pipe.get(), "%63s %c %511s", address, &type, name) == 3) {
    if (type == 'T' || type == 't' || type == 'W' || type == 'i') names.insert(name);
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

// A data folder whose en_US language holds a prepared model file of `word`:
// half a second of 16-kHz PCM with a two-phoneme timeline.
std::string WritePreparedModel(const std::string& word) {
  using namespace mediacore;
  const std::string data = std::string(ENGINE_BUILD_DIR) + "/test-media/exports-data/";
  const std::string audio = data + "langs/en_US/audio/";
  std::filesystem::create_directories(audio);
  MediaSession format;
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
  const std::string data = WritePreparedModel("hello");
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
