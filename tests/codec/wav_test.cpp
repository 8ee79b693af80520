// WAV files: round trips through both writers, and files the reader refuses.
#include "mediacore/platform/wav.h"

#include <gtest/gtest.h>

#include "asf_fixtures.h"
#include "mediacore/platform/byte_order.h"

using namespace mediacore;
using namespace codec_test;

namespace {

Bytes WriteToMemory(const WaveFormat& format, const Bytes& pcm, size_t chunk) {
  Bytes file;
  WavWriter writer;
  EXPECT_EQ(writer.Open(CreateMemoryOutput(file), format), S_OK);
  for (size_t at = 0; at < pcm.size(); at += chunk)
    EXPECT_EQ(writer.Write(pcm.data() + at, std::min(chunk, pcm.size() - at)), S_OK);
  EXPECT_EQ(writer.Close(), S_OK);
  return file;
}

struct WavCase {
  uint32_t rate;
  uint16_t channels, bits;
  size_t bytes;  // an odd count leaves a partial frame and needs a pad byte
};

void PrintTo(const WavCase& c, std::ostream* os) {
  *os << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bits, " << c.bytes << " bytes";
}

class WavRoundTrip : public testing::TestWithParam<WavCase> {};

TEST_P(WavRoundTrip, ReaderGivesBackTheWholeFrames) {
  const WavCase& c = GetParam();
  WaveFormat format = MakePcmWaveFormat(c.rate, c.channels, c.bits);
  Bytes pcm(c.bytes);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13 + 1);
  Bytes file = WriteToMemory(format, pcm, 333);
  EXPECT_EQ(file.size() % 2, 0u);
  EXPECT_EQ(LoadLE32(&file[4]), file.size() - 8);
  WavData data;
  ASSERT_EQ(ReadWavMemory(file, data), S_OK);
  EXPECT_EQ(data.format.samplesPerSec, c.rate);
  EXPECT_EQ(data.format.channels, c.channels);
  EXPECT_EQ(data.format.bitsPerSample, c.bits);
  EXPECT_EQ(data.frameCount, c.bytes / format.blockAlign);
  pcm.resize(data.frameCount * format.blockAlign);
  EXPECT_EQ(data.samples, pcm);

  TempDir dir;
  ASSERT_EQ(WriteWavFile(dir.Path16("one.wav").c_str(), format, pcm.data(), pcm.size()), S_OK);
  WavData fromFile;
  ASSERT_EQ(ReadWavFile(dir.Path16("one.wav").c_str(), fromFile), S_OK);
  EXPECT_EQ(fromFile.samples, pcm);
}

INSTANTIATE_TEST_SUITE_P(Table, WavRoundTrip,
                         testing::Values(WavCase{16000, 1, 16, 32000}, WavCase{22050, 2, 16, 4410},
                                         WavCase{8000, 1, 8, 801}, WavCase{16000, 1, 16, 0},
                                         WavCase{48000, 6, 24, 18 * 100 + 5}),
                         [](const auto& info) {
                           const WavCase& c = info.param;
                           return std::to_string(c.rate) + "Hz" + std::to_string(c.channels) +
                                  "ch" + std::to_string(c.bits) + "bit" + std::to_string(c.bytes) +
                                  "bytes";
                         });

TEST(WavReader, ReadsFramesClippedToTheEnd) {
  Bytes pcm = AsBytes(Ramp(100, 2));
  Bytes file = WriteToMemory(MakePcmWaveFormat(16000, 2, 16), pcm, 4096);
  WavReader reader;
  ASSERT_EQ(reader.Open(OpenMemoryInput(std::span<const uint8_t>(file))), S_OK);
  Bytes frames(40 * 4);
  EXPECT_EQ(reader.ReadFrames(90, 40, frames.data()), 10u);
  EXPECT_TRUE(std::equal(frames.begin(), frames.begin() + 40, pcm.begin() + 360));
  EXPECT_EQ(reader.ReadFrames(100, 1, frames.data()), 0u);
}

// A valid little file, then the ways a file can be wrong.
Bytes ValidWav() { return WriteToMemory(MakePcmWaveFormat(8000, 1, 16), Bytes(40, 1), 40); }

struct BadWav {
  const char* name;
  void (*apply)(Bytes& f);
};
void PrintTo(const BadWav& c, std::ostream* os) { *os << c.name; }

const BadWav kBadWavs[] = {
    {"NotRiff", [](Bytes& f) { f[0] = 'X'; }},
    {"NotWave", [](Bytes& f) { f[8] = 'X'; }},
    {"RiffLargerThanFile", [](Bytes& f) { Put32(f, 4, static_cast<uint32_t>(f.size())); }},
    {"RiffBelowItsFormTag", [](Bytes& f) { Put32(f, 4, 2); }},
    {"NoFormatChunk", [](Bytes& f) { f[12] = 'X'; }},
    {"FormatBelow16", [](Bytes& f) { Put32(f, 16, 8); }},
    {"FormatPastFile", [](Bytes& f) { Put32(f, 16, 0xFFFFFFF0); }},
    {"NotPcm", [](Bytes& f) { Put16(f, 20, 3); }},
    {"ZeroChannels", [](Bytes& f) { Put16(f, 22, 0); }},
    {"RateZero", [](Bytes& f) { Put32(f, 24, 0); }},
    {"RateBeyondPcm", [](Bytes& f) { Put32(f, 24, 768001); }},
    {"BlockAlignMismatch", [](Bytes& f) { Put16(f, 32, 3); }},
    {"DataPastFile", [](Bytes& f) { Put32(f, 40, 1000); }},
    {"NoDataChunk", [](Bytes& f) { f[36] = 'X'; }},
    {"Truncated", [](Bytes& f) { f.resize(20); }},
    {"Empty", [](Bytes& f) { f.clear(); }},
};

class WavCorrupt : public testing::TestWithParam<BadWav> {};

TEST_P(WavCorrupt, IsRefused) {
  Bytes file = ValidWav();
  WavData data;
  ASSERT_EQ(ReadWavMemory(file, data), S_OK);
  GetParam().apply(file);
  EXPECT_EQ(ReadWavMemory(file, data), E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(Table, WavCorrupt, testing::ValuesIn(kBadWavs),
                         [](const auto& info) { return info.param.name; });

TEST(WavReader, SkipsUnknownChunksAndTakesExtensiblePcm) {
  Bytes file = ValidWav();
  Bytes list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};  // odd size, padded
  file.insert(file.begin() + 36, list.begin(), list.end());
  Put32(file, 4, static_cast<uint32_t>(file.size() - 8));
  WavData data;
  ASSERT_EQ(ReadWavMemory(file, data), S_OK);
  EXPECT_EQ(data.frameCount, 20u);

  // The same audio as an extensible format with the PCM sub-format.
  Bytes ext = ValidWav();
  Bytes tail = {22,   0,    16,   0,    1,    0,    0,    0,    0x01, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  ext.insert(ext.begin() + 36, tail.begin(), tail.end());
  Put32(ext, 16, 40);
  Put16(ext, 20, 0xFFFE);
  Put32(ext, 4, static_cast<uint32_t>(ext.size() - 8));
  ASSERT_EQ(ReadWavMemory(ext, data), S_OK);
  EXPECT_EQ(data.format.formatTag, kWaveFormatPcm);
  EXPECT_EQ(data.frameCount, 20u);
}

TEST(WavWriter, RefusesFormatsItCannotDescribeAndWritesAfterClose) {
  Bytes file;
  WavWriter writer;
  WaveFormat float32 = MakePcmWaveFormat(16000, 1, 32);
  float32.formatTag = 3;
  EXPECT_EQ(writer.Open(CreateMemoryOutput(file), float32), E_INVALIDARG);
  EXPECT_EQ(writer.Open(CreateMemoryOutput(file), MakePcmWaveFormat(16000, 0, 16)), E_INVALIDARG);
  uint8_t byte = 0;
  EXPECT_EQ(writer.Write(&byte, 1), E_FAIL);
  EXPECT_EQ(WriteWavFile(u"/nonexistent/dir/x.wav", MakePcmWaveFormat(8000, 1, 16), &byte, 1),
            E_FAIL);
}

}  // namespace
