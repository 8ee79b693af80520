// How long a virtual microphone's file stays quiet before its speech.
#include "mediacore/platform/capture/lead_in.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "mediacore/platform/text.h"

namespace {

using mediacore::WavData;

// Mono 16 kHz: `quietMs` of noise at `noiseLevel`, then `loudMs` of a 200 Hz
// tone at full level (of 16 bits).
WavData Audio(uint32_t quietMs, double noiseLevel, uint32_t loudMs, uint16_t bits = 16,
              uint16_t channels = 1) {
  WavData wav;
  wav.format = mediacore::MakePcmWaveFormat(16000, channels, bits);
  // 16 frames make a millisecond at 16 kHz: 500 ms of quiet and 400 ms of tone are 14400 frames.
  wav.frameCount = (quietMs + loudMs) * 16ull;
  for (uint64_t f = 0; f < wav.frameCount; ++f) {
    const bool loud = f >= quietMs * 16ull;
    // The remainder runs from 0 to 12, which maps to -1.0 to 1.0. This noise is the same on each
    // run, so the expected times can be exact.
    const double level = loud ? 0.5 : noiseLevel * ((f * 7919) % 13 / 6.0 - 1.0);
    const double value = loud ? level * std::sin(f * 2 * M_PI * 200 / 16000) : level;
    for (uint16_t c = 0; c < channels; ++c) {
      // Sound goes into channel 0 alone; a second channel stays silent throughout.
      const double channelValue = c == 0 ? value : 0.0;
      // 8-bit PCM is unsigned with silence at 128; 16-bit PCM is signed, low byte first.
      if (bits == 8) {
        wav.samples.push_back(static_cast<uint8_t>(128 + std::lround(channelValue * 127)));
      } else {
        const auto sample = static_cast<int16_t>(std::lround(channelValue * 32767));
        wav.samples.push_back(static_cast<uint8_t>(sample & 0xFF));
        wav.samples.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
      }
    }
  }
  return wav;
}

TEST(LeadIn, QuietStartBeforeTheSpeech) {
  struct Case {
    const char* name;
    WavData wav;
    uint32_t quietMs;
  };
  // The tone peaks at 0.5, so noise of 0.005 is a hundredth of it, or 40 dB lower, and counts as
  // quiet. Noise of 0.5 matches the tone and leaves no lead at all.
  const Case cases[] = {
      {"silence then speech", Audio(500, 0.0, 400), 500},
      {"speech at once", Audio(0, 0.0, 400), 0},
      {"too short a lead", Audio(100, 0.0, 400), 100},
      {"noise 40 dB below the speech", Audio(600, 0.005, 400), 600},
      {"noise as loud as speech", Audio(600, 0.5, 400), 0},
      {"all silent", Audio(700, 0.0, 0), 700},
      {"8-bit", Audio(400, 0.0, 400, 8), 400},
      {"stereo, channel 0 heard", Audio(320, 0.0, 400, 16, 2), 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mediacore::LeadingQuietMs(c.wav), c.quietMs);
  }
  WavData truncated = Audio(500, 0.0, 400);
  // The frame count still promises 28800 bytes; with 100 present the answer is 0.
  truncated.samples.resize(100);
  EXPECT_EQ(mediacore::LeadingQuietMs(truncated), 0u);
}

TEST(LeadIn, FilesThatAreNoPcmWav) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::filesystem::path text = folder / "lead-in-not-a-wav.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read.
  std::ofstream(text) << "not a wave file";
  // -1 means the file could not be read as PCM, as distinct from 0 for speech that starts at once.
  EXPECT_EQ(mediacore::LeadingQuietMs(mediacore::FromUtf8(text.string()).c_str()), -1);
  EXPECT_EQ(mediacore::LeadingQuietMs(u"/nonexistent/take.wav"), -1);
  std::filesystem::remove(text);
  const WavData wav = Audio(400, 0.0, 400);
  const std::filesystem::path file = folder / "lead-in-take.wav";
  const std::u16string path = mediacore::FromUtf8(file.string());
  ASSERT_EQ(
      mediacore::WriteWavFile(path.c_str(), wav.format, wav.samples.data(), wav.samples.size()),
      mediacore::S_OK);
  // The same audio measured in memory also gives 400, so writing and reading the file lose
  // nothing.
  EXPECT_EQ(mediacore::LeadingQuietMs(path.c_str()), 400);
  std::filesystem::remove(file);
}

}  // namespace
