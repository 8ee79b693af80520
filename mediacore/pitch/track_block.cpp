/*
 * Tracks one block at a time: each frame gets pitch candidates plus an unvoiced one, and dynamic
 * programming links every candidate to its cheapest predecessor in the ring of frame nodes. The
 * ring from oldestUndecided to current holds the frames still open. Once enough are pending,
 * decide looks for a frame that all surviving paths share, or falls back on the cheapest path, and
 * emit writes the settled frames newest first. Blocks must come in order, because path costs, ring
 * position and pending count carry over between calls.
 */
#include <algorithm>
#include <cmath>

#include "mediacore/pitch/tracker.h"

namespace mediacore::pitch {

namespace {

// Starting value for minimum searches. A total that is NaN or above this is never taken, which
// leaves index 0 as the result.
constexpr float kNoPath = 3.4028235e37f;
// Compared with a strict greater-than, so six growths succeed and the seventh request fails. A
// ring of 150 nodes can thus reach 1050.
constexpr int kMaxRingGrowths = 5;

// Counts only frames with the full lookahead behind them. A block shorter than the lookahead gives
// 0 rather than a negative count.
int blockFrameCount(const TrackConstants& c, int n) {
  return n >= c.blockLookahead ? (n - c.blockLookahead) / c.stepSamples : 0;
}

// Splices `count` fresh nodes in after the current node, ahead of the oldest
// undecided one.
void growRing(TrackerState& state, int count) {
  const TrackConstants& c = state.constants;
  NodeRun& run = state.nodeRuns.emplace_back(newNodeRun(count, c.lagCount, c.maxCandidates));
  // Adding a run leaves existing nodes where they are, so these pointers and the links between
  // older nodes stay valid.
  FrameNode* before = state.current;
  FrameNode* after = state.oldestUndecided;
  run.front().previous = before;
  before->next = &run.front();
  run.back().next = after;
  after->previous = &run.back();
  ++state.ringGrowths;
}

// The ring is full when the node after the current one is the oldest undecided, since moving on
// would overwrite a frame whose back links are still needed. Checking before each frame is filled
// makes the later step to the next node possible.
bool ensureRingRoom(TrackerState& state) {
  if (state.current->next != state.oldestUndecided) return true;
  if (state.ringGrowths > kMaxRingGrowths) return false;
  growRing(state, state.constants.ringLength);
  return true;
}

// Needs room for peaks + 1 entries, as the unvoiced candidate always comes last, with lag -1. Even
// a frame without peaks therefore has one candidate.
void fillCandidates(const TrackerState& state, FrameNode& node, int peaks) {
  CandidateSet& set = node.candidates;
  const float p = state.constants.lagPenaltyPerLag;
  for (int k = 0; k < peaks; ++k) {
    const auto lag = static_cast<int16_t>(state.peakLags[static_cast<size_t>(k)]);
    const float correlation = state.peakCorrelations[static_cast<size_t>(k)];
    set.lags[static_cast<size_t>(k)] = lag;
    set.correlations[static_cast<size_t>(k)] = correlation;
    // Strong correlation makes voicing cheap, and longer lags cost slightly more. With lag * p =
    // 0.15, a correlation of 0.9 costs 1 - 0.85 * 0.9 = 0.235, against 0.9 for unvoiced at zero
    // bias; a correlation of 0.3 costs 0.745 against 0.3, so unvoiced wins.
    set.localCosts[static_cast<size_t>(k)] =
        1.0f - (1.0f - static_cast<float>(lag) * p) * correlation;
  }
  const float best = node.correlation.bestCorrelation;
  set.lags[static_cast<size_t>(peaks)] = -1;
  set.correlations[static_cast<size_t>(peaks)] = best;
  set.localCosts[static_cast<size_t>(peaks)] = state.unvoicedBias + best;
  set.count = static_cast<int16_t>(peaks + 1);
}

// Growth is the current RMS over the earlier one. With a positive energy weight, rising energy
// makes a voicing onset cheaper and an offset dearer: growth 2 halves the term in the first case
// and doubles it in the second. Staying unvoiced costs nothing.
float transitionCost(const TrackerState& state, int lag, int previousLag, float stability,
                     float growth) {
  const bool voiced = lag > 0;
  const bool wasVoiced = previousLag > 0;
  if (voiced && wasVoiced) {
    return voicedTransitionCost(state.constants, state.octaveJumpCost, lag, previousLag);
  }
  if (voiced) {
    return state.voicingSwitchCost + state.spectrumSwitchWeight * stability +
           state.energySwitchWeight / growth;
  }
  if (wasVoiced) {
    return state.voicingSwitchCost + state.spectrumSwitchWeight * stability +
           state.energySwitchWeight * growth;
  }
  return 0.0f;
}

// The cheapest predecessor so far; ties go to the lower index whatever the
// order in which predecessors are tried.
struct Predecessor {
  float total = kNoPath;
  int index = 0;
  void consider(int j, float candidateTotal) {
    if (candidateTotal < total || (candidateTotal == total && j < index)) {
      total = candidateTotal;
      index = j;
    }
  }
};

constexpr int kCandidateLimit = 100;  // the largest maxCandidates the parameter check allows

// The voiced candidates of `set` in order of path cost, equal costs in index
// order and NaN last; returns their number.
int voicedByPathCost(const CandidateSet& set, int* order) {
  auto before = [&](int a, int b) {
    const float ca = set.pathCosts[static_cast<size_t>(a)];
    const float cb = set.pathCosts[static_cast<size_t>(b)];
    return !std::isnan(ca) && (std::isnan(cb) || ca < cb);
  };
  int count = 0;
  for (int j = 0; j < std::min<int>(set.count, kCandidateLimit); ++j) {
    if (set.lags[static_cast<size_t>(j)] <= 0) continue;
    // Insertion sort; the strict comparison never moves a candidate ahead of an equal one. Path
    // costs 0.5, 0.2, 0.5 for indices 0, 1, 2 give the order 1, 0, 2.
    int at = count++;
    for (; at > 0 && before(j, order[at - 1]); --at) order[at] = order[at - 1];
    order[at] = j;
  }
  return count;
}

}  // namespace

// Voiced-to-voiced transitions cost a logarithm each but are never negative,
// so a predecessor whose path cost alone already exceeds the cheapest total
// cannot win; trying voiced predecessors cheapest path first lets the search
// stop there. The result is the plain search's: the smallest total, the
// lowest index among equal totals.
void extendPaths(const TrackerState& state, FrameNode& node, const FrameNode& previous,
                 bool startOfSignal, float stability, float growth) {
  CandidateSet& set = node.candidates;
  const CandidateSet& before = previous.candidates;
  int byCost[kCandidateLimit];
  const int voicedBefore = startOfSignal ? 0 : voicedByPathCost(before, byCost);
  for (int k = 0; k < set.count; ++k) {
    const auto ks = static_cast<size_t>(k);
    // The first frame has no predecessor, so its paths start at the local cost. The back link 0 is
    // only a filler, since emit stops at the oldest frame before following it.
    if (startOfSignal) {
      set.pathCosts[ks] = set.localCosts[ks];
      set.backLinks[ks] = 0;
      continue;
    }
    const int lag = set.lags[ks];
    Predecessor best;
    for (int j = 0; j < before.count; ++j) {
      const auto js = static_cast<size_t>(j);
      if (lag > 0 && before.lags[js] > 0) continue;  // voiced pairs below
      best.consider(
          j, transitionCost(state, lag, before.lags[js], stability, growth) + before.pathCosts[js]);
    }
    for (int t = 0; lag > 0 && t < voicedBefore; ++t) {
      const int j = byCost[t];
      const float pathCost = before.pathCosts[static_cast<size_t>(j)];
      // The list is sorted, so every later predecessor is at least as dear. Equality must not stop
      // the search: a zero-cost transition from a lower index can still win the tie.
      if (pathCost > best.total) break;
      // Such a candidate could at best tie and would lose on index, so its logarithm is skipped.
      if (pathCost == best.total && j > best.index) continue;
      best.consider(j, voicedTransitionCost(state.constants, state.octaveJumpCost, lag,
                                            before.lags[static_cast<size_t>(j)]) +
                           pathCost);
    }
    // The local cost is the same for every predecessor, so it is added only after the choice. The
    // back link indexes the previous node's candidates, not this one's.
    set.pathCosts[ks] = best.total + set.localCosts[ks];
    set.backLinks[ks] = static_cast<int16_t>(best.index);
  }
}

// Equal costs go to the lowest index, and index 0 is returned when no cost is below the limit.
int bestFinalCandidate(const CandidateSet& set) {
  float cheapest = kNoPath;
  int best = 0;
  for (int k = 0; k < set.count; ++k) {
    if (set.pathCosts[static_cast<size_t>(k)] < cheapest) {
      cheapest = set.pathCosts[static_cast<size_t>(k)];
      best = k;
    }
  }
  return best;
}

namespace {

struct DecisionStart {
  FrameNode* node = nullptr;
  int candidate = 0;
};

// Walks back from the current node until every current candidate's best path
// passes through one candidate of an earlier frame.
DecisionStart findConvergence(TrackerState& state) {
  const CandidateSet& last = state.current->candidates;
  std::vector<int>& scratch = state.backLinkScratch;
  const int links = last.count;
  // From here on, entry k is the candidate that current candidate k's path uses in the node being
  // looked at, beginning with the node before the current one.
  for (int k = 0; k < links; ++k)
    scratch[static_cast<size_t>(k)] = last.backLinks[static_cast<size_t>(k)];
  for (FrameNode* node = state.current->previous;; node = node->previous) {
    const bool agree = std::all_of(scratch.begin(), scratch.begin() + links,
                                   [&](int link) { return link == scratch[0]; });
    // Later frames can only extend these paths, so this node and everything before it are settled.
    // Links of 2, 2, 2 agree on candidate 2 at once, leaving only the current frame pending.
    if (agree) return {node, scratch[0]};
    for (int k = 0; k < links; ++k) {
      auto& entry = scratch[static_cast<size_t>(k)];
      entry = node->candidates.backLinks[static_cast<size_t>(entry)];
    }
    // Tested after the comparison, so the oldest undecided node is examined too. Older frames have
    // already been emitted; the null node returned here means no agreement.
    if (node == state.oldestUndecided) return {};
  }
}

void growLists(OutputLists& lists) {
  const size_t length = std::max<size_t>(lists.f0.size() * 2, 1);
  lists.f0.resize(length, 0.0f);
  lists.voicing.resize(length, 0.0f);
  lists.rms.resize(length, 0.0f);
  lists.correlation.resize(length, 0.0f);
}

void writeFrame(TrackerState& state, const FrameNode& node, int candidate, size_t index, int rate) {
  OutputLists& lists = state.lists;
  const TrackConstants& c = state.constants;
  const CandidateSet& set = node.candidates;
  const int lag = set.lags[static_cast<size_t>(candidate)];
  lists.rms[index] = node.rms;
  lists.correlation[index] = set.correlations[static_cast<size_t>(candidate)];
  lists.voicing[index] = 1.0f;
  // An unvoiced frame still reports a correlation: the best one found in the frame, stored by
  // fillCandidates.
  if (lag <= 0) {
    lists.f0[index] = 0.0f;
    lists.voicing[index] = 0.0f;
    return;
  }
  const float refined = refineLag(node.correlation, lag, c.shortestLag, c.longestLag);
  lists.f0[index] = static_cast<float>(rate / static_cast<double>(refined));
}

// Traces the decided frames back from `start` to the oldest undecided node.
int emit(TrackerState& state, DecisionStart start, int rate) {
  FrameNode* node = start.node;
  int candidate = start.candidate;
  size_t written = 0;
  for (;;) {
    if (written == state.lists.f0.size()) growLists(state.lists);
    writeFrame(state, *node, candidate, written, rate);
    ++written;
    if (node == state.oldestUndecided) break;
    candidate = node->candidates.backLinks[static_cast<size_t>(candidate)];
    node = node->previous;
  }
  state.pendingFrames -= static_cast<int>(written);
  // Frames after the start node stay pending, and the nodes up to it become free for reuse.
  state.oldestUndecided = start.node->next;
  return static_cast<int>(written);
}

// Waits for about half a second of pending frames, then emits up to the point of convergence.
// Without one it holds on until about one second is pending and then forces the cheapest path; at
// 10 ms steps these limits are 50 and 100 frames. The last block emits whatever is pending, even
// if it adds no frame itself.
int decide(TrackerState& state, int frames, bool lastBlock, int rate) {
  const TrackConstants& c = state.constants;
  state.pendingFrames += frames;
  if (state.pendingFrames < c.decisionFrames && !lastBlock) return 0;
  const DecisionStart best{state.current, bestFinalCandidate(state.current->candidates)};
  if (lastBlock) return state.pendingFrames > 0 ? emit(state, best, rate) : 0;
  const DecisionStart converged = findConvergence(state);
  if (converged.node != nullptr) return emit(state, converged, rate);
  if (state.pendingFrames < c.forceFrames) return 0;
  return emit(state, best, rate);
}

}  // namespace

// Takes the cheapest of a plain jump and a jump corrected by one octave either way. Going from lag
// 100 to 50 gives r = -0.693, so the plain cost is 0.693 but the upward octave costs only
// octaveJumpCost, before weighting. Both lags must be positive.
float voicedTransitionCost(const TrackConstants& c, float octaveJumpCost, int lag,
                           int previousLag) {
  const auto r =
      static_cast<float>(std::log(static_cast<double>(lag) / static_cast<double>(previousLag)));
  const double jump = octaveJumpCost;
  const auto plain = static_cast<float>(std::fabs(static_cast<double>(r)));
  const auto up = static_cast<float>(std::fabs(static_cast<double>(r + c.ln2)) + jump);
  const auto down = static_cast<float>(std::fabs(static_cast<double>(r - c.ln2)) + jump);
  return c.jumpWeightPerSecond * std::min({plain, up, down});
}

// Moves the lag to the top of the parabola through three neighbouring correlations; the added term
// equals (y0 - y2) / a. Values 0.8, 0.9, 0.85 give a = -0.3 and a shift of about 0.17. Lags at
// either limit lack a neighbour and stay whole, as do nearly flat triples, where a is too small to
// divide by.
float refineLag(const FrameCorrelation& correlation, int lag, int shortestLag, int longestLag) {
  auto refined = static_cast<float>(lag);
  if (lag <= shortestLag || lag >= longestLag) return refined;
  const float* v = correlation.values.data() + (lag - shortestLag);
  const float y0 = v[-1];
  const float y1 = v[0];
  const float y2 = v[1];
  const auto a =
      static_cast<float>((static_cast<double>(y0 + y2) - 2.0 * static_cast<double>(y1)) * 2.0);
  if (std::fabs(a) > 0.000001) refined += 2.0f - (3.0f * y0 + 5.0f * y2 - 8.0f * y1) / a;
  return refined;
}

// Returns 0 on success and 1 on failure, with the number of frames written to the lists in
// emitted, which may be 0 while frames are pending.
int trackBlock(TrackerState& state, const float* block, int n, int blockAdvance, int rate,
               const PitchParams& params, bool lastBlock, int& emitted) {
  const TrackConstants& c = state.constants;
  emitted = 0;
  const int frames = blockFrameCount(c, n);
  const int factor = static_cast<int>(rate / 2000.0);
  const float* decimated = block;
  if (factor > 1) {
    // Covers the last frame's start plus its correlation span: 18 frames of 160 samples with a
    // span of 400 need (17 * 160 + 400) / 8 = 390 decimated samples.
    int needed = ((frames - 1) * c.stepSamples + c.correlationSpan) / factor;
    decimated = decimateBlock(state, block, n, blockAdvance, rate, needed, factor, lastBlock);
    if (decimated == nullptr) return 1;
  }
  if (!measureFrames(state, block, rate, n, frames)) return 1;
  if (state.fineMoments.size() < static_cast<size_t>(frames)) {
    state.fineMoments.resize(static_cast<size_t>(frames));
  }
  windowMomentsAt(block, c.stepSamples, c.windowSamples, frames, state.fineMoments.data());
  const FrameMeasures& measures = state.stability.measures;
  // The previous block left current on its last filled frame, so a new one moves on first. A block
  // without frames must not move, or decide would read a node that was never filled for this
  // position.
  if (!state.firstBlock && frames > 0) state.current = state.current->next;

  for (int i = 0; i < frames; ++i) {
    if (!ensureRingRoom(state)) return 1;
    FrameNode& node = *state.current;
    node.rms = measures.frameRms[static_cast<size_t>(i)];
    const int peaks =
        findCandidates(state, block, decimated, i, factor,
                       state.fineMoments[static_cast<size_t>(i)], node.correlation, params);
    fillCandidates(state, node, peaks);
    extendPaths(state, node, *node.previous, state.firstBlock && i == 0,
                measures.spectralStability[static_cast<size_t>(i)],
                measures.rmsGrowth[static_cast<size_t>(i)]);
    // Stops on the last frame, because decide starts its walk back from the current node.
    if (i + 1 < frames) state.current = state.current->next;
  }
  emitted = decide(state, frames, lastBlock, rate);
  // Cleared only now, since measureFrames and extendPaths both read the flag during the first
  // block.
  state.firstBlock = false;
  return 0;
}

}  // namespace mediacore::pitch
