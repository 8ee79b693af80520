// Whole takes through the real PulseAudio path: a pipe source of the test's
// sound server (scripts/with-pulse) is fed with a spoken word in real time,
// captured, endpointed, recorded and played back to the null sink; unloading
// the source during a take is device loss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "auralis.h"
#include "auralis/api/state.h"
#include "auralis/capture/capture_devices.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/platform/wav.h"
#include "take_fixture.h"

namespace take_test {
namespace {

using auralis::captureSession;
using auralis::playbackSession;
using auralis::playWindow;
using Clock = std::chrono::steady_clock;

// A pipe source on the test's server, written in real time by a thread of
// its own: the WAV's audio once, then silence, 20 ms at a time.
class PipeSource {
 public:
  PipeSource(const std::filesystem::path& fifo, const mediacore::WavData& audio,
             std::string suffix = "")
      : fifo_(fifo), audio_(audio), name_(Name() + suffix) {}
  ~PipeSource() {
    StopFeeding();
    Unload();
  }

  bool Load() {
    std::string index;
    const std::string rate = std::to_string(audio_.format.samplesPerSec);
    if (!RunProgram({"pactl", "load-module", "module-pipe-source", "source_name=" + name_,
                     "file=" + fifo_.string(), "format=s16le", "rate=" + rate, "channels=1"},
                    &index)) {
      return false;
    }
    module_ = std::stoi(index);
    return true;
  }

  // Tests run side by side on one server: the name is this process's.
  static std::string Name() { return "auralis_test_pipe_" + std::to_string(getpid()); }
  const std::string& SourceName() const { return name_; }

  bool Unload() {
    if (module_ < 0) return true;
    const bool done = RunProgram({"pactl", "unload-module", std::to_string(module_)});
    module_ = -1;
    return done;
  }

  void StartFeeding() {
    fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    feeding_ = fd_ >= 0;
    if (feeding_) writer_ = std::thread([this] { Feed(); });
  }

  void StopFeeding() {
    feeding_ = false;
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Feed() {
    const size_t chunk = audio_.format.samplesPerSec / 50 * 2;
    const std::vector<uint8_t> silence(chunk, 0);
    auto next = Clock::now();
    for (size_t at = 0; feeding_; at += chunk) {
      const uint8_t* bytes =
          at + chunk <= audio_.samples.size() ? audio_.samples.data() + at : silence.data();
      // A full pipe (the source gone, or not reading yet) drops the chunk.
      if (write(fd_, bytes, chunk) < 0 && errno != EAGAIN) break;
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }

  std::filesystem::path fifo_;
  const mediacore::WavData& audio_;
  std::string name_;
  int module_ = -1;
  int fd_ = -1;
  std::atomic<bool> feeding_{false};
  std::thread writer_;
};

class PulseTakeTest : public TakeTest {
 protected:
  void SetUp() override {
    TakeTest::SetUp();
    // Only the server's sources: no virtual microphone, the server reachable.
    unsetenv("AURALIS_VIRTUAL_MIC");
    unsetenv("AURALIS_VIRTUAL_MICS");
    unsetenv("PULSE_SERVER");
    ASSERT_TRUE(RunProgram({"pactl", "info"})) << "run under scripts/with-pulse";
    ASSERT_FALSE(Word().wavPath.empty());
    ASSERT_EQ(mediacore::ReadWavFile(mediacore::FromUtf8(Word().wavPath).c_str(), audio_),
              mediacore::S_OK);
    source_ = std::make_unique<PipeSource>(Root() / "pipe", audio_);
    ASSERT_TRUE(source_->Load());
  }
  void TearDown() override {
    TakeTest::TearDown();
    source_.reset();
  }

  // Chooses the pipe source, as the Audio Setup dialog would, and prepares capture.
  bool InitOnThePipe() {
    if (!auralis::EnumerateCaptureDevices(captureSession)) return false;
    // The source's description names its pipe, which is this test's.
    for (int32_t i = 0; i < captureSession.deviceCount; ++i) {
      const std::string name = mediacore::ToUtf8(captureSession.deviceNames[i]);
      if (name.find((Root() / "pipe").string()) != std::string::npos ||
          name == PipeSource::Name()) {
        auralis::audioSettings.deviceIndex = i;
        return Init();
      }
    }
    return false;
  }

  mediacore::WavData audio_;
  std::unique_ptr<PipeSource> source_;
};

TEST_F(PulseTakeTest, SpokenWordIsCapturedEndpointedRecordedAndPlayedBack) {
  ASSERT_TRUE(InitOnThePipe());
  EXPECT_EQ(captureSession.sampleRate, 16000u);  // the server resamples the pipe's 22050 Hz
  source_->StartFeeding();
  const TakeRun run = RecordTake(3000, u"watermelon", 1.0);
  source_->StopFeeding();
  EXPECT_EQ(run.stopResult, 1);
  ASSERT_GT(run.endpointedAtMs, 0) << "the end of the utterance was never told";
  EXPECT_GT(run.endpointedAtMs, Word().speechEndMs);
  // Told about 0.8 s after the speech (offset candidate and 0.5 s of silence)
  // plus the capture latency: buffers arrive as captured, not seconds late.
  // The poll that sees it runs on the wall clock, which a busy machine may
  // hold up by some hundreds of ms; a source buffering seconds still fails.
  EXPECT_LT(run.endpointedAtMs, Word().speechEndMs + 1800);

  // The take holds what was captured until asrStop, however late the busy
  // test thread called it; the server's buffering moves the word a little
  // later into the take.
  EXPECT_GE(playbackSession.durationMs, 3000 - 200);
  EXPECT_LE(playbackSession.durationMs, run.stoppedAtMs + 200);
  EXPECT_LE(playWindow.windowStartMs, Word().speechStartMs + 150);
  EXPECT_GE(playWindow.windowStartMs, Word().speechStartMs - 300);
  EXPECT_GE(playWindow.windowEndMs, Word().speechEndMs);
  EXPECT_LE(playWindow.windowEndMs, Word().speechEndMs + 650);
  EXPECT_TRUE(ImageIsReady());
  const Heard heard = WaitForResult();
  ASSERT_TRUE(heard.arrived);
  EXPECT_EQ(heard.text, "watermelon");
  EXPECT_EQ(heard.matched, 1);

  // Played to the server's null sink, just the window.
  ASSERT_TRUE(PlayToTheEnd());
  EXPECT_EQ(asrGetMediaPosition(), asrGetMediaDuration());
}

// The source's volume is the device's input level, in percent.
TEST_F(PulseTakeTest, SourceVolumeIsTheInputLevel) {
  ASSERT_TRUE(InitOnThePipe());
  const std::string name = PipeSource::Name();
  ASSERT_TRUE(RunProgram({"pactl", "set-source-volume", name, "49480"}));  // 0.755 of normal
  EXPECT_EQ(auralis::ReadInputLevel(captureSession), mediacore::S_OK);
  EXPECT_EQ(captureSession.inputLevel, 75);
  captureSession.inputLevel = 40;
  EXPECT_TRUE(auralis::ApplyInputLevel(captureSession));
  std::string volume;
  ASSERT_TRUE(RunProgram({"pactl", "get-source-volume", name}, &volume));
  EXPECT_NE(volume.find(" 26215 /"), std::string::npos) << volume;  // 0.40 of 65536, up
  // Every capture graph build reads the level and writes it back: a level
  // that did not read back as written would creep down take after take.
  for (int32_t percent = 0; percent <= 100; ++percent) {
    captureSession.inputLevel = percent;
    ASSERT_TRUE(auralis::ApplyInputLevel(captureSession));
    EXPECT_EQ(auralis::ReadInputLevel(captureSession), mediacore::S_OK);
    EXPECT_EQ(captureSession.inputLevel, percent);
  }
}

// The index of the listed device whose name is `source`'s or whose
// description ends with its pipe; -1 when it is not listed.
int32_t ListedIndex(const std::string& source, const std::filesystem::path& fifo) {
  for (int32_t i = 0; i < captureSession.deviceCount; ++i) {
    const std::string name = mediacore::ToUtf8(captureSession.deviceNames[i]);
    if (name == source || name.ends_with(fifo.string())) return i;
  }
  return -1;
}

// The user's choice of default source comes first, whichever it is; the
// other sources follow in server order, and virtual devices stay in front.
TEST_F(PulseTakeTest, TheServersDefaultSourceIsListedFirst) {
  PipeSource second(Root() / "pipe-b", audio_, "_b");
  ASSERT_TRUE(second.Load());
  std::string before;
  ASSERT_TRUE(RunProgram({"pactl", "get-default-source"}, &before));
  const struct {
    const PipeSource& chosen;
    const PipeSource& other;
    std::filesystem::path chosenFifo, otherFifo;
  } cases[] = {{second, *source_, Root() / "pipe-b", Root() / "pipe"},
               {*source_, second, Root() / "pipe", Root() / "pipe-b"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(RunProgram({"pactl", "set-default-source", c.chosen.SourceName()}));
    unsetenv("AURALIS_VIRTUAL_MIC");
    ASSERT_TRUE(auralis::EnumerateCaptureDevices(captureSession));
    EXPECT_EQ(ListedIndex(c.chosen.SourceName(), c.chosenFifo), 0) << c.chosen.SourceName();
    EXPECT_GT(ListedIndex(c.other.SourceName(), c.otherFifo), 0);

    setenv("AURALIS_VIRTUAL_MIC", Word().wavPath.c_str(), 1);
    ASSERT_TRUE(auralis::EnumerateCaptureDevices(captureSession));
    EXPECT_EQ(mediacore::ToUtf8(captureSession.deviceNames[0]), "Virtual Microphone");
    EXPECT_EQ(ListedIndex(c.chosen.SourceName(), c.chosenFifo), 1);
  }
  unsetenv("AURALIS_VIRTUAL_MIC");
  before.erase(before.find_last_not_of('\n') + 1);
  RunProgram({"pactl", "set-default-source", before});
}

TEST_F(PulseTakeTest, UnloadingTheSourceDuringATakeIsDeviceLoss) {
  ASSERT_TRUE(InitOnThePipe());
  source_->StartFeeding();
  ASSERT_EQ(asrRecord(u"watermelon"), 1);
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  source_->StopFeeding();
  ASSERT_TRUE(source_->Unload());
  const auto lostAfter = std::chrono::duration<double, std::milli>(Clock::now() - started);
  EXPECT_EQ(NextCaptureEvent(), 0x1F);  // device lost
  EXPECT_EQ(asrStop(), 1);
  // The take ends with the source: about 500 ms, never more than the time
  // until the unload (late on a busy machine) and the server's latency.
  EXPECT_GE(playbackSession.durationMs, 250u);
  EXPECT_LE(playbackSession.durationMs, lostAfter.count() + 250);
  // The rebuild after the take no longer lists the source (other tests' pipes
  // may remain on the shared server, so the graph may stand on one of them).
  for (int32_t i = 0; i < captureSession.deviceCount; ++i) {
    EXPECT_EQ(mediacore::ToUtf8(captureSession.deviceNames[i]).find((Root() / "pipe").string()),
              std::string::npos);
  }
}

}  // namespace
}  // namespace take_test
