// Writes the binary seeds of the fuzz targets with our own writers: small
// ASF files (the reader's and the picture's corpora) and WAV files, at a few
// formats. Usage: fuzz_make_seeds FOLDER (made below it: asf_reader/,
// picture/, wav_reader/).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_writer.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"

namespace {

using namespace mediacore;

struct Format {
  uint32_t rate;
  uint16_t channels;
  uint32_t ms;
};

// A voiced 150-Hz tone, so that the picture's pitch pass has something to find.
std::vector<uint8_t> Tone(const Format& f) {
  std::vector<uint8_t> bytes;
  const uint32_t frames = f.rate * f.ms / 1000;
  for (uint32_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 150 * i / f.rate));
    for (int k = 0; k < f.channels; ++k) {
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return bytes;
}

bool WriteAsf(const std::filesystem::path& path, const Format& f) {
  MediaFile format;
  format.sampleRate = f.rate;
  format.channels = f.channels;
  format.bitsPerSample = 16;
  std::shared_ptr<WMProfile> profile;
  AsfWriter writer;
  std::vector<uint8_t> pcm = Tone(f);
  std::u16string name = FromUtf8(path.string());
  return CreateEncodingProfile(format, profile) == S_OK &&
         writer.ConfigureFilterUsingProfile(*profile) == S_OK &&
         writer.SetDescription(u"7;40;21;60;7;40;") == S_OK && writer.Open(name.c_str()) == S_OK &&
         writer.WriteSample(pcm.data(), pcm.size(), 0) == S_OK && writer.Close() == S_OK;
}

bool WriteWav(const std::filesystem::path& path, const Format& f) {
  WavWriter writer;
  std::vector<uint8_t> pcm = Tone(f);
  std::u16string name = FromUtf8(path.string());
  return writer.Open(name.c_str(), MakePcmWaveFormat(f.rate, f.channels, 16)) == S_OK &&
         writer.Write(pcm.data(), pcm.size()) == S_OK && writer.Close() == S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds FOLDER\n");
    return 2;
  }
  // The files carry the messages locale's language; the build's may have none.
  setenv("LC_MESSAGES", "en_US.UTF-8", 1);
  unsetenv("LC_ALL");
  const std::filesystem::path root = argv[1];
  for (const char* target : {"asf_reader", "picture", "wav_reader"}) {
    std::filesystem::create_directories(root / target);
  }
  const Format formats[] = {{8000, 1, 60}, {16000, 1, 120}, {44100, 2, 30}};
  bool ok = true;
  for (const Format& f : formats) {
    std::string stem = std::to_string(f.rate) + "-" + std::to_string(f.channels);
    ok = WriteAsf(root / "asf_reader" / (stem + ".asf"), f) && ok;
    ok = WriteAsf(root / "picture" / (stem + ".asf"), f) && ok;
    ok = WriteWav(root / "wav_reader" / (stem + ".wav"), f) && ok;
  }
  return ok ? 0 : 1;
}
