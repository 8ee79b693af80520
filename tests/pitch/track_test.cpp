#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "mediacore/pitch/tracker.h"
#include "plot_settings.h"
#include "signals.h"
#include "tests/test_names.h"

namespace mediacore::pitch {
namespace {

using pitch_test::plotParams;

struct JumpCase {
  int lag;
  int previousLag;
  float cost;
};

class VoicedTransition : public testing::TestWithParam<JumpCase> {};

TEST_P(VoicedTransition, CostsTheLogRatioOrAnOctaveJump) {
  const JumpCase jc = GetParam();
  const TrackConstants c = deriveConstants(16000.0, plotParams());
  EXPECT_NEAR(voicedTransitionCost(c, 0.35f, jc.lag, jc.previousLag), jc.cost, 1e-5f)
      << jc.lag << " after " << jc.previousLag;
}

// Weight 0.02 / 0.01 s = 2 per unit of log ratio; an exact octave costs 2 x 0.35.
INSTANTIATE_TEST_SUITE_P(Cases, VoicedTransition,
                         testing::Values(JumpCase{80, 80, 0.0f}, JumpCase{100, 50, 0.7f},
                                         JumpCase{50, 100, 0.7f},
                                         JumpCase{88, 80, 2.0f * 0.0953102f},
                                         JumpCase{210, 100, 2.0f * (0.35f + 0.0487902f)},
                                         JumpCase{160, 100, 2.0f * 0.4700036f}),
                         [](const auto& info) {
                           return "Lag" + test_names::Number(info.param.lag) + "From" +
                                  test_names::Number(info.param.previousLag);
                         });

// A run of one node holding the given candidates.
NodeRun nodeWith(const std::vector<int16_t>& lags, const std::vector<float>& pathCosts,
                 const std::vector<float>& localCosts) {
  NodeRun run = newNodeRun(1, 10, 20);
  FrameNode& node = run.front();
  node.candidates.count = static_cast<int16_t>(lags.size());
  for (size_t k = 0; k < lags.size(); ++k) {
    node.candidates.lags[k] = lags[k];
    node.candidates.pathCosts[k] = pathCosts[k];
    node.candidates.localCosts[k] = localCosts[k];
  }
  return run;
}

TEST(ExtendPaths, TiesKeepTheLowestPredecessorAndTransitionsFollowVoicing) {
  TrackerState state;
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(state, 16000.0, plotParams(), sizes));
  // Two voiced predecessors at the same lag and path cost, one unvoiced.
  NodeRun previous = nodeWith({100, 100, -1}, {1.0f, 1.0f, 5.0f}, {0, 0, 0});
  NodeRun current = nodeWith({100, -1}, {0, 0}, {0.25f, 0.5f});
  FrameNode& node = current.front();
  const float stability = 0.4f;
  const float growth = 2.0f;
  extendPaths(state, node, previous.front(), false, stability, growth);
  EXPECT_EQ(node.candidates.backLinks[0], 0);
  EXPECT_FLOAT_EQ(node.candidates.pathCosts[0], 1.0f + 0.25f);
  // Voiced to unvoiced: 0.005 + 0.5 S + 0.5 R = 1.205 from a path of 1.0,
  // against 0 from the unvoiced path of 5.0.
  EXPECT_EQ(node.candidates.backLinks[1], 0);
  EXPECT_FLOAT_EQ(node.candidates.pathCosts[1], 1.0f + 1.205f + 0.5f);

  // Onset: from the unvoiced predecessor the cost is 0.005 + 0.5 S + 0.5 / R.
  NodeRun unvoiced = nodeWith({-1}, {0.0f}, {0});
  extendPaths(state, node, unvoiced.front(), false, stability, growth);
  EXPECT_FLOAT_EQ(node.candidates.pathCosts[0], 0.005f + 0.2f + 0.25f + 0.25f);
  EXPECT_FLOAT_EQ(node.candidates.pathCosts[1], 0.5f);

  // The very first frame of a signal starts its paths at the local costs.
  extendPaths(state, node, previous.front(), true, stability, growth);
  EXPECT_FLOAT_EQ(node.candidates.pathCosts[0], 0.25f);
  EXPECT_EQ(node.candidates.backLinks[1], 0);
  releaseTracker(state);
}

TEST(ExtendPaths, AnEqualTotalThroughALowerIndexWinsWhateverThePathCosts) {
  TrackerState state;
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(state, 16000.0, plotParams(), sizes));
  // Predecessor 1 (an octave away, cheaper path) and predecessor 0 (same lag,
  // dearer path) reach the voiced candidate with the same total.
  const float octave = voicedTransitionCost(state.constants, 0.35f, 100, 200);
  const float total = octave + 0.75f;
  NodeRun previous = nodeWith({100, 200, 150, -1}, {total, 0.75f, 9.0f, 9.0f}, {0, 0, 0, 0});
  NodeRun current = nodeWith({100}, {0}, {0.125f});
  FrameNode& node = current.front();
  extendPaths(state, node, previous.front(), false, 0.4f, 2.0f);
  EXPECT_EQ(node.candidates.backLinks[0], 0);
  EXPECT_EQ(node.candidates.pathCosts[0], total + 0.125f);
  // A strictly cheaper total through a dearer path still wins.
  NodeRun cheaper = nodeWith({100, 200, -1}, {0.5f, 0.25f, 9.0f}, {0, 0, 0});
  extendPaths(state, node, cheaper.front(), false, 0.4f, 2.0f);
  EXPECT_EQ(node.candidates.backLinks[0], 0);
  EXPECT_FLOAT_EQ(node.candidates.pathCosts[0], 0.5f + 0.125f);
  releaseTracker(state);
}

// The plain search: every predecessor in index order, strictly smaller wins.
void plainExtend(const TrackerState& state, FrameNode& node, const FrameNode& previous,
                 float stability, float growth) {
  CandidateSet& set = node.candidates;
  const CandidateSet& before = previous.candidates;
  const TrackConstants& c = state.constants;
  for (int k = 0; k < set.count; ++k) {
    float cheapest = 3.4028235e37f;
    int link = 0;
    for (int j = 0; j < before.count; ++j) {
      const int lag = set.lags[k], was = before.lags[j];
      float cost = 0.0f;
      if (lag > 0 && was > 0) {
        cost = voicedTransitionCost(c, 0.35f, lag, was);
      } else if (lag > 0) {
        cost = 0.005f + 0.5f * stability + 0.5f / growth;
      } else if (was > 0) {
        cost = 0.005f + 0.5f * stability + 0.5f * growth;
      }
      const float total = cost + before.pathCosts[j];
      if (total < cheapest) {
        cheapest = total;
        link = j;
      }
    }
    set.pathCosts[k] = cheapest + set.localCosts[k];
    set.backLinks[k] = static_cast<int16_t>(link);
  }
}

TEST(ExtendPaths, MatchesThePlainSearchOnRandomCandidateSets) {
  TrackerState state;
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(state, 16000.0, plotParams(), sizes));
  std::mt19937 gen(5);
  // Few distinct lags and coarse path costs, some of them an octave jump's
  // cost above others, make ties and octave pairs common.
  const float octave = voicedTransitionCost(state.constants, 0.35f, 100, 200);
  std::bernoulli_distribution shifted(0.5);
  std::uniform_int_distribution<int> lagPick(0, 5), count(1, 20);
  std::uniform_int_distribution<int> costPick(0, 12);
  const int16_t lags[] = {-1, 50, 100, 101, 200, 150};
  for (int round = 0; round < 3000; ++round) {
    NodeRun nodes = newNodeRun(3, 10, 20);
    FrameNode& previous = nodes.nodes[0];
    FrameNode& fast = nodes.nodes[1];
    FrameNode& plain = nodes.nodes[2];
    previous.candidates.count = static_cast<int16_t>(count(gen));
    fast.candidates.count = static_cast<int16_t>(count(gen));
    for (int j = 0; j < previous.candidates.count; ++j) {
      previous.candidates.lags[j] = lags[lagPick(gen)];
      previous.candidates.pathCosts[j] =
          0.125f * static_cast<float>(costPick(gen)) + (shifted(gen) ? octave : 0.0f);
    }
    for (int k = 0; k < fast.candidates.count; ++k) {
      fast.candidates.lags[k] = lags[lagPick(gen)];
      fast.candidates.localCosts[k] = 0.25f * static_cast<float>(costPick(gen));
    }
    plain.candidates.count = fast.candidates.count;
    std::ranges::copy(fast.candidates.lags, plain.candidates.lags.begin());
    std::ranges::copy(fast.candidates.localCosts, plain.candidates.localCosts.begin());
    const float stability = 0.1f * static_cast<float>(costPick(gen) + 1);
    const float growth = 0.5f * static_cast<float>(costPick(gen) + 1);
    extendPaths(state, fast, previous, false, stability, growth);
    plainExtend(state, plain, previous, stability, growth);
    for (int k = 0; k < fast.candidates.count; ++k) {
      ASSERT_EQ(fast.candidates.backLinks[k], plain.candidates.backLinks[k]) << round << " " << k;
      ASSERT_EQ(fast.candidates.pathCosts[k], plain.candidates.pathCosts[k]) << round << " " << k;
    }
  }
  releaseTracker(state);
}

TEST(BestFinalCandidate, TiesKeepTheLowestIndex) {
  NodeRun run = nodeWith({50, 60, 70, -1}, {2.0f, 1.0f, 1.0f, 1.5f}, {0, 0, 0, 0});
  EXPECT_EQ(bestFinalCandidate(run.front().candidates), 1);
}

TEST(RefineLag, MovesToTheVertexOfTheParabolaInsideTheRange) {
  std::vector<float> values(255, 0.0f);
  FrameCorrelation fc;
  fc.values = values;
  const int shortest = 13;
  const int longest = 267;
  const int lag = 100;
  fc.values[lag - 1 - shortest] = 0.4f;
  fc.values[lag - shortest] = 0.6f;
  fc.values[lag + 1 - shortest] = 0.2f;
  // Vertex offset (y0 - y2) / (2 (y0 - 2 y1 + y2)) = 0.2 / -1.2.
  EXPECT_NEAR(refineLag(fc, lag, shortest, longest), lag - 1.0f / 6.0f, 1e-5f);
  // At the ends of the lag range the lag stays whole.
  EXPECT_EQ(refineLag(fc, shortest, shortest, longest), static_cast<float>(shortest));
  EXPECT_EQ(refineLag(fc, longest, shortest, longest), static_cast<float>(longest));
  // A flat neighbourhood has no vertex.
  fc.values[lag - 1 - shortest] = 0.6f;
  fc.values[lag + 1 - shortest] = 0.6f;
  EXPECT_EQ(refineLag(fc, lag, shortest, longest), 100.0f);
}

// Runs the block loop of one signal by hand so that a test can change the
// derived constants after setup.
struct ManualRun {
  TrackerState state;
  PitchTrack track;
  int result = 0;
};

void runBlocks(ManualRun& run, const std::vector<float>& signal, int decisionFrames) {
  const PitchParams params = plotParams();
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(run.state, 16000.0, params, sizes));
  run.state.constants.decisionFrames = decisionFrames;
  run.state.constants.forceFrames = decisionFrames;
  const int length = static_cast<int>(signal.size());
  const int blockSize = std::min(sizes.blockSize, length);
  std::vector<float> block(static_cast<size_t>(blockSize));
  for (int position = 0, remaining = length;;
       position += sizes.blockAdvance, remaining -= sizes.blockAdvance) {
    const int readLength = std::min(blockSize, remaining);
    const bool last = readLength < blockSize || remaining == blockSize;
    std::copy_n(signal.data() + position, readLength, block.data());
    int emitted = 0;
    run.result = trackBlock(run.state, block.data(), readLength, sizes.blockAdvance, 16000, params,
                            last, emitted);
    if (run.result != 0) break;
    for (int k = emitted - 1; k >= 0; --k)
      run.track.f0.push_back(run.state.lists.f0[static_cast<size_t>(k)]);
    if (last) break;
  }
}

std::vector<float> voicedSignal(double seconds) {
  pitch_test::Voice voice;
  voice.seconds = seconds;
  const std::vector<int16_t> pcm = pitch_test::voicedTake(voice, 16000);
  return std::vector<float>(pcm.begin(), pcm.end());
}

TEST(FrameRing, GrowsWhenDecisionsWaitAndEmitsEveryFrameAtTheEnd) {
  ManualRun run;
  runBlocks(run, voicedSignal(5.0), INT_MAX);
  ASSERT_EQ(run.result, 0);
  // 497 frames waited in a ring of 150 nodes: three growths, and the output
  // lists doubled to hold one emission of all of them.
  EXPECT_EQ(run.state.ringGrowths, 3);
  EXPECT_EQ(run.track.f0.size(), 497u);
  for (size_t i = 1; i < run.track.f0.size(); ++i) EXPECT_NEAR(run.track.f0[i], 200.0f, 2.0f) << i;
  releaseTracker(run.state);
}

// Nodes met going round by `next` from the current node back to it; -1 when
// a node's `next` does not lead back to it by `previous`.
int ringCycleLength(const TrackerState& state) {
  int length = 0;
  const FrameNode* node = state.current;
  do {
    if (node->next->previous != node) return -1;
    node = node->next;
    ++length;
  } while (node != state.current && length <= 100000);
  return length;
}

TEST(FrameRing, GrowthKeepsOneCycleAndTheFramesInTimeOrder) {
  // A glide gives every frame its own F0, so a node spliced in out of order
  // would show in the track.
  pitch_test::Voice voice;
  voice.startHz = 140.0;
  voice.endHz = 260.0;
  voice.seconds = 5.0;
  const std::vector<int16_t> pcm = pitch_test::voicedTake(voice, 16000);
  const std::vector<float> signal(pcm.begin(), pcm.end());
  ManualRun grown;
  ManualRun deciding;
  runBlocks(grown, signal, INT_MAX);
  runBlocks(deciding, signal, 50);
  ASSERT_EQ(grown.result, 0);
  ASSERT_EQ(deciding.result, 0);
  EXPECT_EQ(grown.state.ringGrowths, 3);
  EXPECT_EQ(deciding.state.ringGrowths, 0);
  EXPECT_EQ(ringCycleLength(grown.state), 4 * grown.state.constants.ringLength);
  EXPECT_EQ(ringCycleLength(deciding.state), deciding.state.constants.ringLength);
  EXPECT_EQ(grown.track.f0, deciding.track.f0);
  releaseTracker(grown.state);
  releaseTracker(deciding.state);
}

TEST(FrameRing, ASeventhGrowthFailsTheCall) {
  ManualRun run;
  runBlocks(run, voicedSignal(11.0), INT_MAX);
  EXPECT_EQ(run.result, 1);
  releaseTracker(run.state);
}

TEST(FrameRing, TheGrowthLimitAppliesToEachCallOnItsOwn) {
  TrackerState state;
  state.ringGrowths = 6;  // what an earlier long take may have left
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(state, 16000.0, plotParams(), sizes));
  EXPECT_EQ(state.ringGrowths, 0);
  releaseTracker(state);
}

// Emissions of the first three full blocks of a signal, and the frames still
// pending after them.
struct ThreeBlocks {
  int emitted[3] = {-1, -1, -1};
  int pending = -1;
};

ThreeBlocks runThreeBlocks(const std::vector<float>& signal) {
  TrackerState state;
  ThreeBlocks out;
  const PitchParams params = plotParams();
  BlockSizes sizes;
  if (!setupTracker(state, 16000.0, params, sizes)) return out;
  for (int b = 0; b < 3; ++b) {
    const float* block = signal.data() + b * sizes.blockAdvance;
    if (trackBlock(state, block, sizes.blockSize, sizes.blockAdvance, 16000, params, false,
                   out.emitted[b]) != 0) {
      break;
    }
  }
  out.pending = state.pendingFrames;
  releaseTracker(state);
  return out;
}

TEST(Decision, NothingIsEmittedBeforeHalfASecondIsPending) {
  // Blocks of 18 frames: 18 and 36 pending emit nothing; the third block
  // (54 pending) emits once the paths agree.
  const ThreeBlocks voiced = runThreeBlocks(voicedSignal(1.0));
  EXPECT_EQ(voiced.emitted[0], 0);
  EXPECT_EQ(voiced.emitted[1], 0);
  EXPECT_GT(voiced.emitted[2], 0);
  EXPECT_EQ(voiced.pending, 54 - voiced.emitted[2]);
}

TEST(Decision, SingleCandidateFramesConvergeOnTheFrameBeforeTheLast) {
  // Silence gives every frame only its unvoiced candidate: the walk agrees at
  // once, on the node before the current one, so all but the newest frame go.
  const ThreeBlocks silent = runThreeBlocks(std::vector<float>(16000, 0.0f));
  EXPECT_EQ(silent.emitted[0], 0);
  EXPECT_EQ(silent.emitted[1], 0);
  EXPECT_EQ(silent.emitted[2], 53);
  EXPECT_EQ(silent.pending, 1);
}

}  // namespace
}  // namespace mediacore::pitch
