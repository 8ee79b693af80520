#include "fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_writer.h"
#include "mediacore/platform/graph/renderers.h"
#include "mediacore/platform/wav.h"

namespace fixtures {

using namespace mediacore;

namespace {

std::filesystem::path ProcessFolder() {
  return std::filesystem::path(ENGINE_BUILD_DIR) / "test-media" /
         ("session-" + std::to_string(getpid()));
}

// Every test process writes its media in a folder of its own; the folder
// goes once the process's tests are done, so runs leave nothing behind.
class ProcessFolderRemoval : public testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(ProcessFolder(), ignored);
  }
};

const testing::Environment* const kProcessFolderRemoval =
    testing::AddGlobalTestEnvironment(new ProcessFolderRemoval);

}  // namespace

std::string Directory() {
  const std::filesystem::path dir = ProcessFolder();
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

std::vector<uint8_t> Tone(uint32_t rate, uint16_t channels, uint32_t ms) {
  const uint64_t frames = uint64_t{rate} * ms / 1000;
  std::vector<uint8_t> bytes(frames * channels * 2);
  for (uint64_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (c + 1) * i / rate));
      uint8_t* p = &bytes[(i * channels + c) * 2];
      p[0] = static_cast<uint8_t>(v & 0xFF);
      p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
  }
  return bytes;
}

std::u16string WriteWav(const std::string& name, uint32_t rate, uint16_t channels, uint32_t ms) {
  std::u16string path = FromUtf8(Directory() + name);
  auto pcm = Tone(rate, channels, ms);
  EXPECT_EQ(
      WriteWavFile(path.c_str(), MakePcmWaveFormat(rate, channels, 16), pcm.data(), pcm.size()),
      S_OK);
  return path;
}

std::u16string WriteAsf(const std::string& name, uint32_t rate, uint16_t channels, uint32_t ms) {
  std::u16string path = FromUtf8(Directory() + name);
  MediaFile format;
  format.sampleRate = rate;
  format.channels = channels;
  format.bitsPerSample = 16;
  std::shared_ptr<WMProfile> profile;
  {
    auto english = test_support::LocaleEnvironment::English();
    EXPECT_EQ(CreateEncodingProfile(format, profile), S_OK);
  }
  AsfWriter writer;
  if (!profile || FAILED(writer.ConfigureFilterUsingProfile(*profile)) ||
      FAILED(writer.Open(path.c_str()))) {
    ADD_FAILURE() << "cannot write " << name;
    return path;
  }
  auto pcm = Tone(rate, channels, ms);
  EXPECT_EQ(writer.WriteSample(pcm.data(), pcm.size(), 0), S_OK);
  EXPECT_EQ(writer.Close(), S_OK);
  return path;
}

bool SoundServerReachable() {
  // Named outright, so that no other server (a desktop's own) is ever played to.
  const char* runtime = std::getenv("PULSE_RUNTIME_PATH");
  if (runtime == nullptr || runtime[0] != '/') return false;
  setenv("PULSE_SERVER", ("unix:" + std::string(runtime) + "/native").c_str(), 1);
  std::shared_ptr<BaseFilter> renderer;
  return SUCCEEDED(CreateAudioRenderer(&renderer));
}

NoSoundServer::NoSoundServer() {
  Set("PULSE_SERVER", ("unix:" + Directory() + "no-such-server").c_str());
  Set("ALSA_CONFIG_PATH", "/dev/null");  // no ALSA device either, whatever the machine has
}

}  // namespace fixtures
