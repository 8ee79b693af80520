#include "speech/engine.h"

#include <ckd_alloc.h>
#include <fsg_model.h>
#include <pocketsphinx.h>
#include <sched.h>
#include <sphinxbase/err.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <utility>

#include "mediacore/platform/text.h"
#include "speech/front_end.h"
#include "speech/model_store.h"
#include "speech/score_calibration.h"
#include "speech/senone_scorer.h"

// The call that keeps a decoder's senone scores, exported by the library but
// declared only in its own sources.
extern "C" int acmod_set_senfh(acmod_s* acmod, FILE* senfh);

namespace speech {
namespace {

using mediacore::E_FAIL;
using mediacore::FromUtf8;
using mediacore::HRESULT;
using mediacore::S_OK;

// A command phrase whose confidence is below this does not fit the take: a
// false recognition, still reported with the prompt's words.
constexpr float kNoFitConfidence = 0.05f;

// Takes shorter than this (10-ms frames) are not decoded: no event but the
// end of the stream.
constexpr uint32_t kShortestTakeFrames = 10;

// The probability of a pause between two words of the phone alignment.
constexpr float kPauseProbability = 0.1f;

// Alternates are kept within this many nats per frame of the best hypothesis.
constexpr double kAlternateBeamNatsPerFrame = 0.5;

// Acoustic scores come out of the decoder in log units shifted by this many
// bits.
constexpr int kScoreShift = 10;

// Silences, noises and the grammar's null transitions ("(NULL)").
bool IsFiller(const char* word) {
  return word == nullptr || word[0] == '<' || word[0] == '[' || word[0] == '+' || word[0] == '(';
}

// "hello(2)" -> "hello".
std::string BaseWord(const char* word) {
  std::string base = word;
  size_t paren = base.find('(');
  if (paren != std::string::npos && paren > 0) base.resize(paren);
  return base;
}

// Whether the decoder's dictionary has the word (the lookup's answer is ours to free).
bool DecoderKnows(ps_decoder_t* decoder, const std::string& word) {
  char* phones = ps_lookup_word(decoder, word.c_str());
  ckd_free(phones);
  return phones != nullptr;
}

bool SafeVoiceName(const std::string& voice) {
  return !voice.empty() && voice.size() < 64 && voice[0] != '-' &&
         std::all_of(voice.begin(), voice.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+';
         });
}

std::string Value(const ObjectToken& token, const char16_t* name) {
  std::u16string value;
  return mediacore::SUCCEEDED(token.GetStringValue(name, value)) ? mediacore::ToUtf8(value) : "";
}

// Arguments every decoder starts from. The take is whole in memory: the
// features are normalised with its own cepstral mean, and the front end
// neither drops quiet frames nor subtracts a noise estimate, both of which it
// would carry from one take into the next.
std::vector<std::string> CommonArguments(const std::string& acousticModel) {
  return {"-hmm", acousticModel, "-cmn", "batch", "-remove_noise", "no", "-remove_silence", "no"};
}

// The decoder library logs through one stream of the process, which a
// decoder given a log file replaces as it is built, closing the one before
// while decoders on other threads may be writing to it (a dictation decoder
// is built beside a take's passes). The library's log is off instead, once,
// before the first decoder.
void SilenceDecoderLog() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

struct Segment {
  std::string word;
  int startFrame = 0;
  int endFrame = 0;
  int32_t acoustic = 0;
};

// The beams of the alignment of a take that does not fit the grammar, and of
// the phone aligner's searches.
constexpr double kWideBeam = 1e-300, kWideWordBeam = 1e-250;

// The phone aligner's searches place their own pauses, between words only,
// and take each word as given.
constexpr SearchSettings kPhoneSearch{kWideBeam, kWideBeam, kWideWordBeam, false, false};

// The grammar's alignment of a take that does not fit it: its own search
// with wide beams.
SearchSettings Widened(const SearchSettings& narrow) {
  return {kWideBeam, kWideBeam, kWideWordBeam, narrow.fillers, narrow.variants};
}

// A search is built with the settings its decoder's configuration holds then.
void Configure(ps_decoder_t* decoder, const SearchSettings& settings) {
  cmd_ln_t* config = ps_get_config(decoder);
  cmd_ln_set_float_r(config, "-beam", settings.beam);
  cmd_ln_set_float_r(config, "-pbeam", settings.phoneBeam);
  cmd_ln_set_float_r(config, "-wbeam", settings.wordBeam);
  cmd_ln_set_boolean_r(config, "-fsgusefiller", settings.fillers);
  cmd_ln_set_boolean_r(config, "-fsgusealtpron", settings.variants);
}

struct PassResult {
  bool hasHypothesis = false;
  std::string text;
  int32_t score = 0;
  int64_t acoustic = 0;  // over every segment, fillers included
  std::vector<Segment> segments;
  uint32_t frames = 0;
};

}  // namespace

// Bytes in memory mapped from the system for themselves and unmapped when
// cleared: a take's scores are megabytes, and none of them is to stay behind
// in the heap of the thread that decoded it.
class MappedBytes {
 public:
  MappedBytes() = default;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  ~MappedBytes() { Clear(); }

  bool Append(const char* bytes, size_t count) {
    if (count > capacity_ - size_ && !Grow(size_ + count)) return false;
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
  }

  void Clear() {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  char* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  bool Grow(size_t least) {
    constexpr size_t kFirst = size_t{4} << 20;  // a few seconds' scores
    size_t capacity = std::max(kFirst, capacity_);
    while (capacity < least) capacity *= 2;
    void* grown = data_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Every senone's score in every frame of one pass, in the decoders' own
// score-file form, in memory. Other decoders of the same acoustic model
// search over them rather than score the frames again, and their acoustic
// scores are relative to the same best state of each frame by construction.
class SenoneScores {
 public:
  SenoneScores() = default;
  SenoneScores(const SenoneScores&) = delete;
  SenoneScores& operator=(const SenoneScores&) = delete;
  ~SenoneScores() { Detach(); }

  // Keeps what `model` scores from now on (it must score every senone).
  bool Record(acmod_s* model) {
    Detach();
    Clear();
    cookie_io_functions_t io{nullptr, &SenoneScores::Write, nullptr, nullptr};
    FILE* stream = fopencookie(this, "wb", io);
    if (stream == nullptr) return false;
    recording_ = model;
    writable_ = true;
    return acmod_set_senfh(model, stream) == 0;  // the model closes the stream
  }

  // Ends the recording; `complete` when the pass scored every frame.
  void Finish(bool complete) {
    Detach();
    complete_ = complete && writable_ && bytes_.Size() > 0;
  }

  void Clear() {
    bytes_.Clear();
    complete_ = false;
    take_.SetStream({});
  }

  bool Complete() const { return complete_; }
  // The record in the decoders' score-file form; empty unless complete.
  std::span<const char> Bytes() const {
    return complete_ ? std::span<const char>(bytes_.Data(), bytes_.Size())
                     : std::span<const char>();
  }

  // Keeps the whole stream `scorer` computes from `cepstra` (which it
  // normalises in place).
  bool Keep(SenoneScorer& scorer, Features& cepstra) {
    Detach();
    Clear();
    writable_ = true;
    auto sink = [this](const char* bytes, size_t n) {
      return writable_ = writable_ && bytes_.Append(bytes, n);
    };
    complete_ = scorer.Score(cepstra.rows, cepstra.frames, sink, &take_) && writable_;
    take_.SetStream(Bytes());
    return complete_;
  }

  // The take as the scorer kept it, for a decoder of the same model to
  // follow; unusable (SenoneScorer::Takeover::Follow) unless Keep completed.
  const SenoneScorer::Take& Take() const { return take_; }

  // Runs `decoder`'s search over the scores; false without a complete record.
  bool Replay(ps_decoder_t* decoder) const {
    if (!complete_) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> stream(fmemopen(bytes_.Data(), bytes_.Size(), "rb"),
                                                 &std::fclose);
    return stream != nullptr && ps_decode_senscr(decoder, stream.get()) >= 0;
  }

 private:
  static ssize_t Write(void* cookie, const char* bytes, size_t count) {
    auto* scores = static_cast<SenoneScores*>(cookie);
    scores->writable_ = scores->writable_ && scores->bytes_.Append(bytes, count);
    return scores->writable_ ? static_cast<ssize_t>(count) : -1;
  }

  // The model flushes and closes the stream.
  void Detach() {
    if (recording_ != nullptr) acmod_set_senfh(recording_, nullptr);
    recording_ = nullptr;
  }

  acmod_s* recording_ = nullptr;
  MappedBytes bytes_;
  SenoneScorer::Take take_;
  bool writable_ = false;
  bool complete_ = false;
};

// One decoder with its configuration; freed together.
struct Engine::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  acmod_s* model = nullptr;  // when it can keep its senone scores
  // Our scorer evaluating the senones the decoder's search asks for.
  std::unique_ptr<SenoneScorer::Takeover> takeover;

  ~Decoder() {
    takeover.reset();  // the library's own evaluation back before the model goes
    if (decoder != nullptr) {
      // Some searches free the segments of an utterance only when the next
      // one starts, not in ps_free: start an empty one first.
      if (ps_start_utt(decoder) == 0) ps_end_utt(decoder);
      ps_free(decoder);
    }
    if (config != nullptr) cmd_ln_free_r(config);
  }

  // `arguments` are name/value pairs.
  static std::unique_ptr<Decoder> Create(const std::vector<std::string>& arguments) {
    SilenceDecoderLog();
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    auto result = std::make_unique<Decoder>();
    result->config =
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
    if (result->config == nullptr) return nullptr;
    result->decoder = ps_init(result->config);
    if (result->decoder == nullptr) return nullptr;
    result->model = AcousticModelOf(result->decoder);
    return result;
  }

  // With `scores` (and a model that scores every senone), the pass's senone
  // scores are kept there.
  PassResult Run(const std::vector<int16_t>& samples, SenoneScores* scores = nullptr) const {
    bool recording = Record(scores);
    if (ps_start_utt(decoder) < 0) return Ended(scores, false);
    bool complete = ps_process_raw(decoder, samples.data(), samples.size(), FALSE, TRUE) >= 0;
    complete = ps_end_utt(decoder) >= 0 && complete;
    Ended(scores, recording && complete);
    return Outcome();
  }

  // As Run, with the take's features from `frontEnd` (one of the decoder's
  // own parameters, keeping a history of its own) rather than from the
  // decoder's: frame for frame what the decoder computes from the raw take.
  PassResult Run(FrontEnd& frontEnd, const std::vector<int16_t>& samples,
                 SenoneScores* scores = nullptr) const {
    Features features;
    if (!frontEnd.Compute(samples, features)) return Ended(scores, false);
    bool recording = Record(scores);
    if (ps_start_utt(decoder) < 0) return Ended(scores, false);
    bool complete = ps_process_cep(decoder, features.rows, features.frames, FALSE, TRUE) >= 0;
    complete = ps_end_utt(decoder) >= 0 && complete;
    Ended(scores, recording && complete);
    return Outcome();
  }

  // As Run, over a take's cepstra (which the decoder normalises in place).
  PassResult Run(Features& cepstra) const {
    if (ps_start_utt(decoder) < 0) return PassResult{};
    ps_process_cep(decoder, cepstra.rows, cepstra.frames, FALSE, TRUE);
    ps_end_utt(decoder);
    return Outcome();
  }

  // The search over the senone scores of another decoder's pass.
  PassResult Replay(const SenoneScores& scores) const {
    return scores.Replay(decoder) ? Outcome() : PassResult{};
  }

  bool Record(SenoneScores* scores) const {
    return scores != nullptr && model != nullptr && scores->Record(model);
  }
  static PassResult Ended(SenoneScores* scores, bool complete) {
    if (scores != nullptr) scores->Finish(complete);
    return PassResult{};
  }

  // The hypothesis and word segments of the utterance just ended.
  PassResult Outcome() const {
    PassResult result;
    result.frames = static_cast<uint32_t>(std::max(0, ps_get_n_frames(decoder)));
    const char* hypothesis = ps_get_hyp(decoder, &result.score);
    if (hypothesis == nullptr) return result;
    result.hasHypothesis = true;
    result.text = hypothesis;
    for (ps_seg_t* seg = ps_seg_iter(decoder); seg != nullptr; seg = ps_seg_next(seg)) {
      Segment segment;
      const char* word = ps_seg_word(seg);
      segment.word = word != nullptr ? word : "";
      ps_seg_frames(seg, &segment.startFrame, &segment.endFrame);
      int32 lm = 0, back = 0;
      ps_seg_prob(seg, &segment.acoustic, &lm, &back);
      result.acoustic += segment.acoustic;
      result.segments.push_back(segment);
    }
    return result;
  }

  double NatsPerUnit() const {
    return logmath_log_to_ln(ps_get_logmath(decoder), 1) * static_cast<double>(1 << kScoreShift);
  }
};

namespace {}  // namespace

namespace {

// Each phone as a word of its own, named by its symbol: scored with the
// context-dependent models of the phones around it.
bool AddPhoneWords(ps_decoder_t* decoder, const std::vector<std::string>& phones) {
  for (const std::string& phone : phones) {
    if (ps_add_word(decoder, phone.c_str(), phone.c_str(), FALSE) < 0) return false;
  }
  return !phones.empty();
}

}  // namespace

struct Engine::GrammarPass {
  PassResult pass;
  bool reachedFinalState = false;
  double natsPerUnit = 0;
  ps_decoder_t* aligned = nullptr;  // the decoder whose words `pass` names
  std::unique_ptr<SenoneScores> scores = std::make_unique<SenoneScores>();  // of `pass`
};

// What the passes over one take found, frames counted from the take's sound.
// The common words one phone away from each pronunciation of a one-word
// prompt: what a take of it is most easily heard as instead.
struct Engine::NearWords {
  std::vector<std::vector<std::string>> variants;
  std::vector<std::vector<PronunciationDictionary::Neighbour>> neighbours;  // of each variant
};

struct Engine::Passes {
  GrammarPass command;
  std::vector<TimedPhone> phones;  // the prompt's phones as aligned, pauses included
  std::vector<SegmentFit> fits;    // of each phone, pauses aside
  std::vector<EachFit> eachFit;    // of every phone over each phone's frames
  std::vector<Hypothesis> spoken;  // dictation's, best first
  // The take's cepstra as computed, for dictation after the grammar's passes.
  Features cepstra;
  bool hasCepstra = false;
};

HRESULT EngineConfigFromToken(const ObjectToken& token, EngineConfig& config) {
  config = EngineConfig{};
  config.acousticModel = Value(token, u"AcousticModelPath");
  config.dictionary = Value(token, u"DictionaryPath");
  config.languageModel = Value(token, u"LanguageModelPath");
  config.pronunciationVoice = Value(token, u"PronunciationVoice");
  config.accentVoice = Value(token, u"AccentVoice");
  if (!SafeVoiceName(config.pronunciationVoice)) config.pronunciationVoice = "en-us";
  if (!config.accentVoice.empty() && !SafeVoiceName(config.accentVoice)) config.accentVoice.clear();
  return config.acousticModel.empty() || config.dictionary.empty() ? E_FAIL : S_OK;
}

Engine::Engine(EngineConfig config) : config_(std::move(config)) {}

Engine::~Engine() {
  if (dictationBuilder_.joinable()) dictationBuilder_.join();
}

HRESULT Engine::LoadGrammarDecoders() {
  std::lock_guard lock(mutex_);
  if (grammar_ && wideFrontEnd_ && aligner_ && phoneModels_) return S_OK;
  if (!phoneModels_) phoneModels_ = PhoneModels::Load(config_.acousticModel);
  if (!phoneModels_) return E_FAIL;
  if (!dictionary_) dictionary_ = SharedDictionary(config_.dictionary);
  if (!dictionary_) return E_FAIL;
  if (phones_.empty()) phones_ = dictionary_->Phones();
  // The grammar decoder starts with no words: each prompt adds its own.
  std::vector<std::string> common = CommonArguments(config_.acousticModel);
  common.insert(common.end(), {"-dict", "/dev/null"});
  // The grammar decoder scores every senone and keeps the scores, which the
  // aligner then searches over and the phones are fitted from, instead of
  // scoring the take again; a library that cannot keep them leaves each
  // decoder to score its own. Where the aligner scores a take itself, it
  // scores every senone in every frame: the phones are fitted to their
  // stretches from those scores.
  std::vector<std::string> allSenones = common;
  allSenones.insert(allSenones.end(), {"-compallsen", "yes"});
  grammar_ = Decoder::Create(allSenones);
  if (grammar_ && grammar_->model == nullptr) grammar_ = Decoder::Create(common);
  if (grammar_) scorer_ = SenoneScorer::Of(grammar_->decoder, grammar_->model);
  if (grammar_) {
    cmd_ln_t* config = ps_get_config(grammar_->decoder);
    narrow_ = {cmd_ln_float_r(config, "-beam"), cmd_ln_float_r(config, "-pbeam"),
               cmd_ln_float_r(config, "-wbeam"), cmd_ln_boolean_r(config, "-fsgusefiller") != 0,
               cmd_ln_boolean_r(config, "-fsgusealtpron") != 0};
    wideFrontEnd_ = FrontEnd::Of(config);
  }
  // With our scorer the grammar decoder only ever searches over kept scores,
  // as the aligner does: one decoder (and one acoustic model) serves both.
  // A decoder that scores takes itself never reads kept scores (the library
  // keeps its frame bookkeeping apart for the two), so it needs an aligner of
  // its own.
  if (grammar_ && !scorer_) ownAligner_ = Decoder::Create(allSenones);
  aligner_ = scorer_ ? grammar_.get() : ownAligner_.get();
  if (grammar_ && wideFrontEnd_ && aligner_ && AddPhoneWords(aligner_->decoder, phones_)) {
    return S_OK;
  }
  wideFrontEnd_.reset();
  scorer_.reset();
  aligner_ = nullptr;
  ownAligner_.reset();
  grammar_.reset();
  return E_FAIL;
}

HRESULT Engine::LoadDictation() {
  std::lock_guard lock(dictationMutex_);
  if (dictationState_ == DictationState::Failed) return E_FAIL;
  if (dictationState_ != DictationState::Unavailable) return S_OK;
  if (config_.languageModel.empty() || access(config_.languageModel.c_str(), R_OK) != 0)
    return E_FAIL;
  dictationState_ = DictationState::Available;
  return S_OK;
}

// Waits for a build under way; true when the caller is to build it now.
bool Engine::ClaimDictationBuild(std::unique_lock<std::mutex>& lock) {
  dictationChanged_.wait(lock, [this] { return dictationState_ != DictationState::Building; });
  if (dictationState_ != DictationState::Available) return false;
  dictationState_ = DictationState::Building;
  return true;
}

bool Engine::PrepareDictation() {
  std::unique_lock lock(dictationMutex_);
  if (!ClaimDictationBuild(lock)) return dictationState_ == DictationState::Ready;
  lock.unlock();
  return BuildDictation();
}

// Only one build is ever claimed, so there is never an earlier builder to join.
void Engine::PrepareDictationInBackground() {
  std::lock_guard lock(dictationMutex_);
  if (dictationState_ != DictationState::Available) return;
  dictationState_ = DictationState::Building;
  dictationBuilder_ = std::thread([this] { BuildDictation(); });
}

// The dictation decoder's n-gram search (named so that its language model is
// found again without the library's iterator of its searches, which leaks).
constexpr char kDictationSearch[] = "_default";

// Narrower beams than the decoder's defaults and no second flat pass: about a
// fifth of real time instead of one, at a small cost in accuracy. The
// language model is read once, by the decoder's own configuration and log
// tables as the library would read it: its words choose the dictionary's
// lines the decoder is given (all that it searches), then it becomes the
// decoder's search.
std::unique_ptr<Engine::Decoder> Engine::DictationDecoder() const {
  std::vector<std::string> arguments = CommonArguments(config_.acousticModel);
  arguments.insert(arguments.end(), {"-dict", "/dev/null", "-fwdflat", "no", "-beam", "1e-25",
                                     "-pbeam", "1e-25", "-wbeam", "1e-20", "-maxhmmpf", "5000"});
  std::unique_ptr<Decoder> built = Decoder::Create(arguments);
  if (!built) return nullptr;
  ps_decoder_t* decoder = built->decoder;
  ngram_model_t* model = ngram_model_read(ps_get_config(decoder), config_.languageModel.c_str(),
                                          NGRAM_AUTO, ps_get_logmath(decoder));
  if (model == nullptr) return nullptr;
  MemoryFile words(DictationDictionaryLines(config_.dictionary, model));
  const std::string& dictionary = words.Path().empty() ? config_.dictionary : words.Path();
  bool ready = ps_load_dict(decoder, dictionary.c_str(), nullptr, nullptr) == 0 &&
               ps_set_lm(decoder, kDictationSearch, model) == 0 &&
               ps_set_search(decoder, kDictationSearch) == 0;
  ngram_model_free(model);  // the search keeps its own reference
  return ready ? std::move(built) : nullptr;
}

// Called once the build is claimed (state Building).
bool Engine::BuildDictation() {
  std::unique_ptr<Decoder> built = DictationDecoder();
  std::lock_guard lock(dictationMutex_);
  dictation_ = std::move(built);
  dictationState_ = dictation_ ? DictationState::Ready : DictationState::Failed;
  dictationChanged_.notify_all();
  return dictation_ != nullptr;
}

bool Engine::DictationLoaded() const {
  std::unique_lock lock(dictationMutex_);
  dictationChanged_.wait(lock, [this] { return dictationState_ != DictationState::Building; });
  return dictationState_ == DictationState::Ready;
}

// Gives the grammar decoder (and the aligner, for the wide search) every pronunciation of the
// words: the dictionary's, espeak-ng's for words it lacks, and the accent's variants.
bool Engine::AddPronunciations(const std::vector<std::string>& words) {
  // Words added for an earlier prompt keep their pronunciations.
  std::vector<std::string> unknown, missing;
  for (const std::string& word : words) {
    if (DecoderKnows(grammar_->decoder, word)) continue;
    unknown.push_back(word);
    if (dictionary_->Lookup(word).empty()) missing.push_back(word);
  }
  std::vector<std::string> spoken = EspeakPronunciations(missing, config_.pronunciationVoice);
  std::vector<std::string> accent;
  if (!config_.accentVoice.empty()) accent = EspeakPronunciations(unknown, config_.accentVoice);
  bool complete = true;
  for (size_t i = 0; i < unknown.size(); ++i) {
    const std::string& word = unknown[i];
    std::vector<std::string> variants = dictionary_->Lookup(word);
    auto spokenAt = std::find(missing.begin(), missing.end(), word);
    if (spokenAt != missing.end() && !spoken[spokenAt - missing.begin()].empty()) {
      variants.push_back(spoken[spokenAt - missing.begin()]);
    }
    if (!accent.empty() && !accent[i].empty() &&
        std::find(variants.begin(), variants.end(), accent[i]) == variants.end()) {
      variants.push_back(accent[i]);
    }
    if (variants.empty()) {
      complete = false;
      continue;
    }
    for (size_t v = 0; v < variants.size(); ++v) {
      std::string name = v == 0 ? word : word + "(" + std::to_string(v + 1) + ")";
      ps_add_word(grammar_->decoder, name.c_str(), variants[v].c_str(), FALSE);
      if (aligner_ != grammar_.get())
        ps_add_word(aligner_->decoder, name.c_str(), variants[v].c_str(), FALSE);
    }
  }
  return complete;
}

// The graph's words in dictionary form (one entry per arc, "" for a null arc),
// with pronunciations added for them.
bool Engine::PrepareGrammar(const WordGraph& graph, std::vector<std::string>& fsgWords) {
  fsgWords.clear();
  std::set<std::string> unique;
  for (const WordGraph::Arc& arc : graph.arcs) {
    std::string word = arc.word.empty() ? std::string() : NormalizeWord(arc.word);
    fsgWords.push_back(word);
    if (!word.empty()) unique.insert(word);
  }
  return !unique.empty() && AddPronunciations({unique.begin(), unique.end()});
}

namespace {

// The word graph as the decoder's finite-state grammar; null on failure.
fsg_model_t* BuildFsg(ps_decoder_t* decoder, const WordGraph& graph,
                      const std::vector<std::string>& fsgWords) {
  cmd_ln_t* config = ps_get_config(decoder);
  fsg_model_t* fsg = fsg_model_init("command", ps_get_logmath(decoder),
                                    cmd_ln_float32_r(config, "-lw"), graph.stateCount);
  if (fsg == nullptr) return nullptr;
  fsg->start_state = graph.start;
  fsg->final_state = graph.final;
  for (size_t i = 0; i < graph.arcs.size(); ++i) {
    const WordGraph::Arc& arc = graph.arcs[i];
    if (fsgWords[i].empty()) {
      fsg_model_null_trans_add(fsg, arc.from, arc.to, 0);
    } else {
      fsg_model_trans_add(fsg, arc.from, arc.to, 0, fsg_model_word_add(fsg, fsgWords[i].c_str()));
    }
  }
  glist_free(fsg_model_null_trans_closure(fsg, nullptr));  // the list of added transitions
  return fsg;
}

bool SetGrammar(ps_decoder_t* decoder, const char* search, const SearchSettings& settings,
                const WordGraph& graph, const std::vector<std::string>& fsgWords) {
  Configure(decoder, settings);
  fsg_model_t* fsg = BuildFsg(decoder, graph, fsgWords);
  if (fsg == nullptr) return false;
  bool set = ps_set_fsg(decoder, search, fsg) == 0 && ps_set_search(decoder, search) == 0;
  fsg_model_free(fsg);  // the search keeps its own reference
  return set;
}

// Display text of the dictionary words, from the graph's written words.
std::map<std::string, std::u16string> DisplayForms(const WordGraph& graph,
                                                   const std::vector<std::string>& fsgWords) {
  std::map<std::string, std::u16string> forms;
  for (size_t i = 0; i < graph.arcs.size(); ++i) {
    if (!fsgWords[i].empty()) forms.emplace(fsgWords[i], graph.arcs[i].word);
  }
  return forms;
}

Phrase MakePhrase(const PassResult& pass, const std::map<std::string, std::u16string>* display) {
  Phrase phrase;
  for (const Segment& segment : pass.segments) {
    if (IsFiller(segment.word.c_str())) continue;
    PhraseElement element;
    std::string base = BaseWord(segment.word.c_str());
    auto found = display != nullptr ? display->find(base)
                                    : std::map<std::string, std::u16string>::const_iterator{};
    element.displayText =
        display != nullptr && found != display->end() ? found->second : FromUtf8(base);
    element.startFrame = static_cast<uint32_t>(std::max(0, segment.startFrame));
    element.frameCount =
        static_cast<uint32_t>(std::max(0, segment.endFrame - segment.startFrame + 1));
    phrase.elements.push_back(element);
  }
  phrase.rule.countOfElements = static_cast<uint32_t>(phrase.elements.size());
  return phrase;
}

// The words of the graph's first path from start to final, arcs taken in
// order (at most one visit per state, so a loop cannot hold it).
Phrase FirstPathPhrase(const WordGraph& graph) {
  Phrase phrase;
  std::vector<bool> visited(static_cast<size_t>(std::max(graph.stateCount, 0)), false);
  for (int state = graph.start; state != graph.final;) {
    if (state < 0 || state >= graph.stateCount || visited[state]) return Phrase{};
    visited[state] = true;
    auto arc = std::find_if(graph.arcs.begin(), graph.arcs.end(),
                            [state](const WordGraph::Arc& a) { return a.from == state; });
    if (arc == graph.arcs.end()) return Phrase{};
    if (!arc->word.empty()) phrase.elements.push_back({arc->word, 0, 0});
    state = arc->to;
  }
  phrase.rule.countOfElements = static_cast<uint32_t>(phrase.elements.size());
  return phrase;
}

}  // namespace

namespace {

// The phone symbols of a pronunciation ("HH AH L OW").
std::vector<std::string> SplitPhones(const std::string& pronunciation) {
  std::vector<std::string> phones;
  size_t at = 0;
  while (at < pronunciation.size()) {
    size_t end = pronunciation.find(' ', at);
    if (end == std::string::npos) end = pronunciation.size();
    if (end > at) phones.push_back(pronunciation.substr(at, end - at));
    at = end + 1;
  }
  return phones;
}

// The phones of each word of an alignment, the variant it was aligned with.
std::vector<std::vector<std::string>> WordPhones(ps_decoder_t* decoder, const PassResult& pass) {
  std::vector<std::vector<std::string>> words;
  for (const Segment& segment : pass.segments) {
    if (IsFiller(segment.word.c_str())) continue;
    char* pronunciation = ps_lookup_word(decoder, segment.word.c_str());
    words.push_back(SplitPhones(pronunciation != nullptr ? pronunciation : ""));
    ckd_free(pronunciation);
  }
  return words;
}

// A straight grammar of the words' phones, each phone a word of its own,
// with an optional pause before, between and after the words.
bool SetPhoneGrammar(ps_decoder_t* decoder, const std::vector<std::vector<std::string>>& words) {
  Configure(decoder, kPhoneSearch);
  int states = 1;
  for (const auto& phones : words) states += static_cast<int>(phones.size());
  cmd_ln_t* config = ps_get_config(decoder);
  fsg_model_t* fsg =
      fsg_model_init("phones", ps_get_logmath(decoder), cmd_ln_float32_r(config, "-lw"), states);
  if (fsg == nullptr) return false;
  fsg->start_state = 0;
  fsg->final_state = states - 1;
  int state = 0;
  fsg_model_add_silence(fsg, "<sil>", state, kPauseProbability);
  for (const auto& phones : words) {
    for (const std::string& phone : phones) {
      fsg_model_trans_add(fsg, state, state + 1, 0, fsg_model_word_add(fsg, phone.c_str()));
      ++state;
    }
    fsg_model_add_silence(fsg, "<sil>", state, kPauseProbability);
  }
  bool set = ps_set_fsg(decoder, "phones", fsg) == 0 && ps_set_search(decoder, "phones") == 0;
  fsg_model_free(fsg);
  return set;
}

// Each word one phone away from the prompt's word as a straight path of its
// phones, with an optional pause before and after: the search's best path is
// the neighbour that fits the take best.
bool SetNeighbourGrammar(ps_decoder_t* decoder,
                         const std::vector<PronunciationDictionary::Neighbour>& neighbours) {
  Configure(decoder, kPhoneSearch);
  int states = 2;
  for (const auto& neighbour : neighbours)
    states += std::max(0, static_cast<int>(neighbour.phones.size()) - 1);
  cmd_ln_t* config = ps_get_config(decoder);
  fsg_model_t* fsg = fsg_model_init("neighbours", ps_get_logmath(decoder),
                                    cmd_ln_float32_r(config, "-lw"), states);
  if (fsg == nullptr) return false;
  fsg->start_state = 0;
  fsg->final_state = 1;
  fsg_model_add_silence(fsg, "<sil>", 0, kPauseProbability);
  fsg_model_add_silence(fsg, "<sil>", 1, kPauseProbability);
  int next = 2;
  for (const auto& neighbour : neighbours) {
    int from = 0;
    for (size_t j = 0; j < neighbour.phones.size(); ++j) {
      int to = j + 1 == neighbour.phones.size() ? 1 : next++;
      fsg_model_trans_add(fsg, from, to, 0, fsg_model_word_add(fsg, neighbour.phones[j].c_str()));
      from = to;
    }
  }
  bool set =
      ps_set_fsg(decoder, "neighbours", fsg) == 0 && ps_set_search(decoder, "neighbours") == 0;
  fsg_model_free(fsg);
  return set;
}

// Every pronunciation the decoder holds for a word ("read", "read(2)", ...).
std::vector<std::vector<std::string>> VariantsOf(ps_decoder_t* decoder, const std::string& word) {
  std::vector<std::vector<std::string>> variants;
  for (int v = 1;; ++v) {
    std::string name = v == 1 ? word : word + "(" + std::to_string(v) + ")";
    char* pronunciation = ps_lookup_word(decoder, name.c_str());
    if (pronunciation == nullptr) break;
    variants.push_back(SplitPhones(pronunciation));
    ckd_free(pronunciation);
  }
  return variants;
}

// The prompt's one word, or nothing for a prompt of more (or no) words.
std::optional<std::string> SingleWord(const std::vector<std::string>& fsgWords) {
  std::optional<std::string> single;
  for (const std::string& word : fsgWords) {
    if (word.empty()) continue;
    if (single) return std::nullopt;
    single = word;
  }
  return single;
}

TimedPhone Timed(const Segment& segment, double natsPerUnit) {
  return TimedPhone{segment.word, segment.startFrame, segment.endFrame,
                    segment.acoustic * natsPerUnit, 0};
}

// The sound with the noise floor added to its samples, for the decoders that
// compute their features themselves.
std::vector<int16_t> Dithered(std::vector<int16_t> sound) {
  AddDither(sound);
  return sound;
}

// Frames of the sound as frames of the whole take (`offset` frames later).
uint32_t Shifted(uint32_t frame, ptrdiff_t offset) {
  return static_cast<uint32_t>(std::max<ptrdiff_t>(0, static_cast<ptrdiff_t>(frame) + offset));
}
void ShiftFrames(Phrase& phrase, ptrdiff_t offset) {
  for (PhraseElement& element : phrase.elements) {
    if (element.frameCount > 0) element.startFrame = Shifted(element.startFrame, offset);
  }
  for (PhoneScore& phone : phrase.phones) phone.startFrame = Shifted(phone.startFrame, offset);
}

// The answer for a take in which nothing was said: no words.
Hypothesis NothingSaid(const DecodeRequest& request, bool fromRules) {
  Hypothesis nothing;
  nothing.fromRules = fromRules;
  nothing.score = INT32_MIN;
  nothing.phrase.grammarId = fromRules ? request.grammarId : request.dictationGrammarId;
  if (fromRules) {
    nothing.phrase.rule.id = request.ruleId;
    nothing.phrase.rule.name = request.ruleName;
  }
  return nothing;
}

}  // namespace

// With our scorer, the grammar decoder searches over the scores of the
// take's `cepstra` (none: no search).
Engine::GrammarPass Engine::RunGrammar(const DecodeRequest& request,
                                       const std::vector<int16_t>& samples, Features* cepstra,
                                       const std::vector<std::string>& fsgWords) {
  GrammarPass result;
  result.natsPerUnit = grammar_->NatsPerUnit();
  result.aligned = grammar_->decoder;
  if (SetGrammar(grammar_->decoder, "command", narrow_, request.grammar, fsgWords)) {
    if (scorer_) {
      if (cepstra != nullptr) ScoreGrammar(*cepstra, result);
    } else {
      result.pass = grammar_->Run(samples, result.scores.get());
    }
  }
  result.reachedFinalState = result.pass.hasHypothesis && !result.pass.segments.empty();
  if (!result.reachedFinalState) RunWideGrammar(request, samples, fsgWords, result);
  return result;
}

// The grammar's search over the take's senone scores, computed by our own
// scorer from the take's cepstra and kept for the other passes.
void Engine::ScoreGrammar(Features& cepstra, GrammarPass& result) {
  if (result.scores->Keep(*scorer_, cepstra)) result.pass = grammar_->Replay(*result.scores);
}

// Alignment only, for the score: the same grammar with much wider beams. It
// searches over the narrow pass's scores on the aligner (which always reads
// scores, and knows the prompt's words); where there are none, the grammar
// decoder scores the take again, with features from a front end of its own,
// so that the grammar's front end sees each take once.
void Engine::RunWideGrammar(const DecodeRequest& request, const std::vector<int16_t>& samples,
                            const std::vector<std::string>& fsgWords, GrammarPass& result) {
  if (grammar_->model != nullptr && result.scores->Complete()) {
    if (SetGrammar(aligner_->decoder, "wide", Widened(narrow_), request.grammar, fsgWords)) {
      result.pass = aligner_->Replay(*result.scores);
      result.aligned = aligner_->decoder;
      result.natsPerUnit = aligner_->NatsPerUnit();
    }
    return;
  }
  // A decoder that has read scores is never to score a take itself.
  if (scorer_) return;
  if (SetGrammar(grammar_->decoder, "wide", Widened(narrow_), request.grammar, fsgWords)) {
    result.pass = grammar_->Run(*wideFrontEnd_, samples, result.scores.get());
  }
}

// The words' phones over the take, each with its word's index among the
// phrase's words, and the pauses (SIL); empty when the phones cannot all be
// placed.
std::vector<TimedPhone> Engine::AlignPhones(Decoder& decoder,
                                            const std::vector<std::vector<std::string>>& words,
                                            const std::vector<int16_t>& samples,
                                            const SenoneScores& scores) {
  std::vector<uint32_t> wordOf;
  for (uint32_t w = 0; w < words.size(); ++w) wordOf.insert(wordOf.end(), words[w].size(), w);
  if (wordOf.empty() || !SetPhoneGrammar(decoder.decoder, words)) return {};
  // The aligner either always reads the grammar pass's scores or always
  // scores the take itself, never one take this way and the next the other:
  // the library keeps its frame bookkeeping apart for the two, and a decoder
  // that has read scores can crash scoring a take of its own later.
  PassResult pass = grammar_->model != nullptr ? decoder.Replay(scores) : decoder.Run(samples);
  std::vector<TimedPhone> phones;
  size_t placed = 0;
  for (const Segment& segment : pass.segments) {
    bool pause = segment.word == "<sil>";
    if (!pause && placed == wordOf.size()) return {};
    phones.push_back(Timed(segment, decoder.NatsPerUnit()));
    if (pause) {
      phones.back().phone = "SIL";
    } else {
      phones.back().word = wordOf[placed++];
    }
  }
  return placed == wordOf.size() ? phones : std::vector<TimedPhone>{};
}

// The prompt's phones as the grammar's best path has them, aligned, and how
// each of them and all the model's phones fit its frames, from the grammar
// pass's senone scores (without them, as from a library that cannot keep
// them, no phone is scored).
void Engine::AlignAndFitPhones(const std::vector<int16_t>& samples, Passes& passes) {
  const GrammarPass& command = passes.command;
  if (!command.pass.hasHypothesis || command.aligned == nullptr) return;
  std::vector<std::vector<std::string>> words = WordPhones(command.aligned, command.pass);
  const SenoneScores& scores = *command.scores;
  passes.phones = AlignPhones(*aligner_, words, samples, scores);
  std::optional<FrameScores> frames =
      FrameScores::Parse(scores.Bytes(), phoneModels_->SenoneCount());
  if (frames) {
    passes.fits =
        FitPhones(passes.phones, *phoneModels_, *frames, aligner_->NatsPerUnit(), &passes.eachFit);
  }
}

// From the take's `cepstra` where they are given, else from its samples;
// where our scorer evaluates dictation's senones, from the densities it
// kept of the grammar's `scored` take wherever they are the same.
std::vector<Hypothesis> Engine::RunDictation(const DecodeRequest& request, Features* cepstra,
                                             const std::vector<int16_t>& samples,
                                             const SenoneScorer::Take* scored) {
  std::vector<Hypothesis> hypotheses;
  SenoneScorer::Takeover* takeover = dictation_->takeover.get();
  if (takeover != nullptr) takeover->Follow(scored);
  PassResult pass = cepstra != nullptr ? dictation_->Run(*cepstra) : dictation_->Run(samples);
  if (takeover != nullptr) takeover->Follow(nullptr);
  if (!pass.hasHypothesis || pass.text.empty()) return hypotheses;
  logmath_t* logmath = ps_get_logmath(dictation_->decoder);
  double posterior = logmath_exp(logmath, ps_get_prob(dictation_->decoder));
  Hypothesis best{MakePhrase(pass, nullptr), pass.score};
  best.phrase.rule.engineConfidence = static_cast<float>(std::clamp(posterior, 0.0, 1.0));
  best.phrase.grammarId = request.dictationGrammarId;
  hypotheses.push_back(best);
  // Further n-best entries: scores relative to the first entry, posteriors
  // scaled from the best one by their likelihood ratio.
  std::set<std::string> seen{pass.text};
  int32 firstScore = 0;
  bool first = true;
  ps_nbest_t* nbest = ps_nbest(dictation_->decoder);
  for (; nbest != nullptr && hypotheses.size() < request.maxAlternates;
       nbest = ps_nbest_next(nbest)) {
    int32 score = 0;
    const char* text = ps_nbest_hyp(nbest, &score);
    if (first) firstScore = score, first = false;
    if (text == nullptr || text[0] == '\0' || !seen.insert(text).second) continue;
    Hypothesis other;
    for (const std::u16string& word : SplitWords(FromUtf8(text))) {
      if (!IsFiller(mediacore::ToUtf8(word).c_str())) other.phrase.elements.push_back({word, 0, 0});
    }
    other.phrase.rule.countOfElements = static_cast<uint32_t>(other.phrase.elements.size());
    other.score = pass.score + (score - firstScore);
    double ratio = std::exp(static_cast<double>(score - firstScore) * dictation_->NatsPerUnit());
    other.phrase.rule.engineConfidence =
        static_cast<float>(std::clamp(posterior * ratio, 0.0, 1.0));
    other.phrase.grammarId = request.dictationGrammarId;
    hypotheses.push_back(other);
  }
  if (nbest != nullptr) ps_nbest_free(nbest);
  return hypotheses;
}

// Words of the dictation model's vocabulary at least this likely (log10 of
// their unigram probability): a learner is told of a word they know, not of
// a name or a spelling that only the pronunciation dictionary holds.
constexpr double kCommonWordLog10 = -6;

bool Engine::CommonWord(const std::string& word) const {
  ngram_model_t* model = ps_get_lm(dictation_->decoder, kDictationSearch);
  if (model == nullptr || ngram_wid(model, word.c_str()) == ngram_unknown_wid(model)) return false;
  const char* words[] = {word.c_str()};
  double ln = logmath_log_to_ln(ps_get_logmath(dictation_->decoder), ngram_prob(model, words, 1));
  return ln / std::log(10.0) >= kCommonWordLog10;
}

namespace {

// A word's letters and digits, A-Z lowered: the form in which a host
// compares texts.
std::string Folded(const std::string& word) {
  std::string folded;
  for (char c : word) {
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

}  // namespace

// Read before dictation decodes anything, so that its model is only read
// by one thread at a time. None that a host would take for the word itself.
Engine::NearWords Engine::NearWordsOf(const std::string& word) const {
  NearWords near;
  near.variants = VariantsOf(grammar_->decoder, word);
  for (const auto& variant : near.variants) {
    near.neighbours.push_back(dictionary_->OnePhoneAway(variant, near.variants));
    std::erase_if(near.neighbours.back(), [&](const auto& n) {
      return Folded(n.word) == Folded(word) || !CommonWord(n.word);
    });
  }
  return near;
}

// The neighbour of the prompt's word, as aligned, that fits the take best,
// searched over the grammar pass's scores: the competing text of a one-word
// prompt that does not stand. Nothing when the word has no neighbours.
std::optional<Hypothesis> Engine::NearestWord(const DecodeRequest& request,
                                              const std::vector<int16_t>& samples,
                                              const Passes& passes, const NearWords& near) {
  const GrammarPass& command = passes.command;
  if (!command.pass.hasHypothesis || command.aligned == nullptr) return std::nullopt;
  std::vector<std::vector<std::string>> words = WordPhones(command.aligned, command.pass);
  if (words.size() != 1) return std::nullopt;
  auto variant = std::find(near.variants.begin(), near.variants.end(), words.front());
  if (variant == near.variants.end()) return std::nullopt;
  const auto& neighbours = near.neighbours[variant - near.variants.begin()];
  if (neighbours.empty() || !SetNeighbourGrammar(aligner_->decoder, neighbours))
    return std::nullopt;
  PassResult pass =
      grammar_->model != nullptr ? aligner_->Replay(*command.scores) : aligner_->Run(samples);
  std::vector<std::string> phones;
  int first = -1, last = -1;
  for (const Segment& segment : pass.segments) {
    if (IsFiller(segment.word.c_str())) continue;
    phones.push_back(segment.word);
    if (first < 0) first = segment.startFrame;
    last = segment.endFrame;
  }
  auto heard = std::find_if(neighbours.begin(), neighbours.end(),
                            [&](const auto& n) { return n.phones == phones; });
  if (!pass.hasHypothesis || heard == neighbours.end()) return std::nullopt;
  Hypothesis hypothesis;
  hypothesis.phrase.elements.push_back({FromUtf8(heard->word), static_cast<uint32_t>(first),
                                        static_cast<uint32_t>(last - first + 1)});
  hypothesis.phrase.rule.countOfElements = 1;
  hypothesis.phrase.grammarId = request.dictationGrammarId;
  hypothesis.score = pass.score;
  return hypothesis;
}

// The take's cepstra are computed once, from its `sound` over the noise
// floor, for our scorer and for dictation; dictation searches on its own
// decoder while the grammar is aligned, then its phones. A copy is kept for
// a dictation that may follow the passes. A decoder that computes its own
// features gets the sound with the floor in its `samples`.
Engine::Passes Engine::RunPasses(const DecodeRequest& request, const std::vector<int16_t>& sound,
                                 const std::vector<int16_t>& samples,
                                 const std::vector<std::string>& fsgWords, bool grammar,
                                 bool dictation, bool dictationAfter) {
  Passes passes;
  Features cepstra, dictationCepstra;  // each pass normalises its own copy in place
  bool computed = grammar && scorer_ && wideFrontEnd_->ComputeOverFloor(sound, cepstra);
  size_t width = computed ? wideFrontEnd_->Width() : 0;
  bool shared = computed && dictation && cepstra.CopyTo(dictationCepstra, width);
  passes.hasCepstra = computed && dictationAfter && cepstra.CopyTo(passes.cepstra, width);
  std::thread dictationThread;
  if (dictation) {
    dictationThread = std::thread([&] {
      passes.spoken = RunDictation(request, shared ? &dictationCepstra : nullptr, samples, nullptr);
    });
  }
  if (grammar) {
    passes.command = RunGrammar(request, samples, computed ? &cepstra : nullptr, fsgWords);
    AlignAndFitPhones(samples, passes);
  }
  if (dictationThread.joinable()) dictationThread.join();
  return passes;
}

// The command phrase of a take with its phones' scores and its confidence.
// Without any alignment (a take too short for the prompt) the phrase is the
// grammar's first path, which the take fits not at all.
Hypothesis Engine::CommandHypothesis(const DecodeRequest& request,
                                     const std::vector<std::string>& fsgWords,
                                     const Passes& passes) const {
  Hypothesis hypothesis;
  const PassResult& command = passes.command.pass;
  if (command.hasHypothesis) {
    auto display = DisplayForms(request.grammar, fsgWords);
    hypothesis.phrase = MakePhrase(command, &display);
    hypothesis.score = command.score;
  }
  if (hypothesis.phrase.elements.empty()) hypothesis.phrase = FirstPathPhrase(request.grammar);
  hypothesis.phrase.phones = ScorePhones(passes.phones, passes.fits, &passes.eachFit);
  hypothesis.logRatioPerFrame = PhraseScore(hypothesis.phrase.phones);
  hypothesis.phrase.rule.engineConfidence = ConfidenceFromScore(hypothesis.logRatioPerFrame);
  if (!command.hasHypothesis) hypothesis.score = INT32_MIN;
  hypothesis.phrase.rule.id = request.ruleId;
  hypothesis.phrase.rule.name = request.ruleName;
  hypothesis.phrase.grammarId = request.grammarId;
  hypothesis.fromRules = true;
  return hypothesis;
}

namespace {

// The outcome of a take in which nothing was said: a false recognition
// without words.
DecodeOutcome NothingSaid(const DecodeRequest& request, bool fromRules, uint32_t frames) {
  DecodeOutcome outcome;
  outcome.frames = frames;
  outcome.hypotheses.push_back(NothingSaid(request, fromRules));
  outcome.falseRecognition = true;
  return outcome;
}

// Dictation's hypotheses within the alternates' beam of its best one.
std::vector<Hypothesis> WithinBeam(std::vector<Hypothesis> spoken, double beam) {
  std::stable_sort(spoken.begin(), spoken.end(),
                   [](const Hypothesis& a, const Hypothesis& b) { return a.score > b.score; });
  if (spoken.empty()) return spoken;
  int64_t best = spoken.front().score;
  spoken.erase(std::find_if(spoken.begin() + 1, spoken.end(),
                            [&](const Hypothesis& h) { return best - h.score > beam; }),
               spoken.end());
  return spoken;
}

// Whether the calling thread may run on more than one processor.
bool SeveralProcessors() {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  return sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) > 1;
}

// Whether the prompt's phrase fits well enough to stand against dictation.
bool CommandStands(const DecodeOutcome& outcome, bool grammar) {
  return grammar && !outcome.hypotheses.empty() && !outcome.falseRecognition &&
         outcome.hypotheses.front().phrase.rule.engineConfidence >=
             Calibration().competingConfidence;
}

// The prompt's phrase, first when it stands against dictation, followed or
// replaced by dictation's phrases.
void RankAgainstDictation(DecodeOutcome& outcome, std::vector<Hypothesis> spoken,
                          const DecodeRequest& request, bool grammar) {
  bool commandStands = CommandStands(outcome, grammar);
  if (grammar && !commandStands) outcome.hypotheses.clear();
  if (commandStands || !spoken.empty()) outcome.falseRecognition = false;
  outcome.hypotheses.insert(outcome.hypotheses.end(), spoken.begin(), spoken.end());
  if (outcome.hypotheses.empty()) {  // dictation heard no word: still an answer, with no text
    outcome.hypotheses.push_back(NothingSaid(request, false));
    outcome.falseRecognition = true;
  }
}

}  // namespace

// The command phrase first, unless nothing of the prompt was said; false
// then.
bool Engine::AddCommand(DecodeOutcome& outcome, const DecodeRequest& request,
                        const std::vector<std::string>& fsgWords, const Passes& passes,
                        ptrdiff_t offset) const {
  Hypothesis command = CommandHypothesis(request, fsgWords, passes);
  ShiftFrames(command.phrase, offset);
  if (!AnyPhoneSpoken(command.phrase.phones)) return false;
  outcome.falseRecognition =
      !passes.command.reachedFinalState || command.phrase.rule.engineConfidence < kNoFitConfidence;
  outcome.hypotheses.push_back(std::move(command));
  return true;
}

void Engine::AddDictation(DecodeOutcome& outcome, std::vector<Hypothesis> spoken,
                          const DecodeRequest& request, bool grammar) const {
  double beam = kAlternateBeamNatsPerFrame * std::max<uint32_t>(outcome.frames, 1) /
                dictation_->NatsPerUnit();
  RankAgainstDictation(outcome, WithinBeam(std::move(spoken), beam), request, grammar);
}

DecodeOutcome Engine::Decode(const DecodeRequest& request, const std::atomic<bool>* cancelled) {
  std::lock_guard lock(mutex_);
  DecodeOutcome outcome;
  outcome.frames = static_cast<uint32_t>(request.samples.size() / kFrameSamples);
  if (outcome.frames < kShortestTakeFrames) return outcome;  // nothing that could be speech
  bool grammar = request.useGrammar && grammar_ && wideFrontEnd_ && aligner_ && phoneModels_;
  bool dictation = request.useDictation && PrepareDictation();
  // Dictation's senones are evaluated by our scorer as by the library, only faster.
  if (dictation && scorer_ && !dictation_->takeover && !dictationOwnScoring_) {
    dictation_->takeover = scorer_->TakeOver(dictation_->model);
    dictationOwnScoring_ = !dictation_->takeover;
  }
  std::vector<std::string> fsgWords;
  if (grammar && !PrepareGrammar(request.grammar, fsgWords)) grammar = false;
  if ((!grammar && !dictation) || (cancelled != nullptr && *cancelled)) return outcome;
  std::optional<FrameSpan> span = SoundSpan(request.samples);
  if (!span) return NothingSaid(request, grammar, outcome.frames);
  std::vector<int16_t> sound = SoundWithMargins(request.samples, *span);
  std::vector<int16_t> dithered = Dithered(sound);
  // Beside the prompt's phrase, a competing text is only wanted when that
  // phrase does not stand. For a one-word prompt it is the neighbour of the
  // word that fits the take best, found over the grammar's scores; for a
  // longer one, dictation's. Dictation waits until the phrase is known not to
  // stand, and then takes its densities from the grammar pass's scoring;
  // only where it cannot, and a processor is to spare, does it decode the
  // take alongside the grammar's passes (it costs about as much as they do).
  std::optional<std::string> single = SingleWord(fsgWords);
  bool follows = grammar && scorer_ && dictation && dictation_->takeover;
  bool dictateAlongside = dictation && (!grammar || (!single && !follows && SeveralProcessors()));
  Passes passes = RunPasses(request, sound, dithered, fsgWords, grammar, dictateAlongside,
                            dictation && !dictateAlongside);
  ptrdiff_t offset =
      static_cast<ptrdiff_t>(span->first) - static_cast<ptrdiff_t>(kSoundMarginFrames);
  if (grammar && !AddCommand(outcome, request, fsgWords, passes, offset)) {
    return NothingSaid(request, true, outcome.frames);  // a tone or noise, not the prompt
  }
  std::optional<Hypothesis> nearest;
  if (dictation && grammar && CommandStands(outcome, grammar)) {
    passes.spoken.clear();
  } else if (grammar && dictation && single &&
             (nearest = NearestWord(request, dithered, passes, NearWordsOf(*single)))) {
    passes.spoken = {*nearest};
  } else if (dictation && !dictateAlongside) {
    passes.spoken = RunDictation(request, passes.hasCepstra ? &passes.cepstra : nullptr, dithered,
                                 &passes.command.scores->Take());
  }
  for (Hypothesis& spoken : passes.spoken) ShiftFrames(spoken.phrase, offset);
  if (dictation) AddDictation(outcome, std::move(passes.spoken), request, grammar);
  if (outcome.hypotheses.size() > std::max<uint32_t>(request.maxAlternates, 1)) {
    outcome.hypotheses.resize(std::max<uint32_t>(request.maxAlternates, 1));
  }
  return outcome;
}

}  // namespace speech
