// The filter graph on real files: the null renderer's real-time clock, the
// PulseAudio renderer on the test daemon's null sink, seeking, events.
#include "mediacore/platform/graph/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fixtures.h"
#include "mediacore/platform/graph/renderers.h"

namespace {

using namespace mediacore;
using Clock = std::chrono::steady_clock;

// Plays generated WAV and ASF files through the filter graph and checks its clock, seeking,
// completion events, error codes and lifetime. The struct takes the control, event and seeking
// facets from one builder, so a command given to one shows its effect in the others. Playback
// cases render a file, may set positions, run, and then wait for the completion event. The
// parameterised ones do this once with a null renderer added beforehand and once with the
// PulseAudio output that RenderFile finds itself. Positions and durations count 100-ns units, so
// milliseconds are multiplied by 10000.
struct Graph {
  std::shared_ptr<GraphBuilder> builder;
  std::shared_ptr<MediaControl> control;
  std::shared_ptr<MediaEvent> events;
  std::shared_ptr<MediaSeeking> seeking;

  Graph() {
    EXPECT_EQ(CreateFilterGraph(&builder), S_OK);
    builder->QueryInterface(&control);
    builder->QueryInterface(&events);
    builder->QueryInterface(&seeking);
  }
  int64_t Position() {
    int64_t position = -1;
    EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    return position;
  }
  // Whether the position passes `at` (100-ns units) within `limitMs`.
  bool PositionPasses(int64_t at, int limitMs) {
    // The steady clock is immune to changes of the system time, so the limit measures real
    // waiting.
    const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
    // The position is read before the limit is tested, so one already past `at` succeeds even with
    // a limit of 0. Equality does not count as passed.
    while (Position() <= at) {
      if (Clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

// Takes the place of a window and records what the graph posts; the second argument is dropped.
// The fields are atomic so that a post may come from another thread, and `count` is raised last,
// so whoever sees the new count also sees the message and data that belong to it.
class CountingTarget : public NotifyTarget {
 public:
  void PostMessage(uint32_t message, uintptr_t, intptr_t lParam) override {
    lastMessage = message;
    lastData = lParam;
    ++count;
  }
  std::atomic<uint32_t> lastMessage{0};
  std::atomic<intptr_t> lastData{0};
  std::atomic<int> count{0};
};

// Which renderer a case plays through.
enum class Output { Null, Pulse };
// googletest finds this overload by argument-dependent lookup, so a failure names the renderer
// instead of showing a raw enum value.
void PrintTo(Output o, std::ostream* os) {
  *os << (o == Output::Null ? "null renderer" : "PulseAudio");
}

class PlaybackTest : public ::testing::TestWithParam<Output> {
 protected:
  void SetUp() override {
    // Null cases never ask for the server, because the first operand already decides. For the
    // others the call also directs PULSE_SERVER to the private daemon, so it has to come before
    // anything is rendered. A skip in SetUp keeps the test body from running.
    if (GetParam() == Output::Pulse && !fixtures::SoundServerReachable()) {
      GTEST_SKIP() << "no sound server (run under scripts/with-pulse)";
    }
  }
  // Renders `path` through the case's renderer.
  void Render(Graph& graph, const std::u16string& path) {
    // The renderer has to be in the graph before RenderFile, which then connects to it instead of
    // looking for an audio device.
    if (GetParam() == Output::Null) {
      ASSERT_EQ(graph.builder->AddFilter(CreateNullRenderer(), u"Null Renderer"), S_OK);
    }
    // A fatal failure here only leaves Render; a caller that must not go on has to ask
    // HasFatalFailure itself.
    ASSERT_EQ(graph.builder->RenderFile(path.c_str(), nullptr), S_OK);
  }
};

TEST_P(PlaybackTest, PlaysToTheEndInRealTime) {
  Graph graph;
  Render(graph, fixtures::WriteWav("tone400.wav", 16000, 1, 400));
  int64_t duration = 0;
  ASSERT_EQ(graph.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 400 * 10000);

  const auto start = Clock::now();
  HRESULT hr = graph.control->Run();
  // S_FALSE is a success code as well: the change of state is still under way. GetState below then
  // waits up to 3 s for it to finish.
  ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
  FilterState state;
  EXPECT_EQ(graph.control->GetState(3000, &state), S_OK);
  EXPECT_EQ(state, FilterState::Running);

  // Heard in real time: under way (by position: a busy machine may start it
  // late), and never ahead of the wall clock.
  EXPECT_TRUE(graph.PositionPasses(50 * 10000, 3000));
  const int64_t middle = graph.Position();
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  // Microseconds times 10 give 100-ns units: 60 ms is 60000 us, or 600000 units. The clock is read
  // after the position and `start` was taken before Run, so delays in the test only enlarge the
  // right-hand side and cannot cause a false failure.
  EXPECT_LE(middle, elapsed.count() * 10);

  int32_t code = 0;
  ASSERT_EQ(graph.events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // The end is reached when the audio has been heard, not when it was handed over.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(350));
  // Exactly the duration: the position must not run on with the clock past the end of the file.
  EXPECT_EQ(graph.Position(), 400 * 10000);

  intptr_t p1 = 0, p2 = 0;
  // WaitForCompletion leaves the completion event in the queue, so GetEvent still finds it. The
  // second GetEvent, with no timeout, meets an empty queue and answers E_ABORT, which shows the
  // end was reported once.
  ASSERT_EQ(graph.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(graph.events->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_EQ(graph.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}

TEST_P(PlaybackTest, PausedPositionHoldsAndSeekPlaysUpToTheStop) {
  Graph graph;
  Render(graph, fixtures::WriteWav("tone1000.wav", 16000, 1, 1000));
  // Only 150 ms of the 1000 ms file are to be heard, from 600 to 750 ms.
  int64_t current = 600 * 10000;
  int64_t stop = 750 * 10000;
  ASSERT_EQ(graph.seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                        AM_SEEKING_AbsolutePositioning),
            S_OK);
  HRESULT hr = graph.control->Pause();
  ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
  FilterState state;
  EXPECT_EQ(graph.control->GetState(3000, &state), S_OK);
  EXPECT_EQ(state, FilterState::Paused);
  // Had the clock kept running while paused, the position would be about 1000000 units further on
  // after this sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(graph.Position(), current);

  graph.control->Run();
  int32_t code = 0;
  ASSERT_EQ(graph.events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // The stop position of 7500000 ends the stream, not the file's own end at 10000000.
  EXPECT_EQ(graph.Position(), stop);
}

TEST_P(PlaybackTest, MoreThanEightChannelsPlay) {
  Graph graph;
  Render(graph, fixtures::WriteWav("ten.wav", 8000, 10, 150));
  graph.control->Run();
  int32_t code = 0;
  ASSERT_EQ(graph.events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

TEST_P(PlaybackTest, StopInTheMiddleEndsStreamingAndKeepsThePosition) {
  Graph graph;
  Render(graph, fixtures::WriteWav("tone2000.wav", 16000, 2, 2000));
  graph.control->Run();
  // Streaming must be under way before Stop, otherwise a position of 0 could not be told from a
  // rewind.
  EXPECT_TRUE(graph.PositionPasses(100 * 10000, 3000));
  EXPECT_EQ(graph.control->Stop(), S_OK);
  const int64_t kept = graph.Position();
  EXPECT_GT(kept, 0);
  // Below the full 2000 ms, so Stop really cut the stream short instead of letting it play out.
  EXPECT_LT(kept, 2000 * 10000);
  int32_t code = 0;
  // A stopped graph will never complete, so even an infinite wait has to be refused at once; if it
  // waited, the test would hang here.
  EXPECT_EQ(graph.events->WaitForCompletion(kInfinite, &code), VFW_E_WRONG_STATE);
}

// Whatever the file's rate, it is heard at the pace of the wall clock: the
// end comes about one length after Run and the position never stands still
// for long on the way. A stream that waits behind audio already queued in the
// sound server (as on a null sink left idle, rendering seconds ahead) shows
// here as a stall.
TEST_P(PlaybackTest, KeepsPaceWithTheWallClockAtEveryRate) {
  using std::chrono::milliseconds;
  constexpr uint32_t kLengthMs = 700;
  for (uint32_t rate : {16000u, 22050u, 44100u}) {
    SCOPED_TRACE(rate);
    Graph graph;
    Render(graph, fixtures::WriteAsf("pace" + std::to_string(rate) + ".asf", rate, 1, kLengthMs));
    // Render's assertions return only from Render, so without this check the loop would go on with
    // a graph that has no file.
    if (HasFatalFailure()) return;
    const auto start = Clock::now();
    HRESULT hr = graph.control->Run();
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE);

    // Counting from `start` makes a slow beginning part of the longest standstill.
    auto moved = start;
    Clock::duration longestStill{};
    int64_t last = graph.Position();
    int32_t code = 0;
    // The 10 ms wait doubles as the polling interval, with E_ABORT meaning that nothing has
    // completed yet. If the 5 s run out first, `hr` is still E_ABORT and the assertion after the
    // loop fails.
    while ((hr = graph.events->WaitForCompletion(10, &code)) == E_ABORT &&
           Clock::now() - start < std::chrono::seconds(5)) {
      const int64_t now = graph.Position();
      // `moved` stays where it was while the position repeats, so a standstill adds up over
      // several polls.
      if (now == last) continue;
      longestStill = std::max(longestStill, Clock::now() - moved);
      moved = Clock::now();
      last = now;
    }
    const auto end = Clock::now();
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The stretch from the last movement to the completion event ends outside the loop, so it is
    // added here.
    longestStill = std::max(longestStill, end - moved);
    // Waiting behind queued audio costs the 2 s a null sink renders ahead;
    // the bounds stay below that and above what scheduling on two busy cores
    // adds (a few hundred ms).
    EXPECT_GE(end - start, milliseconds(kLengthMs - 100));
    // A stream held up by 2 s would need about 2700 ms; the limit is 2100 ms.
    EXPECT_LE(end - start, milliseconds(kLengthMs + 1400));
    EXPECT_LE(longestStill, milliseconds(1200));
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, PlaybackTest, ::testing::Values(Output::Null, Output::Pulse),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // PrintTo text with its space cannot serve here.
                           return info.param == Output::Null ? "NullRenderer" : "PulseAudio";
                         });

TEST(Graph, WithoutSoundServerRenderFileAsksForANullRenderer) {
  // Declared before the graph, so the setting is in force during rendering and is undone only
  // after the graph is gone.
  fixtures::NoSoundServer none;
  Graph graph;
  auto path = fixtures::WriteWav("short.wav", 16000, 1, 100);
  EXPECT_EQ(graph.builder->RenderFile(path.c_str(), nullptr), VFW_E_NO_AUDIO_HARDWARE);
  // The failed call must leave no filter behind, or the second attempt would start from a
  // half-built graph.
  EXPECT_TRUE(graph.builder->Filters().empty());
  ASSERT_EQ(graph.builder->AddFilter(CreateNullRenderer(), u"Null Renderer"), S_OK);
  EXPECT_EQ(graph.builder->RenderFile(path.c_str(), nullptr), S_OK);
  EXPECT_EQ(graph.builder->Filters().size(), 2u);
}

TEST(Graph, RenderFileRefusesWhatItCannotPlay) {
  Graph graph;
  ASSERT_EQ(graph.builder->AddFilter(CreateNullRenderer(), u"Null Renderer"), S_OK);
  const std::string dir = fixtures::Directory();
  std::u16string missing = FromUtf8(dir + "missing.asf");
  std::u16string garbage = FromUtf8(dir + "garbage.wav");
  FILE* f = std::fopen((dir + "garbage.wav").c_str(), "wb");
  // The RIFF and WAVE tags are in place but no valid chunk follows, so checking the tags alone
  // would wrongly accept the file.
  std::fputs("RIFF....WAVEjunk", f);
  std::fclose(f);
  EXPECT_TRUE(FAILED(graph.builder->RenderFile(missing.c_str(), nullptr)));
  EXPECT_TRUE(FAILED(graph.builder->RenderFile(garbage.c_str(), nullptr)));
  EXPECT_EQ(graph.builder->RenderFile(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(graph.builder->Filters().size(), 1u);
}

TEST(Graph, AsfFilePlaysThroughTheNullRenderer) {
  Graph graph;
  ASSERT_EQ(graph.builder->AddFilter(CreateNullRenderer(), u"Null Renderer"), S_OK);
  // The temporary path lives until the end of this full expression, which keeps the c_str pointer
  // valid during the call.
  ASSERT_EQ(
      graph.builder->RenderFile(fixtures::WriteAsf("take.asf", 16000, 1, 120).c_str(), nullptr),
      S_OK);
  int64_t duration = 0;
  ASSERT_EQ(graph.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 120 * 10000);
  graph.control->Run();
  int32_t code = 0;
  EXPECT_EQ(graph.events->WaitForCompletion(5000, &code), S_OK);
}

TEST(Graph, EventsReachTheNotifyTargetWithItsInstanceData) {
  Graph graph;
  CountingTarget target;
  ASSERT_EQ(graph.events->SetNotifyWindow(&target, WM_GRAPHNOTIFY, 1234), S_OK);
  graph.builder->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
  // The target is told before NotifyEvent returns, so no waiting is needed here.
  EXPECT_EQ(target.count, 1);
  EXPECT_EQ(target.lastMessage, WM_GRAPHNOTIFY);
  EXPECT_EQ(target.lastData, 1234);
  int32_t code = 0;
  EXPECT_EQ(graph.events->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  // `target` is destroyed before `graph`, being declared later, so the graph has to let go of the
  // raw pointer first.
  graph.events->SetNotifyWindow(nullptr, WM_GRAPHNOTIFY, 0);
  graph.builder->NotifyEvent(EC_DEVICE_LOST, 0, 0);
  EXPECT_EQ(target.count, 1);
}

TEST(Graph, FacetsKeepTheGraphAliveAndReleaseItsFilters) {
  std::weak_ptr<BaseFilter> renderer;
  std::shared_ptr<MediaControl> control;
  {
    Graph graph;
    auto filter = CreateNullRenderer();
    renderer = filter;
    graph.builder->AddFilter(filter, u"Null Renderer");
    control = graph.control;
  }
  // `control` is the one strong reference left outside the graph, so the renderer lives only
  // because the facet keeps the whole graph.
  EXPECT_FALSE(renderer.expired());
  EXPECT_EQ(control->Stop(), S_OK);
  control.reset();
  // A cycle of shared pointers between graph, facets and filters would keep the renderer alive
  // here.
  EXPECT_TRUE(renderer.expired());
}

TEST(Graph, ArgumentsAndOrderAreChecked) {
  Graph graph;
  int64_t negative = -1;
  EXPECT_EQ(graph.seeking->SetPositions(&negative, AM_SEEKING_AbsolutePositioning, nullptr, 0),
            E_INVALIDARG);
  EXPECT_EQ(graph.seeking->GetCurrentPosition(nullptr), E_POINTER);
  EXPECT_EQ(graph.builder->AddFilter(nullptr, u"x"), E_POINTER);
  int32_t code = 0;
  intptr_t p1 = 0, p2 = 0;
  EXPECT_EQ(graph.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(graph.events->WaitForCompletion(kInfinite, &code), VFW_E_WRONG_STATE);
  // An empty graph runs, pauses and stops without anything to do.
  EXPECT_EQ(graph.control->Run(), S_OK);
  EXPECT_EQ(graph.control->Stop(), S_OK);
  auto filter = CreateNullRenderer();
  ASSERT_EQ(graph.builder->AddFilter(filter, u"a"), S_OK);
  Graph other;
  // A filter belongs to one graph at a time; the second graph must refuse it while the first holds
  // it.
  EXPECT_EQ(other.builder->AddFilter(filter, u"b"), VFW_E_WRONG_STATE);
}

}  // namespace
