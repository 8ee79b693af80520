// Session graph creation and teardown, and the channel buffers.
#include "mediacore/session/session_ops.h"

#include <gtest/gtest.h>

#include "mediacore/platform/graph/graph.h"
#include "mediacore/platform/graph/renderers.h"

namespace {

using namespace mediacore;

// Checks that a session's graph is created as one connected whole, that CloseSession clears a
// session from whatever stage its build reached, and that the channel buffers are sized, zeroed,
// replaced and freed. AllocateChannelBuffers works from the session's sample rate and channel
// count, so the cases set both first. This helper is true when the listed references are null; a
// reference added to MediaSession has to be added here too, or the teardown cases will not notice
// that it stays set.
bool AllReferencesCleared(const MediaSession& s) {
  return !s.mediaControl && !s.mediaEvent && !s.graphBuilder && !s.mediaSeeking &&
         !s.streamConfig && !s.bufferNegotiation && !s.captureBuilder && !s.captureFilter &&
         !s.grabberFilter && !s.nullRenderer && !s.sampleGrabber;
}

TEST(SessionOps, CreateGraphFillsTheInterfacesOfOneGraph) {
  MediaSession session;
  ASSERT_EQ(CreateGraph(session), S_OK);
  EXPECT_NE(session.graphBuilder, nullptr);
  EXPECT_NE(session.captureBuilder, nullptr);
  EXPECT_NE(session.mediaControl, nullptr);
  EXPECT_NE(session.mediaEvent, nullptr);
  EXPECT_NE(session.mediaSeeking, nullptr);
  // All facets steer the same graph: an event posted to the graph is the
  // one the event facet hands out.
  session.graphBuilder->NotifyEvent(EC_COMPLETE, 7, 8);
  int32_t code = 0;
  intptr_t p1 = 0, p2 = 0;
  ASSERT_EQ(session.mediaEvent->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(p1, 7);
  CloseSession(session);
}

// How far a build got before it stopped.
enum class Partial { Nothing, GraphOnly, GraphAndControl, EverythingWithBuffers };

// Indexed by the value of Partial, so the order must match the enumerators. The entries also
// become test names and may therefore hold only letters, digits and underscores.
const char* const kPartialNames[] = {"Nothing", "GraphOnly", "GraphAndControl",
                                     "EverythingWithBuffers"};
void PrintTo(Partial p, std::ostream* os) { *os << kPartialNames[static_cast<int>(p)]; }

class CloseSessionTest : public ::testing::TestWithParam<Partial> {};

TEST_P(CloseSessionTest, ReleasesWhatIsSetAndLeavesEverythingNull) {
  MediaSession session;
  // Set by hand so that the later check for Idle proves CloseSession writes the state, even when
  // nothing was built.
  session.state = Loaded;
  // Weak pointers watch the objects without keeping them alive. One that was never assigned counts
  // as expired, so the checks at the end also hold for the smaller builds.
  std::weak_ptr<GraphBuilder> graph;
  std::weak_ptr<BaseFilter> renderer;
  if (GetParam() != Partial::Nothing) {
    ASSERT_EQ(CreateFilterGraph(&session.graphBuilder), S_OK);
    graph = session.graphBuilder;
  }
  if (GetParam() == Partial::GraphAndControl)
    session.graphBuilder->QueryInterface(&session.mediaControl);
  if (GetParam() == Partial::EverythingWithBuffers) {
    // The bare graph made above is dropped so that CreateGraph starts from an empty session;
    // `graph` is then pointed at the new one.
    session.graphBuilder.reset();
    ASSERT_EQ(CreateGraph(session), S_OK);
    graph = session.graphBuilder;
    session.nullRenderer = CreateNullRenderer();
    renderer = session.nullRenderer;
    // Session and graph now both own the renderer, so it expires only if CloseSession lets go of
    // both.
    session.graphBuilder->AddFilter(session.nullRenderer, u"Null Renderer");
    session.sampleRate = 16000;
    session.channels = 2;
    ASSERT_EQ(AllocateChannelBuffers(session, 100), S_OK);
  }
  CloseSession(session);
  EXPECT_EQ(session.state, Idle);
  EXPECT_TRUE(AllReferencesCleared(session));
  EXPECT_TRUE(graph.expired());
  EXPECT_TRUE(renderer.expired());
  for (auto* buffer : session.channelBuffers) EXPECT_EQ(buffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Builds, CloseSessionTest,
                         ::testing::Values(Partial::Nothing, Partial::GraphOnly,
                                           Partial::GraphAndControl,
                                           Partial::EverythingWithBuffers),
                         [](const auto& info) {
                           return std::string(kPartialNames[static_cast<int>(info.param)]);
                         });

struct CountCase {
  uint32_t ms, rate, samples;
};

// Single precision decides: 251 ms at 16 kHz is 4015 samples, not 4016.
TEST(SessionOps, SampleCountIsComputedInSinglePrecision) {
  // Exact arithmetic gives 432 samples for 9 ms at 48 kHz and 23373 for 530 ms at 44.1 kHz; the
  // single-precision result falls just short and loses its fraction, hence one less. A tenth of a
  // sample, 1 ms at 100 Hz, becomes 0. The last case would need 40000000000 samples, more than 32
  // bits hold, and is capped at UINT32_MAX.
  const CountCase cases[] = {{20, 16000, 320},
                             {251, 16000, 4015},
                             {9, 48000, 431},
                             {530, 44100, 23372},
                             {1, 100, 0},
                             {0, 16000, 0},
                             {10000, 4'000'000'000u, UINT32_MAX}};
  for (const CountCase& c : cases)
    EXPECT_EQ(SampleCount(c.ms, c.rate), c.samples) << c.ms << " ms at " << c.rate << " Hz";
}

TEST(SessionOps, BuffersForTheFirstEightChannelsOnlyZeroFilled) {
  MediaSession session;
  session.sampleRate = 16000;
  session.channels = 10;
  ASSERT_EQ(AllocateChannelBuffers(session, 250), S_OK);
  const uint32_t samples = SampleCount(250, 16000);
  for (int k = 0; k < kMaxChannels; ++k) {
    ASSERT_NE(session.channelBuffers[k], nullptr);
    for (uint32_t i = 0; i < samples; ++i) ASSERT_EQ(session.channelBuffers[k][i], 0);
  }
  // Freeing must also null the pointers, so that a later free or CloseSession does not release
  // them twice.
  FreeChannelBuffers(session);
  for (auto* buffer : session.channelBuffers) EXPECT_EQ(buffer, nullptr);
}

TEST(SessionOps, ReallocatingOrShrinkingChannelsLeaksNothing) {
  // Runs under the leak checker of the sanitizer build.
  MediaSession session;
  session.sampleRate = 8000;
  session.channels = 8;
  ASSERT_EQ(AllocateChannelBuffers(session, 100), S_OK);
  // The second allocation has to release the first set of eight buffers before it overwrites the
  // pointers.
  ASSERT_EQ(AllocateChannelBuffers(session, 200), S_OK);
  // The count shrinks while eight buffers exist, so freeing must go by the pointers and not by
  // `channels`; otherwise seven would stay behind.
  session.channels = 1;
  FreeChannelBuffers(session);
  for (auto* buffer : session.channelBuffers) EXPECT_EQ(buffer, nullptr);
}

TEST(SessionOps, ZeroDurationGivesEmptyButFreeableBuffers) {
  MediaSession session;
  session.sampleRate = 16000;
  session.channels = 1;
  // Zero samples is a valid request and not an error, and whatever it stores must still pass
  // through CloseSession.
  EXPECT_EQ(AllocateChannelBuffers(session, 0), S_OK);
  CloseSession(session);
  EXPECT_EQ(session.channelBuffers[0], nullptr);
}

}  // namespace
