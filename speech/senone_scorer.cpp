#include "speech/senone_scorer.h"

#include <bitvec.h>
#include <feat.h>
#include <logmath.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The decoder library's acoustic model object and the call that keeps its
// senone scores, exported by the library but declared only in its own
// sources.
extern "C" {
struct acmod_s;
int acmod_set_senfh(acmod_s* acmod, FILE* senfh);
}

namespace speech {
namespace {

// The library's tied-mixture model as its build lays it out: the generic
// head (function table, frame), then the model's own fields.
struct MixtureFunctions {
  const char* name;
  int (*evaluate)(void* mixture, int16_t* scores, uint8_t* active, int32_t activeCount,
                  float** streams, int32_t frame, int32_t all);
  void* transform;
  void* free;
};
struct Gaussians {
  float**** mean;  // [codebook][stream][codeword] -> dims
  float**** var;   // the same, as the factor of the squared difference
  float*** det;    // [codebook][stream][codeword]
  logmath_t* logmath;
  int32_t books;
  int32_t streams;
  int32_t densities;
  int32_t* lengths;
};
struct TiedMixtureModel {
  const MixtureFunctions* functions;
  int frame;
  cmd_ln_t* config;
  Gaussians* gaussians;
  int32_t senones;
  uint8_t* senoneBook;
  uint8_t*** weights;  // [stream][codeword] -> senones, negated log
  void* weightsMapping;
  uint8_t* weightCodebook;
  int16_t topN;
  int16_t frameRatio;
  void* history;
  void* current;
  int historyCount;
  logmath_t* addLogmath;
  logmath_t* logmath;
};
// A codebook stream's best codewords, best first.
struct TopCodeword {
  int32_t cw;
  int32_t score;
};
// The best codewords of every codebook stream in one frame, and the
// codebooks the frame's senones use.
struct FrameCodewords {
  TopCodeword*** top;  // [codebook][stream] -> ranks, one block
  bitvec_t* active;
};

// The acoustic model's first fields, up to its mixture model.
struct ModelHead {
  cmd_ln_t* config;
  logmath_t* logmath;
  void* strings;
  fe_t* fe;
  feat_t* feat;
  void* definition;
  void* transitions;
  TiedMixtureModel* mixture;
};

// The scale of a density before it is combined with mixture weights, and
// the floors of both in the library's 8-bit log-add arithmetic.
constexpr int kScoreShift = 10;
constexpr int32_t kLeastNormScore = static_cast<int32_t>(0xE0000000);
constexpr int32_t kWorstDensity = 96;
constexpr int kWorstWeight = 159;
constexpr int kLanes = 16;  // codewords padded to a whole vector of the widest unit

// The densities of one codebook stream for every codeword: the log
// determinant less each dimension's weighted squared difference, taken one
// dimension after another.
using DensityKernel = void (*)(const float* obs, const float* mean, const float* var,
                               const float* det, int dims, int stride, float* out);

void PortableDensities(const float* obs, const float* mean, const float* var, const float* det,
                       int dims, int stride, float* out) {
  for (int cw = 0; cw < stride; ++cw) {
    float d = det[cw];
    for (int j = 0; j < dims; ++j) {
      float diff = obs[j] - mean[j * stride + cw];
      float square = diff * diff;
      float term = square * var[j * stride + cw];
      d = d - term;
    }
    out[cw] = d;
  }
}

// Marks the codewords whose density is no worse than `threshold`, a bit
// each, 64 to a word.
using CandidateKernel = void (*)(const float* distances, int stride, float threshold,
                                 uint64_t* marks);

void PortableCandidates(const float* distances, int stride, float threshold, uint64_t* marks) {
  for (int cw = 0; cw < stride; cw += 64) marks[cw / 64] = 0;
  for (int cw = 0; cw < stride; ++cw)
    if (distances[cw] >= threshold) marks[cw / 64] |= uint64_t{1} << (cw % 64);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void Avx2Candidates(const float* distances, int stride,
                                                    float threshold, uint64_t* marks) {
  const __m256 bound = _mm256_set1_ps(threshold);
  for (int cw = 0; cw < stride; cw += 64) marks[cw / 64] = 0;
  for (int cw = 0; cw < stride; cw += 8) {
    auto found = static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(distances + cw), bound, _CMP_GE_OQ)));
    marks[cw / 64] |= uint64_t{found} << (cw % 64);
  }
}

__attribute__((target("avx512f"))) void Avx512Candidates(const float* distances, int stride,
                                                         float threshold, uint64_t* marks) {
  const __m512 bound = _mm512_set1_ps(threshold);
  for (int cw = 0; cw < stride; cw += 64) marks[cw / 64] = 0;
  for (int cw = 0; cw < stride; cw += 16) {
    uint32_t found = _mm512_cmp_ps_mask(_mm512_loadu_ps(distances + cw), bound, _CMP_GE_OQ);
    marks[cw / 64] |= uint64_t{found} << (cw % 64);
  }
}

__attribute__((target("avx2"))) void Avx2Densities(const float* obs, const float* mean,
                                                   const float* var, const float* det, int dims,
                                                   int stride, float* out) {
  for (int cw = 0; cw < stride; cw += 8) {
    __m256 d = _mm256_loadu_ps(det + cw);
    for (int j = 0; j < dims; ++j) {
      __m256 diff = _mm256_sub_ps(_mm256_set1_ps(obs[j]), _mm256_loadu_ps(mean + j * stride + cw));
      __m256 square = _mm256_mul_ps(diff, diff);
      d = _mm256_sub_ps(d, _mm256_mul_ps(square, _mm256_loadu_ps(var + j * stride + cw)));
    }
    _mm256_storeu_ps(out + cw, d);
  }
}

__attribute__((target("avx512f"))) void Avx512Densities(const float* obs, const float* mean,
                                                        const float* var, const float* det,
                                                        int dims, int stride, float* out) {
  for (int cw = 0; cw < stride; cw += 16) {
    __m512 d = _mm512_loadu_ps(det + cw);
    for (int j = 0; j < dims; ++j) {
      __m512 diff = _mm512_sub_ps(_mm512_set1_ps(obs[j]), _mm512_loadu_ps(mean + j * stride + cw));
      __m512 square = _mm512_mul_ps(diff, diff);
      d = _mm512_sub_ps(d, _mm512_mul_ps(square, _mm512_loadu_ps(var + j * stride + cw)));
    }
    _mm512_storeu_ps(out + cw, d);
  }
}
#endif

// The log-add table is zero from this difference on, so a vector unit looks
// its values up among the first ones only.
constexpr int kAddTableReach = 32;

// The scores of `count` (at least kSenoneLanes) consecutive senones of one
// codebook: per stream the log sum of each top codeword's density and the
// senone's weight for it, summed over the streams. `rows` and `scores` hold
// each stream's top codewords' weight rows and densities, stream-major.
using SenoneKernel = void (*)(const uint8_t* const* rows, const int32_t* scores, int streams,
                              int topN, const uint8_t* table, size_t from, size_t count,
                              int16_t* out);
constexpr size_t kSenoneLanes = 16;

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i Avx2LogAdd(__m256i x, __m256i y, __m256i low,
                                                          __m256i high) {
  __m256i d = _mm256_min_epi16(_mm256_abs_epi16(_mm256_sub_epi16(x, y)),
                               _mm256_set1_epi16(kAddTableReach - 1));
  // The high byte of each index has its top bit set, so its looked-up byte is 0.
  __m256i index = _mm256_or_si256(_mm256_and_si256(d, _mm256_set1_epi16(15)),
                                  _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
  __m256i value =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(low, index), _mm256_shuffle_epi8(high, index),
                         _mm256_cmpgt_epi16(d, _mm256_set1_epi16(15)));
  return _mm256_sub_epi16(_mm256_min_epi16(x, y), value);
}

__attribute__((target("avx2"))) void Avx2Senones(const uint8_t* const* rows, const int32_t* scores,
                                                 int streams, int topN, const uint8_t* table,
                                                 size_t from, size_t count, int16_t* out) {
  const __m256i low =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
  const __m256i high =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16)));
  const size_t end = from + count;
  for (size_t s = from;; s += kSenoneLanes) {
    s = std::min(s, end - kSenoneLanes);  // the last lanes overlap the ones before
    __m256i total = _mm256_setzero_si256();
    for (int f = 0; f < streams; ++f) {
      const uint8_t* const* row = rows + f * topN;
      const int32_t* score = scores + f * topN;
      __m256i density = _mm256_add_epi16(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row[0] + s))),
          _mm256_set1_epi16(static_cast<int16_t>(score[0])));
      for (int k = 1; k < topN; ++k) {
        __m256i term = _mm256_add_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row[k] + s))),
            _mm256_set1_epi16(static_cast<int16_t>(score[k])));
        density = Avx2LogAdd(density, term, low, high);
      }
      total = _mm256_add_epi16(total, density);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + s), total);
    if (s + kSenoneLanes >= end) break;
  }
}
#endif

struct VectorUnit {
  DensityKernel kernel;
  CandidateKernel candidates;
  SenoneKernel senones;  // null: one senone at a time
  const char* name;
};

std::optional<VectorUnit> ChooseUnit(SenoneScorer::Units units) {
  using Units = SenoneScorer::Units;
  if (units == Units::Portable)
    return VectorUnit{&PortableDensities, &PortableCandidates, nullptr, "portable"};
#if defined(__x86_64__)
  __builtin_cpu_init();
  bool avx2 = __builtin_cpu_supports("avx2");
  if (units == Units::Widest && avx2 && __builtin_cpu_supports("avx512f")) {
    return VectorUnit{&Avx512Densities, &Avx512Candidates, &Avx2Senones, "avx512"};
  }
  if (avx2) return VectorUnit{&Avx2Densities, &Avx2Candidates, &Avx2Senones, "avx2"};
#endif
  if (units == Units::Widest)
    return VectorUnit{&PortableDensities, &PortableCandidates, nullptr, "portable"};
  return std::nullopt;
}

// The stream header the model writes before its first frame of scores.
bool ScoreHeader(acmod_s* model, std::string& header) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&bytes, &size);
  if (stream == nullptr) return false;
  bool written = acmod_set_senfh(model, stream) == 0;
  acmod_set_senfh(model, nullptr);  // flushes and closes the stream
  if (written && bytes != nullptr) header.assign(bytes, size);
  std::free(bytes);
  return written && !header.empty();
}

}  // namespace

// What a follower of a take finds of each of its frames.
struct SenoneScorer::Take::Frames {
  const void* scorer = nullptr;  // the codebooks that scored the take
  int32_t count = 0;
  int books = 0;
  std::vector<int> lengths;  // of each stream's features
  size_t width = 0;          // a frame's features, every stream's in turn
  size_t tops = 0;           // a frame's best codewords, [book][stream][rank]
  size_t senones = 0;
  size_t header = 0;
  std::vector<float> features;         // [frame][width]
  std::vector<TopCodeword> codewords;  // [frame + 1][tops]: the start, then as each frame left them
  std::vector<int32_t> best;           // each frame's best senone score, subtracted in the stream
  std::span<const char> stream;        // whole, once set

  // The codewords the frame left when the follower's evaluation of it, from
  // its codewords of the frame `before`, features `obs` and codebooks
  // `active`, would leave the same; null otherwise.
  const TopCodeword* Standing(int32_t frame, const TopCodeword* before, float* const* obs,
                              const bitvec_t* active) const {
    if (stream.empty() || frame < 0 || frame >= count) return nullptr;
    for (int b = 0; b < books; ++b)
      if (bitvec_is_clear(active, b)) return nullptr;
    const TopCodeword* start = codewords.data() + static_cast<size_t>(frame) * tops;
    for (size_t i = 0; i < tops; ++i)
      if (before[i].cw != start[i].cw) return nullptr;
    const float* kept = features.data() + static_cast<size_t>(frame) * width;
    for (size_t f = 0; f < lengths.size(); kept += lengths[f], ++f) {
      if (std::memcmp(obs[f], kept, static_cast<size_t>(lengths[f]) * sizeof(float)) != 0)
        return nullptr;
    }
    return start + tops;
  }

  // The frame's scores as the stream holds them, relative to its best.
  const int16_t* Scores(int32_t frame, std::vector<int16_t>& record) const {
    record.resize(senones);
    size_t at = header + (static_cast<size_t>(frame) * (senones + 1) + 1) * sizeof(int16_t);
    std::memcpy(record.data(), stream.data() + at, senones * sizeof(int16_t));
    return record.data();
  }
};

SenoneScorer::Take::Take() = default;
SenoneScorer::Take::~Take() = default;

void SenoneScorer::Take::SetStream(std::span<const char> stream) {
  if (!frames_) return;
  size_t whole = frames_->header +
                 static_cast<size_t>(frames_->count) * (frames_->senones + 1) * sizeof(int16_t);
  frames_->stream = stream.size() == whole ? stream : std::span<const char>();
}

// The model's parameters, densities laid out codeword-minor for the vector
// unit, and the top codewords of the frame before.
struct SenoneScorer::Codebooks {
  int books = 0;
  int streams = 0;
  int densities = 0;
  int stride = 0;  // densities rounded up to whole vectors
  int topN = 0;
  std::vector<int> lengths;
  std::vector<size_t> offsets;  // of each [book][stream] in means and vars
  std::vector<float> means, vars, dets;
  const uint8_t* const* const* weights = nullptr;  // the library's, [stream][codeword]
  std::vector<uint8_t> senoneBook;
  struct Run {
    size_t from, count;
    int book;
  };
  std::vector<Run> runs;  // of consecutive senones of one codebook
  uint8_t addTable[256] = {};
  std::vector<const uint8_t*> runRows;  // a codebook's top weight rows, stream-major
  std::vector<TopCodeword> top;         // [book][stream][rank], of the frame before
  std::vector<int32_t> runScores;       // a codebook's top densities, stream-major
  // What one thread's evaluation of a codebook writes as it goes.
  struct Scratch {
    std::vector<float> distances;
    std::vector<uint64_t> marks;  // of the codewords that may be taken
    std::vector<int16_t> record;  // a followed frame's scores
  };
  Scratch scratch;  // the grammar decoder's takes'
  VectorUnit unit{};

  size_t Top(int book, int stream) const {
    return (static_cast<size_t>(book) * streams + stream) * topN;
  }

  void Restart() {
    for (int b = 0; b < books; ++b)
      for (int f = 0; f < streams; ++f)
        for (int k = 0; k < topN; ++k) top[Top(b, f) + k].cw = k;
  }

  int32_t Add(int32_t x, int32_t y) const {
    return x > y ? y - addTable[x - y] : x - addTable[y - x];
  }

  // One codeword's density, its dimensions taken in the order the kernels
  // take them.
  float Density(int book, int stream, const float* obs, int cw) const {
    size_t at = static_cast<size_t>(book) * streams + stream;
    const float* mean = means.data() + offsets[at];
    const float* var = vars.data() + offsets[at];
    float d = dets[at * stride + cw];
    for (int j = 0; j < lengths[stream]; ++j) {
      float diff = obs[j] - mean[j * stride + cw];
      float square = diff * diff;
      float term = square * var[j * stride + cw];
      d = d - term;
    }
    return d;
  }

  // The frame before's best codewords rescored and sorted, as the library
  // does for every codebook.
  static void Rescore(TopCodeword* best, int count, const float* rescored) {
    for (int i = 0; i < count; ++i) {
      TopCodeword taken{best[i].cw, static_cast<int32_t>(rescored[i])};
      int j = i - 1;
      for (; j >= 0 && taken.score > best[j].score; --j) best[j + 1] = best[j];
      best[j + 1] = taken;
    }
  }

  void RescoreOnly(int book, int stream, const float* obs, TopCodeword* best) const {
    float before[kLanes];
    for (int i = 0; i < topN; ++i) before[i] = Density(book, stream, obs, best[i].cw);
    Rescore(best, topN, before);
  }

  // The best codewords of a codebook stream, found as the library finds
  // them: those of the frame before rescored and sorted, then every codeword
  // no worse than the current last taken in, in codeword order.
  void EvaluateCodebook(int book, int stream, const float* obs, TopCodeword* best,
                        Scratch& work) const {
    std::vector<float>& distances = work.distances;
    std::vector<uint64_t>& marks = work.marks;
    size_t at = static_cast<size_t>(book) * streams + stream;
    unit.kernel(obs, means.data() + offsets[at], vars.data() + offsets[at],
                dets.data() + at * stride, lengths[stream], stride, distances.data());
    float before[kLanes];
    for (int i = 0; i < topN; ++i) before[i] = distances[best[i].cw];
    Rescore(best, topN, before);
    // The last one taken only gets better, so no codeword below it now is
    // ever taken: only those marked are looked at, in order.
    TopCodeword* worst = best + topN - 1;
    unit.candidates(distances.data(), stride, static_cast<float>(worst->score), marks.data());
    for (size_t w = 0; w < marks.size(); ++w) {
      for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
        int cw = static_cast<int>(w * 64) + __builtin_ctzll(bits);
        float d = distances[cw];
        if (cw >= densities || !(d >= static_cast<float>(worst->score))) continue;
        if (std::any_of(best, best + topN, [cw](const TopCodeword& t) { return t.cw == cw; }))
          continue;
        TopCodeword taken{cw, static_cast<int32_t>(d)};
        int k = topN - 2;
        for (; k >= 0 && taken.score >= best[k].score; --k) best[k + 1] = best[k];
        best[k + 1] = taken;
      }
    }
  }

  // Densities relative to the best codebook's of each stream, negated,
  // scaled down and capped, as the mixture weights are; over the codebooks
  // `active` names (all when null).
  void Normalise(TopCodeword* all, const bitvec_t* active) const {
    for (int f = 0; f < streams; ++f) {
      int32_t norm = kLeastNormScore;
      for (int b = 0; b < books; ++b) {
        if (active == nullptr || bitvec_is_set(active, b))
          norm = std::max(norm, all[Top(b, f)].score >> kScoreShift);
      }
      for (int b = 0; b < books; ++b) {
        if (active != nullptr && bitvec_is_clear(active, b)) continue;
        for (int k = 0; k < topN; ++k) {
          int32_t& score = all[Top(b, f) + k].score;
          score = std::min(-((score >> kScoreShift) - norm), kWorstDensity);
        }
      }
    }
  }

  // The codebooks `active` (a delta list of `activeCount` senones) calls on,
  // all of them with `all`.
  void MarkBooks(bitvec_t* books, const uint8_t* active, int32_t activeCount, bool all) const {
    if (all) {
      bitvec_set_all(books, this->books);
      return;
    }
    bitvec_clear_all(books, this->books);
    for (int32_t i = 0, sen = 0; i < activeCount; ++i) {
      sen += active[i];
      bitvec_set(books, senoneBook[sen]);
    }
  }

  // One frame of `model` (another decoder's copy of this model), step for
  // step as the library evaluates it on its own state: the top codewords of
  // the frames it keeps, every codebook's rescored, those of the frame's
  // senones searched in full, the frame's senones scored. With `take`, a
  // frame that `take` can stand for takes its codewords and scores from it
  // (`followed` marks the frames kept that did, by history slot).
  void EvaluateFor(TiedMixtureModel& model, int16_t* out, const uint8_t* active,
                   int32_t activeCount, float* const* obs, int32_t frame, bool all, Scratch& work,
                   const Take::Frames* take, std::vector<int32_t>& followed,
                   int32_t& framesFollowed) const {
    auto* frames = static_cast<FrameCodewords*>(model.history);
    int at = frame % model.historyCount;
    FrameCodewords& now = frames[at];
    model.current = &now;
    TopCodeword* best = now.top[0][0];
    if (frame >= model.frame) {
      const FrameCodewords& before = frames[at == 0 ? model.historyCount - 1 : at - 1];
      MarkBooks(now.active, active, activeCount, all);
      const TopCodeword* shared =
          take != nullptr ? take->Standing(frame, before.top[0][0], obs, now.active) : nullptr;
      if (take != nullptr) followed[at] = shared != nullptr ? frame : -1;
      if (shared != nullptr) {
        ++framesFollowed;
        std::memcpy(best, shared, Top(books, 0) * sizeof(TopCodeword));
      } else {
        std::memcpy(best, before.top[0][0], Top(books, 0) * sizeof(TopCodeword));
        for (int b = 0; b < books; ++b)
          for (int f = 0; f < streams; ++f) RescoreOnly(b, f, obs[f], best + Top(b, f));
        for (int b = 0; b < books; ++b) {
          if (bitvec_is_clear(now.active, b)) continue;
          for (int f = 0; f < streams; ++f) EvaluateCodebook(b, f, obs[f], best + Top(b, f), work);
        }
        Normalise(best, now.active);
      }
    }
    std::memset(out, 0, senoneBook.size() * sizeof(int16_t));
    int32_t count = all ? static_cast<int32_t>(senoneBook.size()) : activeCount;
    int32_t least = INT32_MAX;
    const int16_t* scored =
        take != nullptr && followed[at] == frame ? take->Scores(frame, work.record) : nullptr;
    const int32_t lift = scored != nullptr ? take->best[static_cast<size_t>(frame)] : 0;
    for (int32_t i = 0, sen = 0; i < count; ++i) {
      sen = all ? i : sen + active[i];
      int32_t score = scored != nullptr ? scored[sen] + lift : Scored(sen, now, best, model);
      least = std::min(least, score);
      out[sen] = static_cast<int16_t>(score);
    }
    for (int16_t& score : std::span(out, senoneBook.size()))
      score = static_cast<int16_t>(score - least);
  }

  // A senone of a frame evaluated anew, its codebook's densities at their
  // worst when the frame did not call on it.
  int32_t Scored(int32_t sen, const FrameCodewords& now, TopCodeword* best,
                 const TiedMixtureModel& model) const {
    int book = senoneBook[sen];
    if (bitvec_is_clear(now.active, book)) {
      for (int f = 0; f < streams; ++f)
        for (int k = 0; k < topN; ++k) best[Top(book, f) + k].score = kWorstDensity;
    }
    return Senone(static_cast<size_t>(sen), best, model.weights);
  }

  // Every senone's score, unnormalised.
  void Senones(int16_t* out) {
    for (const Run& run : runs) {
      if (unit.senones == nullptr || run.count < kSenoneLanes) {
        for (size_t sen = run.from; sen < run.from + run.count; ++sen)
          out[sen] = static_cast<int16_t>(Senone(sen, top.data(), weights));
        continue;
      }
      for (int f = 0; f < streams; ++f) {
        for (int k = 0; k < topN; ++k) {
          const TopCodeword& taken = top[Top(run.book, f) + k];
          runRows[f * topN + k] = weights[f][taken.cw];
          runScores[f * topN + k] = taken.score;
        }
      }
      unit.senones(runRows.data(), runScores.data(), streams, topN, addTable, run.from, run.count,
                   out);
    }
  }

  int32_t Senone(size_t sen, const TopCodeword* all, const uint8_t* const* const* rows) const {
    int book = senoneBook[sen];
    int32_t score = 0;
    for (int f = 0; f < streams; ++f) {
      const TopCodeword* best = all + Top(book, f);
      int32_t density = rows[f][best[0].cw][sen] + best[0].score;
      for (int k = 1; k < topN; ++k)
        density = Add(density, rows[f][best[k].cw][sen] + best[k].score);
      score += density;
    }
    return score;
  }
};

SenoneScorer::~SenoneScorer() = default;

namespace {
// What a taken-over model's function table points to: the table first.
struct TakenTable {
  MixtureFunctions functions;
  const void* state;
};
}  // namespace

struct SenoneScorer::Takeover::State {
  TakenTable table{};
  const MixtureFunctions* library = nullptr;
  TiedMixtureModel* model = nullptr;
  std::shared_ptr<const Codebooks> books;
  Codebooks::Scratch scratch;
  const Take::Frames* take = nullptr;  // followed
  std::vector<int32_t> followed;       // the frame each history slot took from `take`, or -1
  int32_t framesFollowed = 0;

  static int Evaluate(void* mixture, int16_t* scores, uint8_t* active, int32_t activeCount,
                      float** streams, int32_t frame, int32_t all) {
    auto* model = static_cast<TiedMixtureModel*>(mixture);
    auto* table = reinterpret_cast<const TakenTable*>(model->functions);
    auto* state = static_cast<State*>(const_cast<void*>(table->state));
    state->books->EvaluateFor(*model, scores, active, activeCount, streams, frame, all != 0,
                              state->scratch, state->take, state->followed, state->framesFollowed);
    return 0;
  }
};

SenoneScorer::Takeover::Takeover(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->model->functions = &state_->table.functions;
}

SenoneScorer::Takeover::~Takeover() { state_->model->functions = state_->library; }

void SenoneScorer::Takeover::Follow(const Take* take) {
  const Take::Frames* frames = take != nullptr ? take->frames_.get() : nullptr;
  bool usable =
      frames != nullptr && frames->scorer == state_->books.get() && !frames->stream.empty();
  state_->take = usable ? frames : nullptr;
  state_->followed.assign(static_cast<size_t>(state_->model->historyCount), -1);
  state_->framesFollowed = 0;
}

int32_t SenoneScorer::Takeover::FramesFollowed() const { return state_->framesFollowed; }

std::unique_ptr<SenoneScorer::Takeover> SenoneScorer::TakeOver(acmod_s* other) const {
  if (other == nullptr) return nullptr;
  ModelHead head;
  std::memcpy(&head, other, sizeof head);
  TiedMixtureModel* mixture = head.mixture;
  const Codebooks& books = *codebooks_;
  if (mixture == nullptr || mixture->functions == nullptr || mixture->functions->name == nullptr ||
      std::strcmp(mixture->functions->name, "ptm") != 0 || mixture->gaussians == nullptr ||
      mixture->weightCodebook != nullptr || mixture->frameRatio != 1 ||
      mixture->topN != books.topN || mixture->senones != static_cast<int32_t>(senones_) ||
      mixture->history == nullptr || mixture->historyCount < 1 || mixture->addLogmath == nullptr) {
    return nullptr;
  }
  const Gaussians& g = *mixture->gaussians;
  if (g.books != books.books || g.streams != books.streams || g.densities != books.densities)
    return nullptr;
  // The same parameters, to the bit.
  for (int b = 0; b < g.books; ++b) {
    for (int f = 0; f < g.streams; ++f) {
      if (g.lengths[f] != books.lengths[f]) return nullptr;
      size_t at = static_cast<size_t>(b) * g.streams + f;
      auto dims = static_cast<size_t>(g.lengths[f]);
      auto stride = static_cast<size_t>(books.stride);
      const float* mean = books.means.data() + books.offsets[at];
      const float* var = books.vars.data() + books.offsets[at];
      for (int cw = 0; cw < g.densities; ++cw) {
        if (std::memcmp(&g.det[b][f][cw], &books.dets[at * stride + cw], sizeof(float)) != 0)
          return nullptr;
        for (size_t j = 0; j < dims; ++j) {
          if (std::memcmp(&g.mean[b][f][0][cw * dims + j], &mean[j * stride + cw], sizeof(float)) ||
              std::memcmp(&g.var[b][f][0][cw * dims + j], &var[j * stride + cw], sizeof(float)))
            return nullptr;
        }
      }
    }
  }
  for (int f = 0; f < g.streams; ++f)
    for (int cw = 0; cw < g.densities; ++cw)
      if (std::memcmp(mixture->weights[f][cw], books.weights[f][cw], senones_) != 0) return nullptr;
  if (std::memcmp(mixture->senoneBook, books.senoneBook.data(), senones_) != 0) return nullptr;
  for (int d = 0; d < 256; ++d)
    if (logmath_add(mixture->addLogmath, 0, -d) != books.addTable[d]) return nullptr;
  auto state = std::make_unique<Takeover::State>();
  state->library = mixture->functions;
  state->model = mixture;
  state->books = codebooks_;
  state->scratch.distances.assign(static_cast<size_t>(books.stride), 0.0f);
  state->scratch.marks.assign((static_cast<size_t>(books.stride) + 63) / 64, 0);
  state->table.functions = *mixture->functions;
  state->table.functions.evaluate = &Takeover::State::Evaluate;
  state->table.state = state.get();
  return std::unique_ptr<Takeover>(new Takeover(std::move(state)));
}

acmod_s* AcousticModelOf(ps_decoder_s* decoder) {
  // The installed library keeps the model in the decoder's third field,
  // after the configuration and a count; taken only when the model's own
  // first fields are the configuration, log tables, front end and feature
  // computation that the decoder's public calls name.
  struct DecoderHead {
    cmd_ln_t* config;
    int refcount;
    acmod_s* acmod;
  };
  if (decoder == nullptr) return nullptr;
  DecoderHead decoderHead;
  std::memcpy(&decoderHead, decoder, sizeof decoderHead);
  if (decoderHead.config != ps_get_config(decoder) || decoderHead.acmod == nullptr) return nullptr;
  ModelHead head;
  std::memcpy(&head, decoderHead.acmod, sizeof head);
  bool same = head.config == ps_get_config(decoder) && head.logmath == ps_get_logmath(decoder) &&
              head.fe == ps_get_fe(decoder) && head.feat == ps_get_feat(decoder);
  return same ? decoderHead.acmod : nullptr;
}

std::unique_ptr<SenoneScorer> SenoneScorer::Of(ps_decoder_s* decoder, acmod_s* model, Units units) {
  std::optional<VectorUnit> unit = ChooseUnit(units);
  if (decoder == nullptr || model == nullptr || !unit) return nullptr;
  ModelHead head;
  std::memcpy(&head, model, sizeof head);
  cmd_ln_t* config = ps_get_config(decoder);
  if (head.config != config || head.feat != ps_get_feat(decoder) || head.mixture == nullptr) {
    return nullptr;
  }
  const TiedMixtureModel& mixture = *head.mixture;
  if (mixture.functions == nullptr || mixture.functions->name == nullptr ||
      std::strcmp(mixture.functions->name, "ptm") != 0 || mixture.config != config ||
      mixture.logmath != ps_get_logmath(decoder) || mixture.gaussians == nullptr ||
      mixture.weightCodebook != nullptr || mixture.frameRatio != 1 ||
      mixture.topN != cmd_ln_int32_r(config, "-topn") || mixture.topN < 1 ||
      mixture.topN > kLanes || mixture.addLogmath == nullptr ||
      logmath_get_width(mixture.addLogmath) != 1) {
    return nullptr;
  }
  const Gaussians& g = *mixture.gaussians;
  feat_t* feat = head.feat;
  if (g.logmath != mixture.logmath || g.streams != feat_dimension1(feat) || g.books < 1 ||
      g.books > 256 || g.densities <= mixture.topN || g.densities > 4096 || mixture.senones < 1) {
    return nullptr;
  }
  uint32_t tableSize = 0, width = 0, shift = 0;
  logmath_get_table_shape(mixture.addLogmath, &tableSize, &width, &shift);
  if (tableSize < 256) return nullptr;

  auto scorer = std::unique_ptr<SenoneScorer>(new SenoneScorer());
  scorer->decoder_ = decoder;
  scorer->senones_ = static_cast<size_t>(mixture.senones);
  auto books = std::make_shared<Codebooks>();
  books->unit = *unit;
  books->books = g.books;
  books->streams = g.streams;
  books->densities = g.densities;
  books->stride = (g.densities + kLanes - 1) / kLanes * kLanes;
  books->topN = mixture.topN;
  for (int f = 0; f < g.streams; ++f) {
    if (g.lengths[f] != static_cast<int32_t>(feat_dimension2(feat, f))) return nullptr;
    books->lengths.push_back(g.lengths[f]);
  }
  const size_t stride = static_cast<size_t>(books->stride);
  // Codewords past the last (whole vectors) never score.
  books->dets.assign(static_cast<size_t>(g.books) * g.streams * stride, -INFINITY);
  for (int b = 0; b < g.books; ++b) {
    for (int f = 0; f < g.streams; ++f) {
      size_t at = static_cast<size_t>(b) * g.streams + f;
      size_t dims = static_cast<size_t>(g.lengths[f]);
      books->offsets.push_back(books->means.size());
      books->means.resize(books->means.size() + dims * stride, 0.0f);
      books->vars.resize(books->vars.size() + dims * stride, 0.0f);
      float* mean = books->means.data() + books->offsets.back();
      float* var = books->vars.data() + books->offsets.back();
      const float* fromMean = g.mean[b][f][0];
      const float* fromVar = g.var[b][f][0];
      for (int cw = 0; cw < g.densities; ++cw) {
        books->dets[at * stride + cw] = g.det[b][f][cw];
        for (size_t j = 0; j < dims; ++j) {
          mean[j * stride + cw] = fromMean[cw * dims + j];
          var[j * stride + cw] = fromVar[cw * dims + j];
        }
      }
    }
  }
  books->weights = mixture.weights;
  // The library adds a weight and a density through a table it does not
  // bound: it relies on weights no worse than this.
  for (int f = 0; f < g.streams; ++f)
    for (int cw = 0; cw < g.densities; ++cw)
      for (size_t s = 0; s < scorer->senones_; ++s)
        if (mixture.weights[f][cw][s] > kWorstWeight) return nullptr;
  books->senoneBook.assign(mixture.senoneBook, mixture.senoneBook + scorer->senones_);
  if (*std::max_element(books->senoneBook.begin(), books->senoneBook.end()) >= g.books)
    return nullptr;
  for (int d = 0; d < 256; ++d)
    books->addTable[d] = static_cast<uint8_t>(logmath_add(mixture.addLogmath, 0, -d));
  if (std::any_of(books->addTable + kAddTableReach, books->addTable + 256,
                  [](uint8_t v) { return v != 0; })) {
    books->unit.senones = nullptr;
  }
  for (size_t sen = 0; sen < scorer->senones_; ++sen) {
    int book = books->senoneBook[sen];
    if (books->runs.empty() || books->runs.back().book != book)
      books->runs.push_back({sen, 0, book});
    ++books->runs.back().count;
  }
  books->runRows.resize(static_cast<size_t>(g.streams) * mixture.topN);
  books->top.assign(static_cast<size_t>(g.books) * g.streams * mixture.topN, TopCodeword{});
  books->runScores.resize(static_cast<size_t>(g.streams) * mixture.topN);
  books->scratch.distances.assign(stride, 0.0f);
  books->scratch.marks.assign((stride + 63) / 64, 0);
  scorer->codebooks_ = std::move(books);
  if (!ScoreHeader(model, scorer->header_)) return nullptr;
  return scorer;
}

const char* SenoneScorer::Unit() const { return codebooks_->unit.name; }

int16_t SenoneScorer::EvaluateFrame(float* const* streams, int16_t* scores) {
  Codebooks& books = *codebooks_;
  for (int b = 0; b < books.books; ++b)
    for (int f = 0; f < books.streams; ++f)
      books.EvaluateCodebook(b, f, streams[f], books.top.data() + books.Top(b, f), books.scratch);
  books.Normalise(books.top.data(), nullptr);
  books.Senones(scores);
  int16_t best = *std::min_element(scores, scores + senones_);
  for (size_t sen = 0; sen < senones_; ++sen)
    scores[sen] = static_cast<int16_t>(scores[sen] - best);
  return best;
}

// Room for `count` frames of the take, and the codewords each starts from.
void SenoneScorer::Begin(Take::Frames& take, int32_t count) const {
  const Codebooks& books = *codebooks_;
  take = Take::Frames{};
  take.scorer = codebooks_.get();
  take.count = count;
  take.books = books.books;
  take.lengths = books.lengths;
  for (int length : books.lengths) take.width += static_cast<size_t>(length);
  take.tops = books.Top(books.books, 0);
  take.senones = senones_;
  take.header = header_.size();
  take.features.resize(static_cast<size_t>(count) * take.width);
  take.codewords.resize((static_cast<size_t>(count) + 1) * take.tops);
  std::copy_n(books.top.begin(), take.tops, take.codewords.begin());
  take.best.resize(static_cast<size_t>(count));
}

void SenoneScorer::Keep(Take::Frames& take, int32_t frame, float* const* streams,
                        int16_t best) const {
  const Codebooks& books = *codebooks_;
  float* features = take.features.data() + static_cast<size_t>(frame) * take.width;
  for (int f = 0; f < books.streams; features += books.lengths[f], ++f)
    std::copy_n(streams[f], books.lengths[f], features);
  std::copy_n(books.top.begin(), take.tops,
              take.codewords.begin() + static_cast<ptrdiff_t>((frame + 1) * take.tops));
  take.best[frame] = best;
}

bool SenoneScorer::Score(float** cepstra, int32_t frames, const Sink& sink, Take* take) {
  if (take != nullptr) take->frames_.reset();
  feat_t* feat = ps_get_feat(decoder_);
  if (frames <= 0 || !sink(header_.data(), header_.size())) return false;
  std::unique_ptr<mfcc_t**, void (*)(mfcc_t***)> features(
      feat_array_alloc(feat, frames + feat_window_size(feat)), &feat_array_free);
  if (!features) return false;
  int32_t consumed = frames;
  int32_t count = feat_s2mfc2feat_live(feat, cepstra, &consumed, TRUE, TRUE, features.get());
  codebooks_->Restart();
  auto kept = take != nullptr && count > 0 ? std::make_unique<Take::Frames>() : nullptr;
  if (kept) Begin(*kept, count);
  // One frame's record: the count of senones scored (all), then each score.
  std::vector<int16_t> record(senones_ + 1);
  record[0] = static_cast<int16_t>(senones_);
  for (int32_t frame = 0; frame < count; ++frame) {
    int16_t best = EvaluateFrame(features.get()[frame], record.data() + 1);
    if (kept) Keep(*kept, frame, features.get()[frame], best);
    if (!sink(reinterpret_cast<const char*>(record.data()), record.size() * sizeof(int16_t)))
      return false;
  }
  if (kept) take->frames_ = std::move(kept);
  return count > 0;
}

}  // namespace speech
