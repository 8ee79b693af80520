// The session's playback graph and the transport on it, as both libraries
// export it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fixtures.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/platform/graph/renderers.h"
#include "mediacore/session/playback.h"
#include "mediacore/session/session_ops.h"
#include "tests/session/own_sound_server.h"

namespace {

using namespace mediacore;
using Clock = std::chrono::steady_clock;

// A playback session loaded with a file, closed at the end of the test.
struct LoadedTake {
  MediaSession session;
  // The session does not hold the window: seeks and position queries get it as a separate
  // argument, so a test has to pass this one along each time.
  PlayWindow window;

  LoadedTake(const std::u16string& path, int32_t startMs, int32_t endMs) {
    // The build reads the path from the session, so the name has to be in place before
    // BuildPlaybackGraph.
    CopyText(session.fileName, path.c_str());
    window.windowStartMs = startMs;
    window.windowEndMs = endMs;
    // The session calls answer 1 for success and 0 for failure, unlike the HRESULTs of the graph.
    // EXPECT is used because googletest's fatal assertions cannot stand in a constructor.
    EXPECT_EQ(BuildPlaybackGraph(&session), 1);
  }
  ~LoadedTake() { CloseSession(session); }

  // Reaches Stopped the way playback does: the graph reports the end.
  void Complete() {
    // The event only waits in the queue; it is the state query that drains it and turns the
    // session to Stopped. The graph itself is not stopped by this.
    session.graphBuilder->NotifyEvent(EC_COMPLETE, S_OK, 0);
    TransportGetState(session);
  }
};

std::u16string OneSecondTake() {
  // The static makes the file once, on the first call; later calls in the same process share it.
  static const std::u16string path = fixtures::WriteAsf("second.asf", 16000, 1, 1000);
  return path;
}

// Most cases need no sound: they run through the null renderer.
class SilentTransport : public ::testing::Test {
 protected:
  // As a fixture member it is in force before the test body builds its session and is undone only
  // after the body's locals are gone.
  fixtures::NoSoundServer noServer_;
};

enum class Op { Play, Pause, SetPosition };

// `result` follows the convention of the operation: Play and Pause answer 1 when they acted and 0
// when they did not, while SetPosition returns an HRESULT, where 0 is S_OK.
struct TransitionCase {
  const char* name;
  MediaState from;
  Op op;
  int32_t result;
  MediaState to;
};

void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

// SilentTransport already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class TransportTable : public SilentTransport,
                       public ::testing::WithParamInterface<TransitionCase> {};

// Brings a freshly loaded take into `state` using the transport's own calls. Loaded needs no step,
// since the build ends there, and Stopped can only be reached by playing first and then reporting
// the end.
void Reach(LoadedTake& take, MediaState state) {
  switch (state) {
    case Running:
      TransportPlay(take.session);
      break;
    case Paused:
      TransportPause(take.session);
      break;
    case Stopped:
      TransportPlay(take.session);
      take.Complete();
      break;
    default:
      break;
  }
  ASSERT_EQ(take.session.state, state);
}

TEST_P(TransportTable, MovesBetweenStates) {
  const TransitionCase& c = GetParam();
  LoadedTake take(OneSecondTake(), 100, 900);
  Reach(take, c.from);
  // No operation returns -99, so a case that ran none of them cannot pass by accident.
  int32_t result = -99;
  switch (c.op) {
    case Op::Play:
      result = TransportPlay(take.session);
      break;
    case Op::Pause:
      result = TransportPause(take.session);
      break;
    case Op::SetPosition:
      // The request counts from the window's start, so 50 means 150 ms into the file.
      result = TransportSetPosition(take.session, take.window, 50);
      break;
  }
  EXPECT_EQ(result, c.result);
  // The record's state as the export left it: a take that has already played
  // to its end reports its completion again at the next poll.
  EXPECT_EQ(take.session.state, c.to);
}

// Play while running and Pause while paused answer 0 and change nothing. A seek keeps the state,
// except from Stopped, where it leaves the session Paused.
INSTANTIATE_TEST_SUITE_P(
    States, TransportTable,
    ::testing::Values(TransitionCase{"PlayFromLoaded", Loaded, Op::Play, 1, Running},
                      TransitionCase{"PlayWhileRunning", Running, Op::Play, 0, Running},
                      TransitionCase{"PlayFromPaused", Paused, Op::Play, 1, Running},
                      TransitionCase{"PlayFromStopped", Stopped, Op::Play, 1, Running},
                      TransitionCase{"PauseFromLoaded", Loaded, Op::Pause, 1, Paused},
                      TransitionCase{"PauseWhilePaused", Paused, Op::Pause, 0, Paused},
                      TransitionCase{"PauseFromRunning", Running, Op::Pause, 1, Paused},
                      TransitionCase{"PauseFromStopped", Stopped, Op::Pause, 1, Paused},
                      TransitionCase{"SeekFromStopped", Stopped, Op::SetPosition, S_OK, Paused},
                      TransitionCase{"SeekWhilePaused", Paused, Op::SetPosition, S_OK, Paused},
                      TransitionCase{"SeekWhileRunning", Running, Op::SetPosition, S_OK, Running},
                      TransitionCase{"SeekFromLoaded", Loaded, Op::SetPosition, S_OK, Loaded}),
    [](const auto& info) { return std::string(info.param.name); });

// The window's bounds are times in the file, whereas request and expectation count from its start.
// For BeyondEnd, 200 + 900 = 1100 is cut to the end at 700, which reads back as 500.
struct ClampCase {
  const char* name;
  int32_t startMs, endMs, requestMs, expectMs;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class PositionClamp : public SilentTransport, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(PositionClamp, StaysInsideTheWindowAndStopsAtItsEnd) {
  const ClampCase& c = GetParam();
  LoadedTake take(OneSecondTake(), c.startMs, c.endMs);
  // Paused, so the position cannot move between setting it and reading it back.
  TransportPause(take.session);
  EXPECT_EQ(TransportSetPosition(take.session, take.window, c.requestMs), S_OK);
  EXPECT_EQ(TransportGetPosition(take.session, take.window), c.expectMs);
  int64_t stop = 0;
  take.session.mediaSeeking->GetStopPosition(&stop);
  // Holds for the inverted window too: its stop is 200 ms although the position sits at 700.
  EXPECT_EQ(stop, int64_t{c.endMs} * 10000);
}

// Int32Max needs the sum of start and request in more than 32 bits, since 200 + 2147483647 would
// overflow. For the inverted window, 700 + 100 = 800 is cut to the end at 200 and then raised to
// the start at 700, so the position reads 0.
INSTANTIATE_TEST_SUITE_P(Window, PositionClamp,
                         ::testing::Values(ClampCase{"Inside", 200, 700, 300, 300},
                                           ClampCase{"AtStart", 200, 700, 0, 0},
                                           ClampCase{"Negative", 200, 700, -50, 0},
                                           ClampCase{"BeyondEnd", 200, 700, 900, 500},
                                           ClampCase{"Int32Min", 200, 700, INT32_MIN, 0},
                                           ClampCase{"Int32Max", 200, 700, INT32_MAX, 500},
                                           ClampCase{"AtEnd", 0, 1000, 1000, 1000},
                                           // An inverted window: its start wins.
                                           ClampCase{"InvertedWindow", 700, 200, 100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The graph refuses a negative position: the set-position export hands back
// its code, SeekTo answers 0, and neither changes the state.
TEST_F(SilentTransport, AFailedSeekIsReportedAsItsCode) {
  // With the start at -100, a request for 0 becomes -100 ms in the file, which clamping to the
  // window lets through.
  LoadedTake take(OneSecondTake(), -100, 500);
  TransportPause(take.session);
  EXPECT_EQ(TransportSetPosition(take.session, take.window, 0), E_INVALIDARG);
  // SeekTo takes a time in the file, not one relative to the window.
  EXPECT_EQ(SeekTo(take.session, take.window, -100), 0);
  EXPECT_EQ(TransportGetState(take.session), Paused);
}

TEST_F(SilentTransport, DurationIsTheWindowWhateverTheFile) {
  LoadedTake take(OneSecondTake(), 100, 5000);
  // 5000 - 100 = 4900, although the file lasts only 1000 ms.
  EXPECT_EQ(TransportGetDuration(take.session, take.window), 4900);
}

TEST_F(SilentTransport, IdleSessionIsInertButTheImageNameIsCopied) {
  LoadedTake take(OneSecondTake(), 100, 900);
  // Only the state is changed; the graph stays fully built. The zeros below therefore come from
  // the check of the state and not from missing interfaces.
  take.session.state = Idle;
  take.window.imageReady = 1;
  CopyText(take.window.imageFileName, u"/tmp/x/asr_waveform.png");
  EXPECT_EQ(TransportPlay(take.session), 0);
  EXPECT_EQ(TransportPause(take.session), 0);
  // 0 is also S_OK, so this result alone does not show that the seek was ignored; the position
  // read from the graph further down does.
  EXPECT_EQ(TransportSetPosition(take.session, take.window, 300), 0);
  EXPECT_EQ(TransportGetPosition(take.session, take.window), 0);
  EXPECT_EQ(TransportGetDuration(take.session, take.window), 0);
  take.session.graphBuilder->NotifyEvent(EC_COMPLETE, 0, 0);
  EXPECT_EQ(TransportGetState(take.session), 0);
  // Nothing reached the graph: still stopped at 0, the event still queued.
  FilterState state;
  take.session.mediaControl->GetState(0, &state);
  EXPECT_EQ(state, FilterState::Stopped);
  int64_t position = -1;
  take.session.mediaSeeking->GetCurrentPosition(&position);
  EXPECT_EQ(position, 0);
  int32_t code = 0;
  intptr_t p1 = 0, p2 = 0;
  // The event is still there, so the state query on an idle session did not drain the queue.
  EXPECT_EQ(take.session.mediaEvent->GetEvent(&code, &p1, &p2, 0), S_OK);

  char16_t name[kMaxPath] = {};
  EXPECT_EQ(TransportGetImageFileName(take.window, name), 1);
  EXPECT_EQ(std::u16string(name), u"/tmp/x/asr_waveform.png");
  EXPECT_EQ(TransportGetImageFileName(take.window, nullptr), 0);
}

TEST_F(SilentTransport, AbortStopsTheDrainAndLeavesLaterEventsQueued) {
  LoadedTake take(OneSecondTake(), 0, 1000);
  TransportPlay(take.session);
  take.session.graphBuilder->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
  take.session.graphBuilder->NotifyEvent(EC_COMPLETE, S_OK, 0);
  // The first drain takes the abort event and ends there with 0, leaving the state alone. The
  // completion behind it stays queued until the second drain, which returns 1 and sets Stopped.
  EXPECT_EQ(DrainEvents(take.session), 0);
  EXPECT_EQ(take.session.state, Running);
  EXPECT_EQ(DrainEvents(take.session), 1);
  EXPECT_EQ(take.session.state, Stopped);
}

TEST_F(SilentTransport, NotifyWindowGetsGraphEventsWithTheSession) {
  struct Target : NotifyTarget {
    void PostMessage(uint32_t message, uintptr_t, intptr_t lParam) override {
      lastMessage = message;
      lastData = lParam;
    }
    uint32_t lastMessage = 0;
    intptr_t lastData = 0;
  } target;
  MediaSession session;
  // Has to be set before the build, which is where the graph learns whom to notify.
  session.notifyWindow = &target;
  CopyText(session.fileName, OneSecondTake().c_str());
  ASSERT_EQ(BuildPlaybackGraph(&session), 1);
  session.graphBuilder->NotifyEvent(EC_COMPLETE, 0, 0);
  // The number is written out so that a change to the message constant shows up here.
  EXPECT_EQ(target.lastMessage, 0x402u);
  // The graph passes the session's address as instance data, so a session must stay where it is in
  // memory once its graph is built.
  EXPECT_EQ(target.lastData, reinterpret_cast<intptr_t>(&session));
  CloseSession(session);
  session.notifyWindow = nullptr;
}

TEST_F(SilentTransport, FailedBuildLeavesTheSessionIdle) {
  MediaSession session;
  EXPECT_EQ(BuildPlaybackGraph(nullptr), 0);
  // No test writes this file, so the build fails on opening it.
  CopyText(session.fileName, FromUtf8(fixtures::Directory() + "absent.asf").c_str());
  EXPECT_EQ(BuildPlaybackGraph(&session), 0);
  EXPECT_EQ(session.state, Idle);
  EXPECT_EQ(TransportPlay(session), 0);
  // Closing after a failed build has to work as well, since a host may do so without looking at
  // the result.
  CloseSession(session);
}

TEST_F(SilentTransport, NoAudioOutputStillLoadsASeekableSession) {
  LoadedTake take(OneSecondTake(), 0, 1000);
  // With no server to reach, the build falls back to a null renderer and keeps it in the session,
  // which is how the tests tell the two outputs apart.
  EXPECT_NE(take.session.nullRenderer, nullptr);
  EXPECT_EQ(take.session.state, Loaded);
  EXPECT_EQ(TransportSetPosition(take.session, take.window, 400), S_OK);
  EXPECT_EQ(TransportGetPosition(take.session, take.window), 400);
}

TEST_F(SilentTransport, MoreThanEightChannelsGetEightBuffersAndPlay) {
  LoadedTake take(fixtures::WriteAsf("ten.asf", 8000, 10, 200), 0, 200);
  for (int k = 0; k < kMaxChannels; ++k) ASSERT_NE(take.session.channelBuffers[k], nullptr);
  // Channel k of the tone is not silent: the decode reached every buffer.
  EXPECT_NE(take.session.channelBuffers[7][10], 0);
  TransportPlay(take.session);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // The query itself moves the state on by draining events; a loop that only read `session.state`
  // would never see Stopped.
  while (TransportGetState(take.session) != Stopped && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(take.session.state, Stopped);
}

// End of playback as a host sees it: polling the state export, with the
// position advancing, through either renderer.
enum class Output { Null, Pulse };
void PrintTo(Output o, std::ostream* os) {
  *os << (o == Output::Null ? "null renderer" : "PulseAudio");
}

class EndOfPlayback : public ::testing::TestWithParam<Output> {};

TEST_P(EndOfPlayback, StateTurnsStoppedOnceTheWindowHasBeenHeard) {
  // Optional, so that it can be set up for the null case only and still outlive the take declared
  // below it.
  std::optional<fixtures::NoSoundServer> noServer;
  if (GetParam() == Output::Null) {
    noServer.emplace();
  } else if (!fixtures::SoundServerReachable()) {
    GTEST_SKIP() << "no sound server (run under scripts/with-pulse)";
  }
  LoadedTake take(OneSecondTake(), 300, 700);
  // Guards against a silent fallback, where the PulseAudio case would pass without using the sound
  // server.
  EXPECT_EQ(take.session.nullRenderer != nullptr, GetParam() == Output::Null);
  // The build knows nothing of the window, so this seek is what applies it: start at 300 ms, stop
  // at 700.
  ASSERT_EQ(SeekTo(take.session, take.window, 300), 1);
  const auto start = Clock::now();
  ASSERT_EQ(TransportPlay(take.session), 1);
  int32_t last = TransportGetPosition(take.session, take.window);
  bool advanced = false;
  while (TransportGetState(take.session) == Running &&
         Clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int32_t now = TransportGetPosition(take.session, take.window);
    // Equal values are allowed, as two polls may read the same position; going backwards is not.
    EXPECT_GE(now, last);
    advanced = advanced || now > last;
    last = now;
  }
  EXPECT_TRUE(advanced);
  EXPECT_EQ(take.session.state, Stopped);
  // The window lasts 400 ms; the bound leaves 100 ms for timing tolerance.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  // The end at 700 ms minus the start at 300, since positions are reported relative to the window.
  EXPECT_EQ(TransportGetPosition(take.session, take.window), 400);
  // Stopped is kept: the graph is neither stopped nor rewound at the end.
  EXPECT_EQ(TransportGetState(take.session), Stopped);
  // Playing again from the end has nothing left to play: it completes at
  // once rather than reporting Running for ever.
  ASSERT_EQ(TransportPlay(take.session), 1);
  const auto replay = Clock::now();
  // Running may still be seen for a moment after Play, so completion gets up to 2 s.
  while (TransportGetState(take.session) == Running &&
         Clock::now() - replay < std::chrono::seconds(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(take.session.state, Stopped);
  EXPECT_EQ(TransportGetPosition(take.session, take.window), 400);
}

INSTANTIATE_TEST_SUITE_P(Renderers, EndOfPlayback, ::testing::Values(Output::Null, Output::Pulse),
                         [](const auto& info) {
                           return info.param == Output::Null ? "NullRenderer" : "PulseAudio";
                         });

// The sound server goes away while a take plays: the device-lost event ends
// playback within a moment, nothing hangs, and the next play runs on what is
// left (here the null backend's clock) to its end.
TEST(DeviceLoss, EndsPlaybackAndTheNextPlayRunsOnWhatIsLeft) {
  // Reaching the shared daemon only shows that PulseAudio works on this machine; the take plays on
  // a daemon of its own, which can be killed without disturbing other tests.
  if (!fixtures::SoundServerReachable()) {
    GTEST_SKIP() << "no sound server (run under scripts/with-pulse)";
  }
  // Its constructor points PULSE_SERVER at the new daemon, so it has to exist before any renderer
  // is created.
  test_support::OwnSoundServer server;
  std::shared_ptr<BaseFilter> probe;
  // Starting the daemon reports no error, so creating a renderer is the test of whether it runs.
  if (FAILED(CreateAudioRenderer(&probe))) GTEST_SKIP() << "own PulseAudio daemon did not start";
  probe.reset();
  LoadedTake take(OneSecondTake(), 0, 1000);
  // If the build had fallen back to the null renderer, killing the server would have no effect and
  // the test would prove nothing.
  ASSERT_EQ(take.session.nullRenderer, nullptr);
  ASSERT_EQ(TransportPlay(take.session), 1);
  // Lets playback get under way, while leaving most of the second unplayed when the server goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.Kill();
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (TransportGetState(take.session) == Running && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TransportGetState(take.session), Stopped);

  ASSERT_EQ(TransportPlay(take.session), 1);
  EXPECT_EQ(TransportGetState(take.session), Running);
  // At most one second of audio is left, so 3 s is ample unless the replay hangs.
  deadline = Clock::now() + std::chrono::seconds(3);
  while (TransportGetState(take.session) == Running && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TransportGetState(take.session), Stopped);
  // The replay has to reach the end of the window, not stop again where the device was lost.
  EXPECT_EQ(TransportGetPosition(take.session, take.window), 1000);
}

}  // namespace
