// Real synthesis through the voice: the model of a word, a phrase and a
// transcription, played back, drawn, stopped and reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "mediacore/platform/wav.h"
#include "tests/platform/alsa_test_device.h"
#include "tests/session/own_sound_server.h"
#include "vocalis/api/state.h"
#include "vocalis/api/voice_binding.h"
#include "vocalis/model/timeline.h"
#include "vocalis/phonemes/stepping.h"

namespace vocalis_test {
namespace {

using vocalis::EntryDuration;
using vocalis::EntryPhoneme;

// Speaks real texts through the voice and checks the model in the library's global state: its
// phoneme timeline, working WAV file, waveform image and playback. The calls build on each other:
// ttsInit creates the voice, ttsRecord makes the model, and the playback calls need that model;
// ttsReset takes both away. Playback is followed by polling ttsGetMediaState, which gives 0
// without a model, 1 for a fresh one, 4 while it runs, 3 after a stop and 2 once it has played to
// the end. The timing tests therefore take as long as the sound itself.
std::vector<uint32_t> Timeline() {
  const auto& b = vocalis::voiceBinding;
  return {b.timeline.begin(), b.timeline.begin() + b.timelineCount};
}

uint32_t TimelineSum() {
  uint32_t sum = 0;
  for (uint32_t e : Timeline()) sum += EntryDuration(e);
  return sum;
}

uint32_t WavLengthMs(const char16_t* path) {
  mediacore::WavData data;
  // An unreadable file or a rate of 0 gives 0, which also avoids a division by zero; a comparison
  // with the timeline's sum then fails.
  if (mediacore::FAILED(mediacore::ReadWavFile(path, data)) || data.format.samplesPerSec == 0) {
    return 0;
  }
  return static_cast<uint32_t>(data.frameCount * 1000 / data.format.samplesPerSec);
}

// Writes one mark per entry, each followed by a space, which is why the expected strings end in
// one. Entries without a symbol show their number, so a split 41 reads "(41) t".
std::string Symbols() {
  std::string text;
  for (uint32_t e : Timeline()) {
    std::u16string_view symbol = vocalis::PhonemeSymbol(EntryPhoneme(e));
    text += EntryPhoneme(e) == 7 ? "_"
            : symbol.empty()     ? "(" + std::to_string(EntryPhoneme(e)) + ")"
                                 : mediacore::ToUtf8(symbol);
    text += ' ';
  }
  return text;
}

// Width and height from a PNG file's header; 0 x 0 for anything else.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A file shorter than 24 bytes or one that cannot be opened leaves the stream failed, so the
  // zeros in the buffer are not taken for a size.
  if (!in || !std::equal(signature, signature + 8, header)) return {0, 0};
  auto word = [&](int at) {
    // PNG numbers are stored high byte first. The bytes are widened to unsigned before the shift,
    // since a byte above 127 shifted by 24 would not fit an int.
    return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 |
           uint32_t{header[at + 2]} << 8 | header[at + 3];
  };
  // The signature takes 8 bytes, and the first chunk's length and type another 8; width and height
  // follow at 16 and 20.
  return {word(16), word(20)};
}

using SynthesisTest = LibraryTest;

TEST_F(SynthesisTest, ModelsOfWordPhraseAndTranscription) {
  struct Case {
    const char16_t* text;
    const char* expectedSymbols;  // "_" silence, (n) the first half of a split phoneme
  };
  const Case cases[] = {
      {u"hello", "_ h ax l ow _ "},
      {u"the cat sat on the mat", "_ dh ax (30) k ae (41) t s ae (41) t ao n dh ax m ae (41) t _ "},
      {u"/h ax l ow/", "_ h ax l ow _ "},
  };
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(mediacore::ToUtf8(c.text));
    ASSERT_EQ(ttsRecord(c.text), 1);
    EXPECT_EQ(ttsGetMediaState(), 1);
    EXPECT_EQ(Symbols(), c.expectedSymbols);
    EXPECT_GT(vocalis::voiceBinding.timelineCount, 2);
    // Not exact: halving an odd duration for a split phoneme loses 1 ms (75 becomes 37 + 37), and
    // the file's length is cut to whole milliseconds.
    EXPECT_NEAR(TimelineSum(), WavLengthMs(vocalis::modelWavPath), 3) << Symbols();
    EXPECT_NEAR(TimelineSum(), vocalis::modelSession.durationMs, 3);
    char16_t image[260] = {};
    EXPECT_EQ(ttsGetWaveformImageFileName(image), 1);
    // The same size for a word and for a phrase: the image does not grow with the model.
    EXPECT_EQ(PngSize(mediacore::ToUtf8(image)), (std::pair<uint32_t, uint32_t>{605, 136}));
    EXPECT_EQ(ttsGetMediaDuration(),
              vocalis::playWindow.windowEndMs - vocalis::playWindow.windowStartMs);
  }
}

TEST_F(SynthesisTest, ModelPlaysInRealTimeAndStopsAtWindowStart) {
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  ASSERT_EQ(ttsRecord(u"/h ax l ow/"), 1);
  int32_t duration = ttsGetMediaDuration();
  // Leaves room for the 100 ms pause below, so that the state is read and the stop comes while the
  // model still plays.
  ASSERT_GT(duration, 200);
  // Taken before the first play. The stop returns to the window's start, so the second play runs
  // the full duration and the elapsed time cannot be shorter than that.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ttsPlay(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ttsGetMediaState(), 4);
  EXPECT_EQ(ttsStop(), 1);
  EXPECT_EQ(ttsGetMediaState(), 3);
  EXPECT_EQ(ttsGetMediaPosition(), 0);
  ASSERT_EQ(ttsPlay(), 1);
  // The ten seconds keep a playback that does not end from hanging the test; the check after the
  // loop then sees state 4 and fails.
  while (ttsGetMediaState() == 4 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_NE(ttsGetMediaState(), 4);
  // Played at the pace of sound, not faster.
  EXPECT_GE(elapsed.count(), duration);
}

// Polls the model's state while it is Running, for at most `ms`.
int32_t StateAfterRunning(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (ttsGetMediaState() == 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Still 4 when the time ran out, so callers that expect 2 also notice a playback that hangs.
  return ttsGetMediaState();
}

// The sound server dies while the model plays: playback ends within a
// moment, and the next play runs (on the null backend's clock) to its end.
TEST_F(SynthesisTest, ModelPlaybackEndsWhenTheServerDiesAndTheNextPlayWorks) {
  // Set up before ttsInit and ttsRecord, so that the model's renderer connects to this server and
  // Kill reaches it.
  test_support::OwnSoundServer server;
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  ASSERT_EQ(ttsRecord(u"/h ax l ow/"), 1);
  // A null renderer here would mean that no server was found, and killing one would then prove
  // nothing.
  ASSERT_EQ(vocalis::modelSession.nullRenderer, nullptr) << "own PulseAudio daemon did not start";
  ASSERT_EQ(ttsPlay(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Kill();
  EXPECT_EQ(StateAfterRunning(2000), 2);
  ASSERT_EQ(ttsPlay(), 1);
  EXPECT_EQ(ttsGetMediaState(), 4);
  // This play takes its real length, so the limit is the duration plus a margin, unlike the 2000
  // ms allowed for noticing the dead server.
  EXPECT_EQ(StateAfterRunning(ttsGetMediaDuration() + 2000), 2);
  EXPECT_NEAR(ttsGetMediaPosition(), ttsGetMediaDuration(), 1);  // the end, truncated to ms
}

// With no sound server the model plays through ALSA (a test configuration
// whose default PCM writes into a file): all of the window, and sound.
TEST_F(SynthesisTest, ModelPlaysThroughAlsaWithoutASoundServer) {
  test_support::AlsaTestDevice alsa;
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  ASSERT_EQ(ttsRecord(u"/h ax l ow/"), 1);
  EXPECT_EQ(vocalis::modelSession.nullRenderer, nullptr);  // a real renderer, on ALSA
  const int32_t durationMs = ttsGetMediaDuration();
  // Two bytes for each 16-bit sample of one channel, 32 per ms at 16000 Hz. This and the duration
  // are read now because ttsReset below discards the model they come from.
  const size_t bytesPerMs = vocalis::modelSession.sampleRate * 2 / 1000;
  ASSERT_EQ(vocalis::modelSession.channels, 1);
  ASSERT_EQ(ttsPlay(), 1);
  EXPECT_EQ(StateAfterRunning(durationMs + 2000), 2);
  ttsReset();  // the file plugin writes its last buffer when the device closes
  const std::vector<uint8_t> played = alsa.Played();
  EXPECT_NEAR(static_cast<double>(played.size() / bytesPerMs), durationMs, 25);
  int peak = 0;
  // Samples are joined low byte first; the condition i + 1 leaves out an odd byte at the end. The
  // peak tells speech from a file of the right length that holds silence.
  for (size_t i = 0; i + 1 < played.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int16_t>(played[i] | played[i + 1] << 8)));
  EXPECT_GT(peak, 1000);
}

TEST_F(SynthesisTest, NullFolderCreatesNothing) {
  EXPECT_EQ(ttsInit(nullptr), 0);
  // The refused call leaves no voice behind, and it does not stand in the way of the valid ttsInit
  // that follows.
  EXPECT_FALSE(vocalis::voiceBinding.voice);
  EXPECT_EQ(ttsStop(), 0);
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  EXPECT_EQ(ttsStop(), 0);  // no model yet
}

TEST_F(SynthesisTest, CallsOutOfOrderAndBadArguments) {
  struct Case {
    const char* name;
    int32_t (*call)();
  };
  // Used twice: before ttsInit all of these calls return 0, and after it those that need a model
  // still do.
  const Case beforeAModel[] = {
      {"play", [] { return ttsPlay(); }},
      {"pause", [] { return ttsPause(); }},
      {"stop", [] { return ttsStop(); }},
      {"next", [] { return ttsNext(); }},
      {"previous", [] { return ttsPrevious(); }},
      {"set position", [] { return ttsSetMediaPosition(100); }},
      {"position", [] { return ttsGetMediaPosition(); }},
      {"duration", [] { return ttsGetMediaDuration(); }},
      {"state", [] { return ttsGetMediaState(); }},
      {"image", [] { return ttsGetWaveformImageFileName(nullptr); }},
      {"set voice", [] { return ttsSetVoice(u"English"); }},
      {"record", [] { return ttsRecord(u"hello"); }},
  };
  for (const Case& c : beforeAModel) EXPECT_EQ(c.call(), 0) << "before init: " << c.name;
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  for (const Case& c : beforeAModel) {
    // These two need just the voice, so they can succeed once ttsInit has run.
    if (std::string(c.name) == "set voice" || std::string(c.name) == "record") continue;
    EXPECT_EQ(c.call(), 0) << "without a model: " << c.name;
  }
  // Over-long texts are cut to 259 units; the words that remain are spoken.
  std::u16string longText;
  while (longText.size() < 1000) longText += u"go ";
  // The cut falls inside a word: 86 times "go " is 258 units, and the 259th is a lone "g".
  EXPECT_EQ(ttsRecord(longText.c_str()), 1);
  EXPECT_EQ(ttsSetVoice(longText.c_str()), 0);
  char16_t image[260] = {};
  // The refused change of voice above leaves the recorded model and its image in place.
  EXPECT_EQ(ttsGetWaveformImageFileName(image), 1);
}

TEST_F(SynthesisTest, RateAndResetBehaviour) {
  // Without a voice the call reports 0 but the value is kept, as the next line shows, until
  // ttsInit replaces it with -5.
  EXPECT_EQ(ttsSetSpeechRate(3), 0);
  EXPECT_EQ(ttsGetSpeechRate(), 3);
  EXPECT_EQ(ttsReset(), 0);  // no image written
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  EXPECT_EQ(ttsGetSpeechRate(), -5);
  EXPECT_EQ(ttsSetSpeechRate(11), 0);
  // The getter returns the rate last asked for, even one that the setter answered with 0.
  EXPECT_EQ(ttsGetSpeechRate(), 11);
  EXPECT_EQ(ttsSetSpeechRate(10), 1);
  ASSERT_EQ(ttsRecord(u"hello"), 1);
  // Saved before the second ttsRecord replaces the timeline. A new rate shows in the next
  // recording.
  uint32_t fast = TimelineSum();
  ASSERT_EQ(ttsSetSpeechRate(-10), 1);
  ASSERT_EQ(ttsRecord(u"hello"), 1);
  EXPECT_GT(TimelineSum(), fast * 2);
  char16_t name[260] = {};
  ASSERT_EQ(ttsGetVoice(name), 1);
  std::u16string before = name;
  EXPECT_NE(ttsReset(), 0);  // the image existed
  // The voice's name outlives the reset although the voice does not: ttsRecord at the end returns
  // 0.
  EXPECT_EQ(ttsGetVoice(name), 1);
  EXPECT_EQ(std::u16string(name), before);
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(ttsSetVoice(u""), 0);
  EXPECT_EQ(ttsStop(), 0);
  EXPECT_EQ(ttsRecord(u"hello"), 0);
}

}  // namespace
}  // namespace vocalis_test
