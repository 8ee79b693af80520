// Internal records and steps of the pitch tracker, shared by its source files
// and its tests. Only trackPitch (pitch.h) is meant for other subsystems.
//
// Numerical contract: values are stored as float; where a step says "double"
// the intermediate is formed in double and stored back as float. Rounding is
// half away from zero (std::round), int conversions truncate toward zero.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/pitch.h"

namespace mediacore::pitch {

// Tunable weights and limits of one call (all float except maxCandidates).
struct PitchParams {
  float peakFloorRatio = 0.3f;
  float lagPenalty = 0.3f;
  float pitchJumpWeight = 0.02f;
  float voicingSwitchCost = 0.005f;
  float energySwitchWeight = 0.5f;
  float spectrumSwitchWeight = 0.5f;
  float unvoicedBias = 0.0f;
  float octaveJumpCost = 0.35f;
  float lowestF0 = 0.0f;
  float highestF0 = 0.0f;
  float frameInterval = 0.0f;
  float correlationWindow = 0.0075f;
  int32_t maxCandidates = 20;
};

PitchParams makePitchParams(const PitchRequest& request);

// Zeros added in front of and behind the samples (padFrames); an end of -1
// marks an extension that cannot be made.
struct Extensions {
  int64_t front = 0;
  int64_t end = 0;
};
Extensions signalExtensions(const PitchRequest& request, const PitchParams& params);

// Returns the number of violated parameter rules; 0 means usable.
int checkParams(const PitchParams& params, double rate);

// Analysis constants derived from the rate and the parameters at every call.
struct TrackConstants {
  int stepSamples = 0;
  int windowSamples = 0;
  float actualFrameInterval = 0.0f;
  int shortestLag = 0;
  int longestLag = 0;
  int lagCount = 0;
  int correlationSpan = 0;
  int16_t peakCapacity = 0;
  float ln2 = 0.0f;
  int decisionFrames = 0;
  int forceFrames = 0;
  float jumpWeightPerSecond = 0.0f;
  float lagPenaltyPerLag = 0.0f;
  int blockLength = 0;
  int blockFrames = 0;
  int blockLookahead = 0;
  int blockAdvance = 0;
  int blockSize = 0;
  int ringLength = 0;
  int spectrumRecordCount = 0;
  int maxCandidates = 0;
  int decimationFactor = 0;
};

TrackConstants deriveConstants(double rate, const PitchParams& params);

// Correlation by lag of one frame; `values` (lagCount entries) lies in the
// storage of the node run that holds the frame's node.
struct FrameCorrelation {
  float bestCorrelation = 0.0f;
  int16_t lagOrigin = 0;
  std::span<float> values;
};

// A frame's candidates, room for maxCandidates in each list (in the node run's
// storage); the unvoiced one (lag -1) is always the last.
struct CandidateSet {
  int16_t count = 0;
  std::span<int16_t> lags;
  std::span<float> correlations;
  std::span<float> localCosts;
  std::span<int16_t> backLinks;
  std::span<float> pathCosts;
};

// Not copyable: its lists are views, and a copy would share them.
struct FrameNode {
  FrameNode() = default;
  FrameNode(const FrameNode&) = delete;
  FrameNode& operator=(const FrameNode&) = delete;

  FrameCorrelation correlation;
  CandidateSet candidates;
  float rms = 0.0f;
  FrameNode* next = nullptr;
  FrameNode* previous = nullptr;
};

// A run of ring nodes with every list of theirs in two buffers, so that
// building or growing the ring costs three allocations rather than several
// per node. Moving a run keeps its nodes and lists where they are. The
// buffers are not zeroed: a frame writes its correlations and candidates
// before anything reads them.
struct NodeRun {
  int count = 0;
  std::unique_ptr<FrameNode[]> nodes;
  std::vector<float, UninitialisedAllocator<float>> floats;
  std::vector<int16_t, UninitialisedAllocator<int16_t>> shorts;

  FrameNode& front() { return nodes[0]; }
  FrameNode& back() { return nodes[static_cast<size_t>(count - 1)]; }
};

// `count` (>= 1) nodes linked in order, the run's ends left open.
NodeRun newNodeRun(int count, int lagCount, int maxCandidates);

// Per-frame results: F0 (Hz, 0 unvoiced), voicing (1 or 0), RMS and
// correlation.
struct FrameLists {
  std::vector<float> f0;
  std::vector<float> voicing;
  std::vector<float> rms;
  std::vector<float> correlation;
};

// The lists of one block's emission, newest frame first; they double when an
// emission does not fit.
using OutputLists = FrameLists;
// The result lists of one call, in time order.
using PitchTrack = FrameLists;

// Downsampling filter state. `input` is the filter's delay line unrolled over
// the whole block, so each output is one dot product over the taps.
struct DecimationState {
  int tapCount = 0;
  // The design halfFilter holds, so that calls at one rate design it once.
  int designedTaps = 0;
  float designedCutoff = 0.0f;
  std::vector<float> halfFilter;
  std::vector<float> fullFilter;
  std::vector<float> input;
  Scratch phaseRows;  // the delay line split into its decimation phases
  std::vector<float> history;
  std::vector<float> decimated;
};

enum class FilterMode { First, Middle, Last };

struct SpectrumRecord {
  std::array<float, 101> autocorrelation{};
  float error = 0.0f;
  float rms = 0.0f;
};

struct FrameMeasures {
  int capacity = 0;
  std::vector<float> spectralStability;
  std::vector<float> frameRms;
  std::vector<float> rmsGrowth;
};

// Hanning tables for the two window lengths in use (LPC and RMS), so that
// alternating between them does not recompute the cosines.
struct HanningCache {
  std::array<int, 2> lengths{0, 0};
  std::array<std::vector<float>, 2> tables;
  int nextSlot = 0;
};

const float* hanningTable(HanningCache& cache, int length);

// One LPC analysis of a window: predictor, stabilised autocorrelation, error.
struct LpcResult {
  std::array<float, 101> predictor{};
  std::array<float, 101> autocorrelation{};
  float error = 0.0f;
};

struct StabilityState {
  int shortSpan = 0;
  int windowLength = 0;
  int windowOffset = 0;
  int memoryLength = 0;
  int lpcOrder = 0;
  FrameMeasures measures;
  std::vector<float> memory;  // the memory from memoryStart on, then room for its slides
  int memoryStart = 0;
  std::vector<SpectrumRecord> records;
  HanningCache hanning;
  Scratch lpcWork;
  std::vector<float> rmsWork;
  // The analyses of a run of frames, side by side.
  std::vector<LpcResult> batch;
  std::vector<float> laneAutocorrelation;
  std::vector<float> lanePredictor;  // after a batch, its predictors in lanes
  std::vector<double> laneLagSums;   // and their lag sums (predictorLagSumsLanes)
  Scratch interleaved;               // the windows of a run interleaved, for their autocorrelation
};

// Mean and mean-removed energy of a correlation reference window.
struct WindowMoments {
  float mean = 0.0f;
  float energy = 0.0f;
};

struct TrackerState {
  TrackConstants constants;
  float voicingSwitchCost = 0.0f;
  float energySwitchWeight = 0.0f;
  float spectrumSwitchWeight = 0.0f;
  float unvoicedBias = 0.0f;
  float octaveJumpCost = 0.0f;

  std::vector<NodeRun> nodeRuns;  // owner of the ring's nodes: the first, then one per growth
  FrameNode* current = nullptr;
  FrameNode* oldestUndecided = nullptr;
  int pendingFrames = 0;
  int ringGrowths = 0;
  bool firstBlock = false;
  std::vector<int> backLinkScratch;
  OutputLists lists;

  std::vector<float> peakCorrelations;
  std::vector<int32_t> peakLags;
  std::vector<float> allLagScratch;
  std::vector<float> nearLagScratch;
  std::vector<WindowMoments> fineMoments;  // the block's reference windows at full rate

  DecimationState decimation;
  StabilityState stability;
};

// The library's one tracker state.
TrackerState& moduleTrackerState();

struct BlockSizes {
  int blockSize = 0;
  int blockAdvance = 0;
};

// Returns false when the derived block geometry cannot advance (a lowest F0
// so low that one correlation span outgrows the block).
bool setupTracker(TrackerState& state, double rate, const PitchParams& params, BlockSizes& sizes);
// The analysed signal: the caller's samples behind `front` zeros, zeros up
// to `length`. Each block is converted from the samples as it is read, so a
// long take never needs a float copy of its own.
struct SignalSource {
  const int16_t* samples = nullptr;
  int count = 0;
  int front = 0;
  int length = 0;
  // out[t] = value at position + t, for t < n.
  void read(int position, int n, float* out) const;
};

int runTracker(TrackerState& state, const SignalSource& signal, int rate, const PitchParams& params,
               PitchTrack& track);
void releaseTracker(TrackerState& state);

// Downsampling.
const float* decimateBlock(TrackerState& state, const float* block, int n, int blockAdvance,
                           int rate, int& requested, int factor, bool lastBlock);
void designLowPass(DecimationState& filter, float cutoff);
void filterAndDecimate(DecimationState& filter, const float* block, int n, float* out,
                       int outCapacity, int& requested, int blockAdvance, int h, int factor,
                       FilterMode mode);

// Correlation and peaks.

WindowMoments windowMoments(const float* data, int size);
// windowMoments of `count` windows of `size` samples starting `step` apart,
// each with the bits it has alone (their sums run side by side).
void windowMomentsAt(const float* data, int step, int size, int count, WindowMoments* moments);
void correlateAllLags(std::vector<float>& scratch, const float* data, int size, int start,
                      int lagCount, float* values, float& highest, int& highestLag);
void correlateNearLags(std::vector<float>& scratch, const float* data, int size, int start,
                       int lagCount, const int32_t* centres, int centreCount, float* values,
                       float& highest, int& highestLag);
// The same with the reference window's moments known.
void correlateNearLags(std::vector<float>& scratch, const float* data, int size, int start,
                       int lagCount, const int32_t* centres, int centreCount,
                       const WindowMoments& reference, float* values, float& highest,
                       int& highestLag);
int pickPeaks(const FrameCorrelation& correlation, int n, float floorRatio, float* peakValues,
              int32_t* peakLags, int capacity);
void interpolateCoarsePeak(float y0, float y1, float y2, int factor, float& value, int& lagOffset);
void capPeaks(float* values, int32_t* lags, int& count, int maxCandidates);
// `fineReference` holds the moments of the frame's reference window in
// `block` (windowSamples from frame * stepSamples).
int findCandidates(TrackerState& state, const float* block, const float* decimated, int frame,
                   int factor, const WindowMoments& fineReference, FrameCorrelation& correlation,
                   const PitchParams& params);

// Dynamic programming.
float voicedTransitionCost(const TrackConstants& constants, float octaveJumpCost, int lag,
                           int previousLag);
// Extends the best path to every candidate of `node` from `previous`; ties keep
// the lowest predecessor index.
void extendPaths(const TrackerState& state, FrameNode& node, const FrameNode& previous,
                 bool startOfSignal, float stability, float growth);
int bestFinalCandidate(const CandidateSet& set);
float refineLag(const FrameCorrelation& correlation, int lag, int shortestLag, int longestLag);
int trackBlock(TrackerState& state, const float* block, int n, int blockAdvance, int rate,
               const PitchParams& params, bool lastBlock, int& emitted);

// Spectral stability and energy.
void setupStability(StabilityState& stability, int rate, int stepSamples, int recordCount);
bool measureFrames(TrackerState& state, const float* block, int rate, int n, int frames);
float compareSpectra(StabilityState& stability, int order, int windowLength, const float* earlier,
                     const float* current, bool firstFrame, float& frameRms, float& rmsGrowth);
// compareSpectra for `count` frames in a row (up to kAnalysisLanes), their
// analyses run side by side.
void compareSpectraBatch(StabilityState& stability, int order, int windowLength,
                         const float* const* earlier, const float* const* current, int count,
                         float* stability2, float* frameRms, float* rmsGrowth);
void pushSpectrumRecord(StabilityState& stability, const LpcResult& analysis, int order, float rms);
float windowedRms(HanningCache& cache, std::vector<float>& work, const float* data, int n);
// windowedRms of `count` windows of one length (up to kAnalysisLanes), the
// sums side by side; `work` is grow-only scratch.
void windowedRmsBatch(HanningCache& cache, std::vector<float>& work, const float* const* data,
                      int count, int n, float* rms);
void applyHanning(HanningCache& cache, const float* in, float* out, int n, double coefficient);
bool lpcAnalysis(StabilityState& stability, int order, double stabilisationDb, int n,
                 const float* data, LpcResult& result);
// lpcAnalysis of `count` windows of one length (1 .. kAnalysisLanes), the
// steps of all side by side.
bool lpcAnalysisBatch(StabilityState& stability, int order, double stabilisationDb, int n,
                      const float* const* data, int count, LpcResult* results);
// lpcAnalysisBatch of windows one short of `windowLength` and windowedRmsBatch
// of the whole windows, the two read together where the kernels allow.
bool analyseWindowsBatch(StabilityState& stability, int order, double stabilisationDb,
                         int windowLength, const float* const* data, int count, LpcResult* results,
                         float* rms);
void autocorrelate(const float* windowed, int n, int order, float* r);
void levinsonDurbin(const float* r, int order, float* predictor, float& error);

}  // namespace mediacore::pitch
