// Interchange with another program's ASF code: ffprobe/ffmpeg read our files,
// and we read the PCM ASF files ffmpeg writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "asf_fixtures.h"
#include "mediacore/codec/media_decoder.h"
#include "mediacore/platform/asf/asf_reader.h"

using namespace mediacore;
using namespace codec_test;

namespace {

// The shell returns 0 only if both programs are found, as the second lookup runs after the first
// succeeds. The output is discarded to keep the test log short.
bool HaveFfmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") ==
         0;
}

// Returns what the command prints to standard output. The exit status is dropped, so callers
// notice a failed command by its missing output or file. If the pipe cannot be opened, the result
// is empty.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// "key=value" lines of ffprobe's flat output.
std::string Field(const std::string& probe, const std::string& key) {
  // Built by appending: GCC 12 at -O3 reports a false overlap (-Wrestrict)
  // for a literal + std::string.
  std::string line(1, '\n');
  // The search text is newline, key, equals sign, so "duration" does not match inside a longer key
  // that ends the same way. The first match counts.
  line.append(key).append(1, '=');
  size_t at = probe.find(line);
  if (at == std::string::npos) return "<missing>";
  at += line.size();
  // If no newline follows, the length is very large and substr stops at the end of the text.
  return probe.substr(at, probe.find('\n', at) - at);
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// the test body would go on.
#define REQUIRE_FFMPEG() \
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

TEST(Interop, FfprobeReadsOurFile) {
  REQUIRE_FFMPEG();
  TempDir dir;
  Bytes pcm = AsBytes(Ramp(16000 * 3 / 2, 2));  // 1.5 s of stereo
  dir.Write("ours.asf", WriteWithOurWriter(16000, 2, 16, pcm, u"7;250;21;90;"));
  // The leading newline lets Field find a key on the very first line of the output.
  std::string probe(1, '\n');
  probe.append(
      RunCommand("ffprobe -v error -show_streams -show_format '" + dir.Path("ours.asf") + "'"));
  EXPECT_EQ(Field(probe, "codec_name"), "pcm_s16le");
  EXPECT_EQ(Field(probe, "sample_rate"), "16000");
  EXPECT_EQ(Field(probe, "channels"), "2");
  EXPECT_EQ(Field(probe, "duration"), "1.500000");
  EXPECT_EQ(Field(probe, "TAG:language"), "eng");  // its name for our en-US
  EXPECT_EQ(Field(probe, "TAG:comment"), "7;250;21;90;");

  // ffmpeg decodes exactly our samples.
  RunCommand("ffmpeg -v error -y -i '" + dir.Path("ours.asf") + "' -f s16le '" +
             dir.Path("ours.raw") + "'");
  // s16le is interleaved little-endian 16-bit data without a header, the same layout as `pcm`, so
  // the bytes can be compared directly.
  EXPECT_EQ(dir.Read("ours.raw"), pcm);
}

struct FfmpegCase {
  const char* name;
  const char* arguments;  // after the lavfi input
  uint32_t rate;
  uint16_t channels;
};
void PrintTo(const FfmpegCase& c, std::ostream* os) { *os << c.name; }

class FfmpegFiles : public testing::TestWithParam<FfmpegCase> {};

// The same generated audio as raw samples and as ASF: our decode of the ASF
// must equal ffmpeg's raw samples.
TEST_P(FfmpegFiles, DecodeToTheSameSamples) {
  REQUIRE_FFMPEG();
  const FfmpegCase& c = GetParam();
  TempDir dir;
  // Both commands share this input, so the ASF and the raw file hold the same tone. The case's
  // arguments go to the ASF command alone.
  std::string source =
      "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=0.7:sample_rate=" +
      std::to_string(c.rate) + "' -ac " + std::to_string(c.channels) + " ";
  RunCommand(source + c.arguments + " -c:a pcm_s16le '" + dir.Path("theirs.asf") + "'");
  RunCommand(source + "-f s16le '" + dir.Path("theirs.raw") + "'");
  Bytes raw = dir.Read("theirs.raw");
  // RunCommand hides failures, and without this check a failed ffmpeg run would look like a
  // decoding error.
  ASSERT_FALSE(raw.empty());

  MediaFile session;
  CopyText(session.fileName, dir.Path16("theirs.asf").c_str());
  ASSERT_EQ(ProbeMediaFile(session), S_OK);
  EXPECT_EQ(session.sampleRate, c.rate);
  EXPECT_EQ(session.channels, c.channels);
  EXPECT_EQ(session.durationMs, 700u);
  // 0.7 s give 11200 samples at 16 kHz and 30870 at 44.1 kHz. The buffers have exactly that size.
  uint32_t n = SampleCount(session.durationMs, session.sampleRate);
  std::vector<std::vector<int16_t>> buffers(c.channels, std::vector<int16_t>(n));
  for (int k = 0; k < c.channels; ++k) session.channelBuffers[k] = buffers[k].data();
  ASSERT_EQ(DecodeToBuffers(session), S_OK);
  // The raw size is checked before the loop indexes into it. Widening n first keeps the product
  // out of 32-bit arithmetic; the 44.1 kHz stereo case gives 30870 * 2 * 2 = 123480 bytes.
  ASSERT_EQ(raw.size(), size_t{n} * 2 * c.channels);
  // Sample k of frame i starts at byte (i * channels + k) * 2: the right channel of stereo frame 3
  // is at byte 14.
  for (uint32_t i = 0; i < n; ++i)
    for (int k = 0; k < c.channels; ++k)
      ASSERT_EQ(buffers[k][i], static_cast<int16_t>(LoadLE16(&raw[(i * c.channels + k) * 2])))
          << "frame " << i << " channel " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FfmpegFiles,
    testing::Values(FfmpegCase{"Mono16k", "", 16000, 1},
                    FfmpegCase{"Stereo44kWithTags",
                               "-metadata comment=hello -metadata:s:a:0 language=eng", 44100, 2},
                    FfmpegCase{"SmallPackets", "-packet_size 500", 8000, 1}),
    [](const auto& info) { return info.param.name; });

TEST(Interop, FfmpegDescriptionAndLanguageAreRead) {
  REQUIRE_FFMPEG();
  TempDir dir;
  RunCommand(
      "ffmpeg -v error -y -f lavfi -i sine=duration=0.2 -metadata comment='1;2;' "
      "-metadata:s:a:0 language=fre -c:a pcm_s16le '" +
      dir.Path("tagged.asf") + "'");
  AsfReader reader;
  ASSERT_EQ(reader.Open(dir.Path16("tagged.asf").c_str()), S_OK);
  std::u16string text;
  EXPECT_EQ(reader.GetAttributeByName(0, u"Description", text), S_OK);
  // ffmpeg's comment tag arrives as the ASF description, the reverse of what FfprobeReadsOurFile
  // checks.
  EXPECT_EQ(text, u"1;2;");
  std::shared_ptr<WMStreamConfig> stream;
  reader.GetProfile()->GetStream(0, stream);
  // The exact tag depends on how ffmpeg writes the language, so it just has to be present.
  EXPECT_FALSE(stream->GetLanguage().empty());
}

TEST(Interop, FfmpegVideoOnlyFileProbesWithoutAudio) {
  REQUIRE_FFMPEG();
  TempDir dir;
  RunCommand("ffmpeg -v error -y -f lavfi -i color=duration=0.2:size=32x32 -c:v msmpeg4 '" +
             dir.Path("video.asf") + "'");
  MediaFile session;
  CopyText(session.fileName, dir.Path16("video.asf").c_str());
  ASSERT_EQ(ProbeMediaFile(session), S_OK);
  // The session starts with these fields at 0, and without an audio stream the probe must succeed
  // and leave them so.
  EXPECT_EQ(session.sampleRate, 0u);
  EXPECT_EQ(session.audioStreamNumber, 0);
}

}  // namespace
