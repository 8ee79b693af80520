/*
 * Reads the phone definitions and transition matrices of an acoustic model and uses them to
 * measure how well phones fit scored audio frames. Load checks the indexes in the files once, so
 * that HmmOf can later follow a phone to its senones and transitions without checks. FrameScores
 * gives the cost of each senone per frame; FitOver and FitsFrom combine it with an Hmm into log
 * likelihoods. StretchesOf builds on those fits: a forward and a backward sum over the ways to lay
 * a phone sequence across the frames yield weighted stretches for each phone.
 */
#include "speech/phone_models.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace speech {
namespace {

constexpr char kDefinitionMagic[] = "BMDF";
constexpr int32_t kDefinitionVersion = 1;
constexpr uint32_t kByteOrderMagic = 0x11223344;
constexpr char kHeaderEnd[] = "endhdr\n";
// Transitions no likelier than this are floored, as the decoder does.
constexpr double kTransitionFloor = 1e-4;

// Fails only when the file cannot be opened. An empty file gives an empty vector, which the format
// checks of the callers then refuse.
std::optional<std::vector<char>> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::vector<char>(std::istreambuf_iterator<char>(file), {});
}

// Reads little-endian fields of a file in memory in turn; `ok` turns false
// at the first read past its end and stays so.
class Reader {
 public:
  // The reader only views the bytes, so their owner has to outlive it.
  explicit Reader(std::span<const char> bytes, size_t at = 0) : bytes_(bytes), at_(at) {}

  // A failed read returns a zero value and does not move, which lets callers read a run of fields
  // and test Ok() once. The copy through memcpy is needed because a field may lie at an unaligned
  // address.
  template <typename T>
  T Next() {
    T value{};
    if (!Has(sizeof value)) return value;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  // Takes text up to its null byte and steps over that byte. Without a terminator before the end
  // of the bytes, the reader fails and the text is empty.
  std::string NextString() {
    auto end = std::find(bytes_.begin() + static_cast<ptrdiff_t>(std::min(at_, bytes_.size())),
                         bytes_.end(), '\0');
    if (end == bytes_.end()) return ok_ = false, std::string();
    std::string text(bytes_.data() + at_, static_cast<size_t>(end - bytes_.begin()) - at_);
    at_ += text.size() + 1;
    return text;
  }
  void Skip(size_t count) {
    if (Has(count)) at_ += count;
  }
  // Counts from the start of the bytes, not from the reader's starting point. At 10 with boundary
  // 4 it skips 2; at 12 the outer remainder turns the 4 into 0.
  void AlignTo(size_t boundary) { Skip((boundary - at_ % boundary) % boundary); }
  // Not a pure query: asking for more than is left marks the reader as failed for good. The min
  // keeps the unsigned subtraction from wrapping.
  bool Has(size_t count) {
    ok_ = ok_ && count <= bytes_.size() - std::min(at_, bytes_.size());
    return ok_;
  }
  bool Ok() const { return ok_; }
  size_t At() const { return at_; }

 private:
  std::span<const char> bytes_;
  size_t at_;
  bool ok_ = true;
};

// Where the fields of a file with a text header ("s3", names and values,
// "endhdr") start: after the header and its byte-order word; 0 when it has
// none or is of the other byte order.
size_t AfterTextHeader(std::span<const char> bytes) {
  // Only the first 4096 bytes are searched, so a large file without a header is given up quickly.
  std::string_view text(bytes.data(), std::min<size_t>(bytes.size(), 4096));
  size_t end = text.find(kHeaderEnd);
  if (text.substr(0, 3) != "s3\n" || end == std::string_view::npos) return 0;
  Reader reader(bytes, end + sizeof kHeaderEnd - 1);
  return reader.Next<uint32_t>() == kByteOrderMagic && reader.Ok() ? reader.At() : 0;
}

// Each matrix's rows as the log probabilities of staying and of moving on.
std::optional<std::vector<std::array<double, 2 * kPhoneStates>>> ReadTransitions(
    const std::string& path) {
  std::optional<std::vector<char>> bytes = ReadFile(path);
  if (!bytes) return std::nullopt;
  size_t start = AfterTextHeader(*bytes);
  if (start == 0) return std::nullopt;
  Reader reader(*bytes, start);
  int32_t count = reader.Next<int32_t>(), from = reader.Next<int32_t>(),
          to = reader.Next<int32_t>();
  int32_t total = reader.Next<int32_t>();
  // One row per state and one column more than there are states, the last being the exit from the
  // phone.
  if (!reader.Ok() || from != kPhoneStates || to != kPhoneStates + 1 || count <= 0 ||
      total != count * from * to) {
    return std::nullopt;
  }
  std::vector<std::array<double, 2 * kPhoneStates>> matrices(static_cast<size_t>(count));
  for (auto& matrix : matrices) {
    for (int state = 0; state < kPhoneStates; ++state) {
      std::array<double, kPhoneStates + 1> row{};
      // Negative cells count as zero. Reads past the end also give zeros, so a truncated file ends
      // in an empty row or in the Ok() test after the loop.
      for (double& cell : row) cell = std::max(0.0f, reader.Next<float>());
      double sum = 0;
      for (double cell : row) sum += cell;
      if (sum <= 0) return std::nullopt;
      // Rows need not sum to one. A first row of 6, 4, 0, 0 gives log 0.6 for staying and log 0.4
      // for moving on. The floor keeps a zero cell at about -9.2 instead of minus infinity.
      matrix[state] = std::log(std::max(kTransitionFloor, row[state] / sum));
      matrix[kPhoneStates + state] = std::log(std::max(kTransitionFloor, row[state + 1] / sum));
    }
  }
  return reader.Ok() ? std::optional(std::move(matrices)) : std::nullopt;
}

}  // namespace

// Reads the sections strictly in file order, since the position of each follows from the sizes of
// those before it. A count or index that does not fit gives nullopt, so no partly filled model is
// returned.
std::optional<PhoneModels> PhoneModels::Load(const std::string& folder) {
  std::optional<std::vector<char>> bytes = ReadFile(folder + "/mdef");
  if (!bytes || bytes->size() < 4 || std::memcmp(bytes->data(), kDefinitionMagic, 4) != 0) {
    return std::nullopt;
  }
  Reader reader(*bytes, 4);
  int32_t version = reader.Next<int32_t>(), headerLength = reader.Next<int32_t>();
  if (version != kDefinitionVersion || headerLength < 0) return std::nullopt;
  reader.Skip(static_cast<size_t>(headerLength));
  reader.AlignTo(4);
  // Declarators are initialised from left to right, so the order of these names is the file's
  // layout; do not reorder them.
  int32_t ciCount = reader.Next<int32_t>(), phoneCount = reader.Next<int32_t>();
  int32_t states = reader.Next<int32_t>(), ciSenones = reader.Next<int32_t>();
  int32_t senones = reader.Next<int32_t>(), matrices = reader.Next<int32_t>();
  int32_t sequences = reader.Next<int32_t>(), contexts = reader.Next<int32_t>();
  int32_t treeNodes = reader.Next<int32_t>(), silence = reader.Next<int32_t>();
  // The senone limit matches the 16-bit indexes read further down, and the silence phone has to be
  // one of the context-independent ones.
  if (!reader.Ok() || states != kPhoneStates || contexts != 3 || ciCount <= 0 ||
      phoneCount < ciCount || ciSenones > senones || senones > 65535 || sequences <= 0 ||
      treeNodes < 0 || silence < 0 || silence >= ciCount) {
    return std::nullopt;
  }
  PhoneModels models;
  models.silence_ = silence;
  models.senoneCount_ = senones;
  for (int32_t i = 0; i < ciCount; ++i) models.ciNames_.push_back(reader.NextString());
  // The names have arbitrary lengths, so the tree starts at the next multiple of four: names
  // ending at offset 137 put it at 140.
  reader.AlignTo(4);
  // A node takes 2 + 2 + 4 bytes. Testing the whole section first refuses an oversized count
  // before the loop stores anything.
  if (!reader.Has(size_t{8} * static_cast<size_t>(treeNodes))) return std::nullopt;
  for (int32_t i = 0; i < treeNodes; ++i) {
    // What `value` means depends on `children`: with children it is the index of the first one,
    // without it is a phone index.
    TreeNode node;
    node.context = reader.Next<int16_t>();
    node.children = reader.Next<int16_t>();
    node.value = reader.Next<int32_t>();
    models.tree_.push_back(node);
  }
  if (!reader.Has(size_t{12} * static_cast<size_t>(phoneCount))) return std::nullopt;
  std::vector<uint8_t> bases;
  for (int32_t i = 0; i < phoneCount; ++i) {
    // The braces matter: a braced list is evaluated left to right, whereas function arguments have
    // no fixed order, and the sequence index comes first in the file.
    Phone phone{reader.Next<int32_t>(), reader.Next<int32_t>()};
    auto attributes = reader.Next<std::array<uint8_t, 4>>();
    if (i < ciCount) models.fillers_.push_back(attributes[0] != 0);
    // The context-independent phones come first and are their own base; later ones name their base
    // in the second attribute byte.
    bases.push_back(i < ciCount ? static_cast<uint8_t>(i) : attributes[1]);
    if (bases.back() >= ciCount) return std::nullopt;
    // HmmOf indexes with these two numbers unchecked, so they are bounded here. The bound on
    // transitions holds only because the matrix count is compared with the loaded matrices at the
    // end.
    if (phone.sequence < 0 || phone.sequence >= sequences || phone.transitions < 0 ||
        phone.transitions >= matrices) {
      return std::nullopt;
    }
    models.phones_.push_back(phone);
  }
  if (reader.Next<int32_t>() != sequences * states) return std::nullopt;
  if (!reader.Has(size_t{2} * static_cast<size_t>(sequences * states))) return std::nullopt;
  for (int32_t i = 0; i < sequences * states; ++i) {
    uint16_t senone = reader.Next<uint16_t>();
    if (senone >= senones) return std::nullopt;
    models.sequences_.push_back(senone);
  }
  models.senoneBase_.assign(static_cast<size_t>(senones), 0);
  // Lets a senone be traced back to a base phone. Where phones share a senone the last one in file
  // order decides, and a senone without a phone keeps 0.
  for (size_t i = 0; i < models.phones_.size(); ++i) {
    for (int state = 0; state < kPhoneStates; ++state) {
      size_t at = static_cast<size_t>(models.phones_[i].sequence * kPhoneStates + state);
      models.senoneBase_[models.sequences_[at]] = bases[i];
    }
  }
  auto transitions = ReadTransitions(folder + "/transition_matrices");
  if (!reader.Ok() || !transitions || static_cast<int32_t>(transitions->size()) != matrices) {
    return std::nullopt;
  }
  models.transitions_ = std::move(*transitions);
  return models;
}

// The index of an exactly matching name, or -1; test for -1 before passing the result on to HmmOf.
int PhoneModels::CiPhone(std::string_view symbol) const {
  auto found = std::find(ciNames_.begin(), ciNames_.end(), symbol);
  return found != ciNames_.end() ? static_cast<int>(found - ciNames_.begin()) : -1;
}

// The tree holds a level of word positions, then the base phone, the left and
// the right context; a node without children names the phone.
int PhoneModels::Triphone(int base, int left, int right, WordPosition position) const {
  // Siblings lie next to each other, so a child is found by scanning `count` nodes from `first`.
  // The bounds tests keep a range read from the file inside the tree.
  auto child = [&](int first, int count, int context) -> const TreeNode* {
    for (int i = first; i < first + count && i < static_cast<int>(tree_.size()); ++i) {
      if (i >= 0 && tree_[static_cast<size_t>(i)].context == context) {
        return &tree_[static_cast<size_t>(i)];
      }
    }
    return nullptr;
  };
  constexpr int kPositions = 4;
  // The first four nodes are the roots, one per word position. Each further step searches the
  // children of the node just found, and -1 results as soon as a context has no match.
  const TreeNode* node = child(0, kPositions, static_cast<int>(position));
  for (int context : {base, left, right}) {
    if (node == nullptr || node->children == 0) return -1;
    node = child(node->value, node->children, context);
  }
  // After the right context the node has to be a leaf, and its phone has to lie beyond the
  // context-independent ones to count as a triphone.
  if (node == nullptr || node->children != 0 || node->value < CiCount() ||
      node->value >= static_cast<int>(phones_.size())) {
    return -1;
  }
  return node->value;
}

// `phone` must be a valid index; -1 from a failed lookup is not caught. With three states, state 1
// of sequence 5 reads entry 5 * 3 + 1 = 16.
PhoneModels::Hmm PhoneModels::HmmOf(int phone) const {
  const Phone& entry = phones_[static_cast<size_t>(phone)];
  const auto& matrix = transitions_[static_cast<size_t>(entry.transitions)];
  Hmm hmm;
  for (int state = 0; state < kPhoneStates; ++state) {
    hmm.senones[state] = sequences_[static_cast<size_t>(entry.sequence * kPhoneStates + state)];
    hmm.stay[state] = matrix[state];
    hmm.next[state] = matrix[kPhoneStates + state];
  }
  return hmm;
}

// Keeps pointers into `bytes` and copies nothing, so the buffer has to outlive the result. A
// header with no frames after it is valid and gives zero frames.
std::optional<FrameScores> FrameScores::Parse(std::span<const char> bytes, int senones) {
  size_t start = AfterTextHeader(bytes);
  if (start == 0 || senones <= 0) return std::nullopt;
  FrameScores scores;
  Reader reader(bytes, start);
  size_t frameBytes = 2 * static_cast<size_t>(senones);
  // A frame is a 16-bit senone count and that many 16-bit scores, so 5000 senones take 10002
  // bytes. A differing count or a cut-off last frame rejects everything.
  while (reader.At() < bytes.size()) {
    if (reader.Next<int16_t>() != senones || !reader.Has(frameBytes)) return std::nullopt;
    scores.frames_.push_back(bytes.data() + reader.At());
    reader.Skip(frameBytes);
  }
  return scores;
}

// The log likelihood of the best state path over `first` to `last`, both included, with the final
// move out of the phone. A reversed range or one past the last frame gives minus infinity.
double FitOver(const PhoneModels::Hmm& hmm, const FrameScores& scores, size_t first, size_t last,
               double natsPerUnit) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  if (first > last || last >= scores.Frames()) return kNone;
  // Over fewer frames than states, a state may be passed over at the cost of
  // moving on.
  bool passOver = last - first + 1 < kPhoneStates;
  std::array<double, kPhoneStates> path{kNone, kNone, kNone};
  for (size_t f = first; f <= last; ++f) {
    std::array<double, kPhoneStates> next{kNone, kNone, kNone};
    for (int s = 0; s < kPhoneStates; ++s) {
      // Normally a path starts in state 0 at no cost. In a range shorter than the states it may
      // start in a later state, also at no cost.
      double best = f == first ? (s == 0 || passOver ? 0.0 : kNone) : path[s] + hmm.stay[s];
      if (f > first && s > 0) best = std::max(best, path[s - 1] + hmm.next[s - 1]);
      if (f > first && s > 1 && passOver) best = std::max(best, path[s - 2] + hmm.next[s - 2]);
      // Scores are costs, hence the subtraction; natsPerUnit brings them to the scale of the log
      // transitions.
      next[s] = best - scores.Score(f, hmm.senones[s]) * natsPerUnit;
    }
    path = next;
  }
  double exit = path[kPhoneStates - 1] + hmm.next[kPhoneStates - 1];
  if (passOver) {
    // A short path may also leave from an earlier state, paying that state's cost of moving on.
    // Over a single frame this picks the best single state.
    for (int s = 0; s < kPhoneStates - 1; ++s) exit = std::max(exit, path[s] + hmm.next[s]);
  }
  return exit;
}

// Element k is the fit over k + 1 frames from `first`. One pass serves all lengths, because the
// path values after each frame already hold the answer for a stretch ending there.
std::vector<double> FitsFrom(const PhoneModels::Hmm& hmm, const FrameScores& scores, size_t first,
                             size_t longest, double natsPerUnit) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  if (first >= scores.Frames()) return {};
  // Cut at the end of the audio: with 100 frames, first 95 and longest 10 give 5 fits.
  std::vector<double> fits(std::min(longest, scores.Frames() - first));
  // Each state held at least one frame: the Viterbi recursion without
  // passing over, as FitOver has it over as many frames as states or more.
  std::array<double, kPhoneStates> path{kNone, kNone, kNone};
  for (size_t k = 0; k < fits.size(); ++k) {
    size_t f = first + k;
    std::array<double, kPhoneStates> next{kNone, kNone, kNone};
    for (int s = 0; s < kPhoneStates; ++s) {
      double best = k == 0 ? (s == 0 ? 0.0 : kNone) : path[s] + hmm.stay[s];
      if (k > 0 && s > 0) best = std::max(best, path[s - 1] + hmm.next[s - 1]);
      next[s] = best - scores.Score(f, hmm.senones[s]) * natsPerUnit;
    }
    path = next;
    // Stretches shorter than the states need the passing-over rule, which this recursion lacks.
    // With three states, the first two fits come from FitOver and the rest from here.
    fits[k] = k + 1 < kPhoneStates ? FitOver(hmm, scores, first, f, natsPerUnit)
                                   : path[kPhoneStates - 1] + hmm.next[kPhoneStates - 1];
  }
  return fits;
}

namespace {

constexpr double kNoWay = -std::numeric_limits<double>::infinity();

// Terms this far below the sum (nats) leave it as it is in doubles.
constexpr double kNegligible = 40.0;

// The logarithm of the sum of two likelihoods given as logarithms; 0 and 0 give about 0.69.
// Testing for kNoWay first avoids subtracting infinities, which would give NaN.
double LogAdd(double a, double b) {
  if (a < b) std::swap(a, b);
  return b == kNoWay || b < a - kNegligible ? a : a + std::log1p(std::exp(b - a));
}

// Ways of laying the sequence this much less likely (in the sharpened
// likelihood) than the best one over the same frames are not followed, and
// stretches of a smaller share are left out.
constexpr double kLayingBeam = 12.0;
constexpr double kLeastLogShare = -7.0;  // about a thousandth

// The sums over the ways of laying the first i phones over the first t
// frames (`before`) and the last phones from i over the frames from t
// (`after`), with the fits of each phone from each start the search
// followed.
struct Layings {
  size_t frames = 0;
  std::vector<std::vector<double>> before, after;
  std::vector<std::vector<std::vector<double>>> fits;  // [phone][start][k]: over k + 1 frames
};

// Subtracts the smaller from the larger, since a negative difference would wrap in size_t.
double Distance(size_t a, size_t b) { return static_cast<double>(a > b ? a - b : b - a); }

Layings Forward(const std::vector<SequencePhone>& sequence, const FrameScores& scores,
                double natsPerUnit, double sharpness) {
  Layings l;
  l.frames = scores.Frames();
  size_t n = sequence.size();
  // Times are boundaries between frames, 0 to `frames`, so there is one more of them than frames.
  l.before.assign(n + 1, std::vector<double>(l.frames + 1, kNoWay));
  l.fits.assign(n, std::vector<std::vector<double>>(l.frames + 1));
  l.before[0][0] = 0;
  // A laid phone takes at least one frame and adds only to later times, so before[i][t] is
  // complete once t is reached. Skipping an optional phone adds at the same t, which is why i has
  // to ascend.
  for (size_t t = 0; t <= l.frames; ++t) {
    double best = kNoWay;
    for (size_t i = 0; i < n; ++i) best = std::max(best, l.before[i][t]);
    for (size_t i = 0; i < n; ++i) {
      const SequencePhone& phone = sequence[i];
      double here = l.before[i][t];
      if (here == kNoWay || here < best - kLayingBeam) continue;
      if (phone.optional) l.before[i + 1][t] = LogAdd(l.before[i + 1][t], here);
      if (t < phone.firstFrom || t > phone.firstTo) continue;
      std::vector<double>& fits = l.fits[i][t];
      fits = FitsFrom(phone.hmm, scores, t, phone.longest, natsPerUnit);
      for (size_t k = 0; k < fits.size(); ++k) {
        bool within = t + k >= phone.lastFrom && t + k <= phone.lastTo;
        // The costs of straying come off after sharpening and are not scaled by it. Starting at 12
        // with startNear 10 and startCost 0.5 takes off 1.0.
        double away = phone.startCost * Distance(t, phone.startNear) +
                      phone.endCost * Distance(t + k, phone.endNear);
        fits[k] = within ? fits[k] * sharpness - away : kNoWay;
        // Frame t + k is the last one used, so the next phone begins one later: t = 4 and k = 2
        // cover frames 4 to 6 and lead to time 7.
        l.before[i + 1][t + k + 1] = LogAdd(l.before[i + 1][t + k + 1], here + fits[k]);
      }
      // A start the search follows keeps its fits, possibly none (past the
      // last frame), marked by one more element than it has.
      fits.push_back(kNoWay);
    }
  }
  return l;
}

// Only through the starts the forward sums followed, so that both sum over
// the same ways.
void Backward(const std::vector<SequencePhone>& sequence, Layings& l) {
  size_t n = sequence.size();
  l.after.assign(n + 1, std::vector<double>(l.frames + 1, kNoWay));
  l.after[n][l.frames] = 0;
  for (size_t t = l.frames + 1; t-- > 0;) {
    // Runs from the last phone down, because a skipped optional phone reads the value of its
    // successor at the same time.
    for (size_t i = n; i-- > 0;) {
      const std::vector<double>& fits = l.fits[i][t];
      if (fits.empty()) continue;
      double sum = sequence[i].optional ? l.after[i + 1][t] : kNoWay;
      // The bound leaves out the extra marker element at the end of the fits.
      for (size_t k = 0; k + 1 < fits.size(); ++k)
        sum = LogAdd(sum, fits[k] + l.after[i + 1][t + k + 1]);
      l.after[i][t] = sum;
    }
  }
}

}  // namespace

std::vector<std::vector<WeightedStretch>> StretchesOf(const std::vector<SequencePhone>& sequence,
                                                      const FrameScores& scores, double natsPerUnit,
                                                      double sharpness) {
  if (sequence.empty()) return {};
  Layings l = Forward(sequence, scores, natsPerUnit, sharpness);
  double total = l.before[sequence.size()][l.frames];
  // No way of laying the sequence reaches exactly the last frame, so the result is empty, without
  // even an entry per phone.
  if (!std::isfinite(total)) return {};
  Backward(sequence, l);
  std::vector<std::vector<WeightedStretch>> stretches(sequence.size());
  for (size_t i = 0; i < sequence.size(); ++i) {
    double sum = 0, likeliest = kNoWay;
    WeightedStretch best;
    for (size_t t = 0; t < l.frames; ++t) {
      const std::vector<double>& fits = l.fits[i][t];
      if (l.before[i][t] == kNoWay) continue;
      for (size_t k = 0; k + 1 < fits.size(); ++k) {
        // The log share of all ways that put this phone on exactly these frames. With -3 before,
        // -5 for the fit, -2 after and a total of -9.5 it is -0.5, a weight of about 0.61.
        double share = l.before[i][t] + fits[k] + l.after[i + 1][t + k + 1] - total;
        if (share > likeliest) likeliest = share, best = {t, t + k, std::exp(share)};
        if (share >= kLeastLogShare)
          stretches[i].push_back({t, t + k, std::exp(share)}), sum += stretches[i].back().weight;
      }
    }
    // A phone spread thinly over many stretches keeps its likeliest one.
    if (stretches[i].empty() && likeliest > kNoWay && !sequence[i].optional)
      stretches[i].push_back(best), sum = best.weight;
    // Makes the kept weights of a phone sum to one: 0.6 and 0.2 become 0.75 and 0.25. An optional
    // phone's weights therefore do not show how likely it is to be skipped.
    for (WeightedStretch& stretch : stretches[i]) stretch.weight /= sum;
    // Heaviest first; equal weights stay in order of start and then of length.
    std::stable_sort(stretches[i].begin(), stretches[i].end(),
                     [](const auto& a, const auto& b) { return a.weight > b.weight; });
  }
  return stretches;
}

}  // namespace speech
