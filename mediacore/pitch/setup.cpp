/*
 * Turns the sample rate and pitch parameters into the sample and frame counts the tracker works
 * with, then sizes and resets the working state from them. setupTracker comes first in a call: it
 * derives the constants, builds the circular ring of frame nodes and hands the block size and
 * advance back to the caller. Node runs own the storage, while the nodes hold only views into it.
 * releaseTracker drops the runs together with the pointers into them, so another setup must come
 * before the next block.
 */
#include <algorithm>
#include <cmath>

#include "mediacore/pitch/tracker.h"

namespace mediacore::pitch {

namespace {

int roundToInt(double x) { return static_cast<int>(std::round(x)); }

// The longer of two needs decides: the correlation span, or the end of the 30 ms stability window,
// which is centred on the 20 ms span. At 16000 Hz that window ends 480 + (320 - 480) / 2 = 400
// samples after the frame start, and filterHalf adds 40.
int blockLookahead(double rate, int correlationSpan) {
  const int filterHalf = (1 + static_cast<int>(rate * 0.005)) / 2;
  const int stabilityWindow = static_cast<int>(rate * 0.03);
  const int shortSpan = static_cast<int>(rate * 0.02);
  const int stabilityReach = stabilityWindow + (shortSpan - stabilityWindow) / 2;
  return filterHalf + std::max(correlationSpan, stabilityReach);
}

// Builds the circular ring of `length` fresh nodes.
void buildRing(TrackerState& state, int length) {
  const TrackConstants& c = state.constants;
  state.nodeRuns.clear();
  NodeRun& run = state.nodeRuns.emplace_back(newNodeRun(length, c.lagCount, c.maxCandidates));
  // newNodeRun links only neighbours inside the run, so the two ends are joined here. A ring of
  // one node points to itself both ways.
  run.back().next = &run.front();
  run.front().previous = &run.back();
  state.current = &run.front();
  state.oldestUndecided = state.current;
}

// The four lists must keep one common length, because emit tests only the f0 list before a frame
// is written to all of them.
void resizeLists(OutputLists& lists, int length) {
  lists.f0.assign(static_cast<size_t>(length), 0.0f);
  lists.voicing.assign(static_cast<size_t>(length), 0.0f);
  lists.rms.assign(static_cast<size_t>(length), 0.0f);
  lists.correlation.assign(static_cast<size_t>(length), 0.0f);
}

}  // namespace

TrackConstants deriveConstants(double rate, const PitchParams& params) {
  TrackConstants c;
  c.stepSamples = roundToInt(static_cast<double>(params.frameInterval) * rate);
  c.windowSamples = roundToInt(static_cast<double>(params.correlationWindow) * rate);
  // Uses the rounded step, not the requested interval: at 11025 Hz, 10 ms is 110.25 samples,
  // rounded to 110, or about 9.977 ms. The frame counts and the jump weight below follow this real
  // interval.
  c.actualFrameInterval = static_cast<float>(c.stepSamples / rate);
  c.shortestLag = roundToInt(rate / static_cast<double>(params.highestF0));
  c.longestLag = roundToInt(rate / static_cast<double>(params.lowestF0));
  c.lagCount = c.longestLag - c.shortestLag + 1;
  c.correlationSpan = c.windowSamples + 1 + c.longestLag;
  c.peakCapacity = static_cast<int16_t>(c.lagCount / 2 + 2);
  c.ln2 = static_cast<float>(std::log(2.0));
  c.decisionFrames = static_cast<int>(0.5 / c.actualFrameInterval);
  c.forceFrames = static_cast<int>(1.0 / c.actualFrameInterval);
  c.jumpWeightPerSecond = params.pitchJumpWeight / c.actualFrameInterval;
  // Scaled so that the penalty reaches the full lagPenalty at the longest lag and half of it at
  // half that lag.
  c.lagPenaltyPerLag = params.lagPenalty / static_cast<float>(c.longestLag);
  c.blockLength = static_cast<int>(rate * 0.2);
  // Counts the frames whose whole correlation span fits in 200 ms. With 3200 samples, a span of
  // 400 and a step of 160, that is 2800 / 160 = 17, plus the frame at the start, so 18.
  if (c.correlationSpan >= c.stepSamples) {
    c.blockFrames = (c.blockLength - c.correlationSpan) / c.stepSamples + 1;
  } else {
    c.blockFrames = c.blockLength / c.stepSamples;
  }
  c.blockLookahead = blockLookahead(rate, c.correlationSpan);
  c.blockAdvance = c.stepSamples * c.blockFrames;
  // Sized so that blockFrameCount finds exactly blockFrames frames in a full block.
  c.blockSize = c.blockLookahead + c.blockAdvance;
  c.ringLength = static_cast<int>(1.5 / c.actualFrameInterval);
  // The oldest record then describes the window about 20 ms earlier. At 16000 Hz a step of 160
  // gives 2 records; a step above 320 gives 0, and the earlier window is analysed anew for each
  // comparison.
  c.spectrumRecordCount = static_cast<int>(rate * 0.02) / c.stepSamples;
  c.maxCandidates = params.maxCandidates;
  c.decimationFactor = static_cast<int>(rate / 2000.0);
  return c;
}

// Cuts two shared buffers into per-node views, so neither buffer may be resized afterwards. With
// 100 lags and 20 candidates, a node takes 112 + 3 * 20 = 172 floats and 40 shorts. The run's
// outer links are left to the caller.
NodeRun newNodeRun(int count, int lagCount, int maxCandidates) {
  const auto n = static_cast<size_t>(count);
  const auto m = static_cast<size_t>(maxCandidates);
  // Each node's values start on a 16-float boundary of the buffer, as a
  // buffer of their own would.
  const size_t valueStride = (static_cast<size_t>(std::max(lagCount, 1)) + 15) / 16 * 16;
  const size_t floatStride = valueStride + 3 * m;
  NodeRun run;
  run.count = count;
  run.nodes = std::make_unique<FrameNode[]>(n);
  run.floats.resize(n * floatStride);
  run.shorts.resize(n * 2 * m);
  for (size_t i = 0; i < n; ++i) {
    FrameNode& node = run.nodes[i];
    float* floats = run.floats.data() + i * floatStride;
    int16_t* shorts = run.shorts.data() + i * 2 * m;
    node.correlation.values = {floats, static_cast<size_t>(std::max(lagCount, 1))};
    CandidateSet& set = node.candidates;
    set.correlations = {floats + valueStride, m};
    set.localCosts = {floats + valueStride + m, m};
    set.pathCosts = {floats + valueStride + 2 * m, m};
    set.lags = {shorts, m};
    set.backLinks = {shorts + m, m};
    if (i > 0) {
      node.previous = &run.nodes[i - 1];
      run.nodes[i - 1].next = &node;
    }
  }
  return run;
}

bool setupTracker(TrackerState& state, double rate, const PitchParams& params, BlockSizes& sizes) {
  state.constants = deriveConstants(rate, params);
  const TrackConstants& c = state.constants;
  // A correlation span longer than a block leaves no frame per block and a
  // block advance of zero or less: the block loop could not move forward.
  if (c.blockFrames < 1 || c.ringLength < 1) return false;
  state.voicingSwitchCost = params.voicingSwitchCost;
  state.energySwitchWeight = params.energySwitchWeight;
  state.spectrumSwitchWeight = params.spectrumSwitchWeight;
  state.unvoicedBias = params.unvoicedBias;
  state.octaveJumpCost = params.octaveJumpCost;
  buildRing(state, c.ringLength);
  state.ringGrowths = 0;  // the growth limit applies to each call on its own
  if (state.backLinkScratch.size() < static_cast<size_t>(c.maxCandidates)) {
    state.backLinkScratch.assign(static_cast<size_t>(c.maxCandidates), 0);
  }
  resizeLists(state.lists, c.ringLength);
  // Room for every scanned index, so that a plateau of peaks cannot overflow.
  const size_t peakRoom = static_cast<size_t>(std::max<int>(c.peakCapacity, c.lagCount));
  state.peakCorrelations.assign(peakRoom, 0.0f);
  state.peakLags.assign(peakRoom, 0);
  setupStability(state.stability, static_cast<int>(rate), c.stepSamples, c.spectrumRecordCount);
  state.pendingFrames = 0;
  // Until trackBlock clears this, the first frame is treated as having no predecessor and the ring
  // position is not advanced.
  state.firstBlock = true;
  sizes.blockSize = c.blockSize;
  sizes.blockAdvance = c.blockAdvance;
  return true;
}

void releaseTracker(TrackerState& state) {
  state.backLinkScratch = {};
  state.lists = OutputLists{};
  state.peakCorrelations = {};
  state.peakLags = {};
  state.nodeRuns.clear();
  state.nodeRuns.shrink_to_fit();
  state.current = nullptr;
  state.oldestUndecided = nullptr;
  state.stability.records = {};
  state.stability.measures = FrameMeasures{};
  state.stability.memory = {};
  state.stability.memoryStart = 0;
  // The run scratch holds a block's worth of windows (hundreds of kilobytes at
  // high rates): not kept between calls.
  state.stability.lpcWork = {};
  state.stability.rmsWork = {};
  state.stability.batch = {};
  state.stability.laneAutocorrelation = {};
  state.stability.lanePredictor = {};
  state.stability.interleaved = {};
  state.stability.laneLagSums = {};
  state.pendingFrames = 0;
}

}  // namespace mediacore::pitch
