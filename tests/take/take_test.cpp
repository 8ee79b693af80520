// Whole takes through asrRecord / asrGetEndpointerState / asrStop on virtual
// microphones: the speech window, the image, playback of the window, the
// 10-ms steps, and the calls made out of order.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>

#include "auralis.h"
#include "auralis/api/state.h"
#include "auralis/recognizer/recognizer.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "take_fixture.h"

namespace take_test {
namespace {

using auralis::captureSession;
using auralis::playbackSession;
using auralis::playWindow;

TEST_F(TakeTest, SpokenWordIsEndpointedWidenedDrawnAndPlayed) {
  const SpokenTake& word = Word();
  ASSERT_FALSE(word.wavPath.empty()) << "espeak-ng did not speak";
  UseDevices("name=mic wav=" + word.wavPath + "\n");
  ASSERT_TRUE(Init());
  EXPECT_EQ(asrGetEndpointerState(), 0);

  const TakeRun run = RecordTake(3000);
  EXPECT_EQ(run.stopResult, 1);
  // The end of the utterance is told only after the speech is over.
  ASSERT_GT(run.endpointedAtMs, 0) << "the end of the utterance was never told";
  EXPECT_GT(run.endpointedAtMs, word.speechEndMs);
  EXPECT_GT(run.windowEndAtEndpoint, word.speechEndMs);

  // The take, and the window widened around the real speech: 200 ms before
  // the onset candidate, 100 ms after the last offset candidate.
  // (A busy machine may deliver the last buffers late: the take is then shorter.)
  EXPECT_GT(playbackSession.durationMs, 2500u);
  EXPECT_LT(playbackSession.durationMs, 3300u);
  const int32_t start = playWindow.windowStartMs;
  const int32_t end = playWindow.windowEndMs;
  EXPECT_LE(start, word.speechStartMs);
  EXPECT_GE(start, word.speechStartMs - 300);
  EXPECT_GE(end, word.speechEndMs);
  EXPECT_LE(end, word.speechEndMs + 500);
  const int32_t speechMs = word.speechEndMs - word.speechStartMs;
  EXPECT_EQ(asrGetMediaDuration(), end - start);
  EXPECT_GE(asrGetMediaDuration(), speechMs);
  EXPECT_LE(asrGetMediaDuration(), speechMs + 800);

  EXPECT_TRUE(ImageIsReady());

  // The recognizer heard the prompt in the take.
  const Heard heard = WaitForResult();
  ASSERT_TRUE(heard.arrived);
  EXPECT_EQ(heard.text, "watermelon");
  EXPECT_EQ(heard.matched, 1);
  EXPECT_GT(heard.score, 0);

  // Playback starts at the window start and stops at the window end.
  EXPECT_EQ(asrGetMediaState(), mediacore::Loaded);
  EXPECT_EQ(asrGetMediaPosition(), 0);
  ASSERT_TRUE(PlayToTheEnd());
  EXPECT_EQ(asrGetMediaPosition(), asrGetMediaDuration());
}

TEST_F(TakeTest, StepsOf10MsStayInsideTheWindow) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  ASSERT_TRUE(Init());
  ASSERT_EQ(RecordTake(3000).stopResult, 1);
  const int32_t duration = asrGetMediaDuration();
  ASSERT_GT(duration, 100);
  // A second asrStop finds no take: it stops playback and rewinds (paused).
  ASSERT_EQ(asrStop(), 1);
  EXPECT_EQ(asrGetMediaState(), mediacore::Paused);

  struct Step {
    int32_t fromMs;
    bool next;
    int32_t toMs;
  };
  const Step steps[] = {
      {0, false, 0},
      {0, true, 10},
      {50, false, 40},
      {duration - 5, true, duration},
      {duration, true, duration},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "from " << step.fromMs << (step.next ? " next" : " back"));
    asrSetMediaPosition(step.fromMs);
    EXPECT_EQ(step.next ? asrNext() : asrPrevious(), 1);
    EXPECT_EQ(asrGetMediaPosition(), step.toMs);
    EXPECT_EQ(asrGetMediaState(), mediacore::Paused);
  }
}

TEST_F(TakeTest, SilentTakePlaysAndDrawsTheWholeFile) {
  UseDevices("name=quiet\n");
  ASSERT_TRUE(Init());
  const TakeRun run = RecordTake(2000);
  EXPECT_EQ(run.stopResult, 1);
  EXPECT_LT(run.endpointedAtMs, 0);
  EXPECT_EQ(playWindow.windowStartMs, 0);
  EXPECT_EQ(playWindow.windowEndMs, static_cast<int32_t>(playbackSession.durationMs));
  EXPECT_EQ(asrGetMediaDuration(), static_cast<int32_t>(playbackSession.durationMs));
  EXPECT_TRUE(ImageIsReady());
  ASSERT_TRUE(PlayToTheEnd());
  EXPECT_EQ(asrGetMediaPosition(), asrGetMediaDuration());
}

TEST_F(TakeTest, StopDuringPlaybackRewindsToTheWindowStart) {
  UseDevices("name=quiet\n");
  ASSERT_TRUE(Init());
  ASSERT_EQ(RecordTake(2000).stopResult, 1);
  ASSERT_EQ(asrPlay(), 1);
  ASSERT_TRUE(WaitFor([] { return asrGetMediaPosition() > 100; }));
  EXPECT_EQ(asrStop(), 1);
  EXPECT_EQ(asrGetMediaState(), mediacore::Paused);
  EXPECT_EQ(asrGetMediaPosition(), 0);
  EXPECT_EQ(captureSession.state, mediacore::Loaded);  // ready for the next take
}

TEST_F(TakeTest, RecordWhilePlayingClosesPlayback) {
  UseDevices("name=quiet\n");
  ASSERT_TRUE(Init());
  ASSERT_EQ(RecordTake(1000).stopResult, 1);
  ASSERT_EQ(asrPlay(), 1);
  EXPECT_EQ(asrGetMediaState(), mediacore::Running);
  EXPECT_EQ(asrRecord(u"again"), 1);
  EXPECT_EQ(asrGetMediaState(), mediacore::Idle);
  EXPECT_EQ(asrGetMediaDuration(), 0);
  char16_t image[260] = {};
  EXPECT_EQ(asrGetWaveformImageFileName(image), 0);  // not yet drawn for this take
  EXPECT_EQ(captureSession.state, mediacore::Running);
  ASSERT_TRUE(WaitFor([] { return asrGetEndpointerState() == 0; }));
  EXPECT_EQ(asrStop(), 1);
  EXPECT_EQ(asrGetMediaState(), mediacore::Loaded);
}

TEST_F(TakeTest, RecordTwiceRearmsWhileTheStreamFlows) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  ASSERT_TRUE(Init());
  ASSERT_EQ(asrRecord(u"watermelon"), 1);
  // Into the word: the first take has its onset by now.
  ASSERT_TRUE(WaitFor([] { return playWindow.windowStartMs > 0; }));
  const int32_t firstOnsetMs = playWindow.windowStartMs;
  // Rearming races with the streaming thread feeding the detector unless the
  // two exclude each other; many rearms in a row give it every chance.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(asrRecord(u"watermelon"), 1);
    EXPECT_EQ(playWindow.windowStartMs, 0);  // the lead-in keeps it 0 for 250 ms of take
    EXPECT_EQ(asrGetEndpointerState(), 0);
  }
  EXPECT_EQ(captureSession.state, mediacore::Running);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_EQ(asrStop(), 1);
  // The capture file went on from the first asrRecord: it holds the audio up
  // to that onset (begun again at the last call it would hold about 200 ms).
  EXPECT_GT(static_cast<int32_t>(playbackSession.durationMs), firstOnsetMs);
}

TEST_F(TakeTest, LostDeviceEndsTheTakeWithoutACrash) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic lose-after-ms=1000 wav=" + Word().wavPath + "\n");
  ASSERT_TRUE(Init());
  ASSERT_EQ(asrRecord(u"watermelon"), 1);
  EXPECT_EQ(NextCaptureEvent(), 0x1F);  // device lost
  EXPECT_EQ(asrStop(), 1);
  EXPECT_NEAR(playbackSession.durationMs, 1000, 40);
  // The next take records again on a freshly built graph.
  EXPECT_EQ(captureSession.state, mediacore::Loaded);
  EXPECT_EQ(RecordTake(500).stopResult, 1);
  EXPECT_GT(playbackSession.durationMs, 200u);
  EXPECT_LT(playbackSession.durationMs, 1000u);
}

TEST_F(TakeTest, EveryTakeEndsOnAFreshCaptureGraph) {
  UseDevices("name=quiet\n");
  ASSERT_TRUE(Init());
  for (int take = 0; take < 5; ++take) {
    SCOPED_TRACE(take);
    const auto graph = captureSession.graphBuilder;
    ASSERT_EQ(RecordTake(400).stopResult, 1);
    EXPECT_EQ(captureSession.state, mediacore::Loaded);
    EXPECT_NE(captureSession.graphBuilder, graph);
    EXPECT_GT(playbackSession.durationMs, 200u);
    EXPECT_LT(playbackSession.durationMs, 800u);  // a new file, not the last one grown
    EXPECT_TRUE(ImageIsReady());
  }
}

TEST_F(TakeTest, StereoTakeIsEndpointedAndRecognisedOnChannelZero) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  auralis::audioSettings.channels = 2;
  ASSERT_TRUE(Init());
  EXPECT_EQ(captureSession.channels, 2);
  const TakeRun run = RecordTake(3000);
  ASSERT_EQ(run.stopResult, 1);
  EXPECT_GT(run.endpointedAtMs, Word().speechEndMs);
  EXPECT_EQ(playbackSession.channels, 2);
  EXPECT_LE(playWindow.windowStartMs, Word().speechStartMs);
  EXPECT_GE(playWindow.windowEndMs, Word().speechEndMs);
  EXPECT_TRUE(ImageIsReady());
  const Heard heard = WaitForResult();
  ASSERT_TRUE(heard.arrived);
  EXPECT_EQ(heard.matched, 1);
}

// Every export runs what the worker threads have delivered: a host that only
// polls the media state after asrStop still receives the recognition result.
TEST_F(TakeTest, ResultArrivesWhileTheHostOnlyPollsTheMediaState) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  ASSERT_TRUE(Init());
  ASSERT_EQ(RecordTake(3000).stopResult, 1);
  EXPECT_TRUE(WaitFor(
      [] {
        asrGetMediaState();
        return auralis::recognizerBinding.result != nullptr;
      },
      10000));
  char16_t text[260] = {};
  int16_t score = 0;
  int32_t matched = 0;
  EXPECT_EQ(asrGetResult(text, &score, &matched), 1);
  EXPECT_EQ(matched, 1);
}

// A host that names another file between takes hears it in the next take.
TEST_F(TakeTest, VirtualMicrophonePlaysTheFileNamedAtEachRecord) {
  ASSERT_FALSE(Word().wavPath.empty());
  const std::filesystem::path silence = Root() / "silence.wav";
  const std::vector<uint8_t> zeros(16000 * 2 * 3, 0);  // 3 s at 16 kHz
  ASSERT_EQ(mediacore::WriteWavFile(mediacore::FromUtf8(silence.string()).c_str(),
                                    mediacore::MakePcmWaveFormat(16000, 1, 16), zeros.data(),
                                    zeros.size()),
            mediacore::S_OK);
  UseDevices("");
  setenv("AURALIS_VIRTUAL_MIC", Word().wavPath.c_str(), 1);
  ASSERT_TRUE(Init());
  struct Case {
    std::string file;
    bool speech;
  };
  const Case takes[] = {{Word().wavPath, true}, {silence.string(), false}, {Word().wavPath, true}};
  for (const Case& take : takes) {
    SCOPED_TRACE(take.file);
    // Named after the last take ended, when the next graph was already built.
    setenv("AURALIS_VIRTUAL_MIC", take.file.c_str(), 1);
    const TakeRun run = RecordTake(3000);
    ASSERT_EQ(run.stopResult, 1);
    EXPECT_EQ(run.endpointedAtMs > 0, take.speech);
  }
  unsetenv("AURALIS_VIRTUAL_MIC");
}

// A virtual microphone whose file cannot be read is a device that cannot start.
TEST_F(TakeTest, UnreadableMicrophoneFileFailsTheBuild) {
  std::ofstream(Root() / "garbage.wav") << "RIFF\x10\0\0\0WAVEfmt nonsense";
  for (const std::string& file :
       {std::string("/nonexistent/take.wav"), (Root() / "garbage.wav").string()}) {
    SCOPED_TRACE(file);
    UseDevices("name=mic wav=" + file + "\n");
    EXPECT_FALSE(Init());
    EXPECT_EQ(captureSession.state, mediacore::Idle);
    EXPECT_EQ(captureSession.graphBuilder, nullptr);
    EXPECT_EQ(asrRecord(u"word"), 1);
    EXPECT_EQ(asrStop(), 0);
    asrReset();
  }
}

TEST_F(TakeTest, SecondInitFailsAndLeavesTheGraphAlone) {
  UseDevices("name=mic\n");
  ASSERT_TRUE(Init());
  const auto graph = captureSession.graphBuilder;
  EXPECT_EQ(asrInit(ENGINE_SOURCE_DIR u"/data/"), 0);
  EXPECT_EQ(captureSession.state, mediacore::Loaded);
  EXPECT_EQ(captureSession.graphBuilder, graph);
}

TEST_F(TakeTest, InitWithoutCaptureDeviceFailsAfterTheRecognizer) {
  UseDevices("");
  EXPECT_FALSE(Init());
  EXPECT_NE(auralis::recognizerBinding.recognizer, nullptr);
  EXPECT_NE(auralis::recognizerBinding.dictationGrammar, nullptr);
  EXPECT_EQ(captureSession.state, mediacore::Idle);
  EXPECT_EQ(asrRecord(u"word"), 1);  // records nothing
  EXPECT_EQ(asrStop(), 0);
  asrReset();
  EXPECT_EQ(auralis::recognizerBinding.recognizer, nullptr);
}

TEST_F(TakeTest, ResetDeletesTheWorkingFiles) {
  UseDevices("name=quiet\n");
  ASSERT_TRUE(Init());
  EXPECT_EQ(asrReset(), 0);  // no image yet
  ASSERT_TRUE(Init());
  ASSERT_EQ(RecordTake(1000).stopResult, 1);
  for (const char* name : {"asr_record.asf", "asr_playback.asf", "asr_waveform.png"}) {
    EXPECT_TRUE(std::filesystem::exists(WorkingFile(name))) << name;
  }
  EXPECT_NE(asrReset(), 0);
  for (const char* name : {"asr_record.asf", "asr_playback.asf", "asr_waveform.png"}) {
    EXPECT_FALSE(std::filesystem::exists(WorkingFile(name))) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(WorkingFile("asr_record.asf").parent_path()));
  EXPECT_EQ(captureSession.state, mediacore::Idle);
  EXPECT_EQ(asrGetMediaState(), mediacore::Idle);
  EXPECT_EQ(auralis::recognizerBinding.recognizer, nullptr);
  EXPECT_EQ(asrReset(), 0);  // twice is safe
}

TEST_F(TakeTest, ChosenDeviceSurvivesResetAndInit) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=quiet\nname=speaker wav=" + Word().wavPath + "\n");
  // As the Audio Setup dialog's OK leaves them.
  auralis::audioSettings.deviceIndex = 1;
  auralis::audioSettings.sampleRate = 22050;
  ASSERT_TRUE(Init());
  EXPECT_EQ(captureSession.deviceIndex, 1);
  EXPECT_EQ(captureSession.sampleRate, 22050u);
  ASSERT_EQ(RecordTake(3000).stopResult, 1);
  EXPECT_GT(playWindow.windowStartMs, 0);  // the word came from the second device
  asrReset();
  EXPECT_EQ(auralis::audioSettings.deviceIndex, 1);
  EXPECT_EQ(auralis::audioSettings.sampleRate, 22050u);
  ASSERT_TRUE(Init());
  EXPECT_EQ(captureSession.deviceIndex, 1);
  EXPECT_EQ(captureSession.sampleRate, 22050u);
}

// Heap handed out by the allocator, every thread's arena and its own
// mappings, in MB.
double HeapInUseMb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// Difficulty-1 takes build the dictation decoder (by far the largest model)
// and run passes on worker threads; asrReset gives all of it back, also
// while the decoder is still being built.
TEST_F(TakeTest, ResetAfterDifficultyOneTakesGivesTheDecodersBack) {
  const SpokenTake& word = Word();
  ASSERT_FALSE(word.wavPath.empty()) << "espeak-ng did not speak";
  UseDevices("name=mic wav=" + word.wavPath + " speed=20\n");
  ASSERT_TRUE(Init());  // what one set-up leaves for the process, once
  asrReset();
  const double before = HeapInUseMb();
  ASSERT_TRUE(Init());
  asrSetDifficulty(1);
  for (int take = 0; take < 2; ++take) {
    ASSERT_EQ(RecordTake(2000, u"watermelon", 20).stopResult, 1);
    const Heard heard = WaitForResult();
    ASSERT_TRUE(heard.arrived);
    EXPECT_EQ(heard.text, "watermelon");
  }
  const double held = HeapInUseMb();
  asrReset();
  const double afterTakes = HeapInUseMb();
  ASSERT_TRUE(Init());
  asrSetDifficulty(1);
  asrReset();
  const double afterBuilding = HeapInUseMb();
  if (held == 0) GTEST_SKIP() << "the allocator tells nothing of its heap (a sanitizer's)";
  EXPECT_GT(held, before + 50) << "the dictation decoder was not there";
  EXPECT_LT(afterTakes, before + 2) << "held " << held << " MB, " << before << " before";
  EXPECT_LT(afterBuilding, before + 2);
}

}  // namespace
}  // namespace take_test
