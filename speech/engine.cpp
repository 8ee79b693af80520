#include "speech/engine.h"

#include <ckd_alloc.h>
#include <fe.h>
#include <fsg_model.h>
#include <pocketsphinx.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "mediacore/platform/text.h"
#include "speech/model_store.h"

namespace speech {
namespace {

using mediacore::E_FAIL;
using mediacore::FromUtf8;
using mediacore::HRESULT;
using mediacore::S_OK;

// Calibration of the grammar confidence: the log-likelihood ratio per word
// frame at which the confidence is one half, and the width of the curve.
// Measured on 240 takes spoken by three voices, slow and at a normal rate,
// clean and at 20 dB SNR: the prompt itself lies at -0.02 nats/frame on
// average, another word forced onto the prompt's grammar at -5.8; the
// midpoint is where as many of the one fall below as of the other above
// (3 % each).
constexpr double kConfidenceMidpoint = -1.3;
constexpr double kConfidenceWidth = 0.45;

// A grammar alignment this far below the phone loop (confidence under 0.05)
// does not fit the take: a false recognition, even when its path reached
// the grammar's final state.
constexpr double kNoFitNatsPerFrame = kConfidenceMidpoint - 3 * kConfidenceWidth;

// Amplitude of the noise floor added before decoding, in sample steps.
constexpr int kDitherSteps = 32;

// Takes shorter than this (10-ms frames) are not decoded: no event but the
// end of the stream.
constexpr uint32_t kShortestTakeFrames = 10;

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

struct Segment {
  std::string word;
  int startFrame = 0;
  int endFrame = 0;
  int32_t acoustic = 0;
};

// The beams of the alignment of a take that does not fit the grammar.
constexpr SearchBeams kWideBeams{1e-300, 1e-300, 1e-250};

struct PassResult {
  bool hasHypothesis = false;
  std::string text;
  int32_t score = 0;
  int64_t acoustic = 0;  // over every segment, fillers included
  std::vector<Segment> segments;
  uint32_t frames = 0;
};

}  // namespace

// The cepstra of one take, one row per frame.
struct Features {
  mfcc_t** rows = nullptr;
  int32 frames = 0;

  Features() = default;
  Features(const Features&) = delete;
  Features& operator=(const Features&) = delete;
  ~Features() { ckd_free_2d(rows); }
};

// A feature front end of its own, in the steps the decoder's acoustic model
// takes for a whole take.
struct Engine::FrontEnd {
  fe_t* fe = nullptr;

  explicit FrontEnd(cmd_ln_t* config) : fe(fe_init_auto_r(config)) {}
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  ~FrontEnd() {
    if (fe != nullptr) fe_free(fe);
  }

  // False when the front end fails; `features` is to be empty.
  bool Compute(const std::vector<int16_t>& samples, Features& features) {
    fe_start_utt(fe);
    size_t left = samples.size();
    int32 capacity = 0;
    if (fe_process_frames(fe, nullptr, &left, nullptr, &capacity, nullptr) < 0) return false;
    features.rows = static_cast<mfcc_t**>(ckd_calloc_2d(static_cast<size_t>(capacity) + 1,
                                                        static_cast<size_t>(fe_get_output_size(fe)),
                                                        sizeof(mfcc_t)));
    fe_start_utt(fe);
    const int16* data = samples.data();
    features.frames = capacity;
    if (fe_process_frames(fe, &data, &left, features.rows, &features.frames, nullptr) < 0) {
      return false;
    }
    int32 tail = 0;
    fe_end_utt(fe, features.rows[features.frames], &tail);
    features.frames += tail;
    return true;
  }
};

// One decoder with its configuration; freed together.
struct Engine::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;

  ~Decoder() {
    if (decoder != nullptr) {
      // The phone-loop search frees the segments of an utterance only when
      // the next one starts, not in ps_free: start an empty one first.
      if (ps_start_utt(decoder) == 0) ps_end_utt(decoder);
      ps_free(decoder);
    }
    if (config != nullptr) cmd_ln_free_r(config);
  }

  // `arguments` are name/value pairs.
  static std::unique_ptr<Decoder> Create(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    auto result = std::make_unique<Decoder>();
    result->config =
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
    if (result->config == nullptr) return nullptr;
    result->decoder = ps_init(result->config);
    return result->decoder != nullptr ? std::move(result) : nullptr;
  }

  PassResult Run(const std::vector<int16_t>& samples) const {
    if (ps_start_utt(decoder) < 0) return PassResult{};
    ps_process_raw(decoder, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder);
    return Outcome();
  }

  // As Run, with the take's features from `frontEnd` (one of the decoder's
  // own parameters, keeping a history of its own) rather than from the
  // decoder's: frame for frame what the decoder computes from the raw take.
  PassResult Run(FrontEnd& frontEnd, const std::vector<int16_t>& samples) const {
    PassResult result;
    Features features;
    if (!frontEnd.Compute(samples, features) || ps_start_utt(decoder) < 0) return result;
    ps_process_cep(decoder, features.rows, features.frames, FALSE, TRUE);
    ps_end_utt(decoder);
    return Outcome();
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

struct Engine::GrammarPass {
  PassResult pass;
  bool reachedFinalState = false;
  double natsPerUnit = 0;
};

struct Engine::LoopPass {
  PassResult pass;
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

float ConfidenceFromLogRatio(double natsPerFrame) {
  double confidence =
      1.0 / (1.0 + std::exp(-(natsPerFrame - kConfidenceMidpoint) / kConfidenceWidth));
  return static_cast<float>(std::clamp(confidence, 0.0, 1.0));
}

Engine::Engine(EngineConfig config) : config_(std::move(config)) {}

Engine::~Engine() = default;

HRESULT Engine::LoadGrammarDecoders() {
  std::lock_guard lock(mutex_);
  if (grammar_ && wideFrontEnd_ && loop_) return S_OK;
  if (!dictionary_) dictionary_ = SharedDictionary(config_.dictionary);
  if (!dictionary_) return E_FAIL;
  // The grammar decoder starts with no words: each prompt adds its own.
  std::vector<std::string> common{"-hmm",     config_.acousticModel, "-dict", "/dev/null", "-logfn",
                                  "/dev/null"};
  std::vector<std::string> loop = common;
  loop.insert(loop.end(), {"-allphone_ci", "yes", "-beam", "1e-30", "-pbeam", "1e-30"});
  grammar_ = Decoder::Create(common);
  if (grammar_) {
    cmd_ln_t* config = ps_get_config(grammar_->decoder);
    narrowBeams_ = {cmd_ln_float_r(config, "-beam"), cmd_ln_float_r(config, "-pbeam"),
                    cmd_ln_float_r(config, "-wbeam")};
    wideFrontEnd_ = std::make_unique<FrontEnd>(config);
    if (wideFrontEnd_->fe == nullptr) wideFrontEnd_.reset();
  }
  loop_ = Decoder::Create(loop);
  // A loop of every context-independent phone with no phone language model:
  // the best the acoustic model can say of the frames, and twice as fast as
  // a loop weighted by phone n-grams.
  if (loop_ && (ps_set_allphone(loop_->decoder, "loop", nullptr) != 0 ||
                ps_set_search(loop_->decoder, "loop") != 0)) {
    loop_.reset();
  }
  if (grammar_ && wideFrontEnd_ && loop_) return S_OK;
  wideFrontEnd_.reset();
  grammar_.reset();
  loop_.reset();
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

bool Engine::PrepareDictation() {
  std::unique_lock lock(dictationMutex_);
  dictationChanged_.wait(lock, [this] { return dictationState_ != DictationState::Building; });
  if (dictationState_ != DictationState::Available) return dictationState_ == DictationState::Ready;
  dictationState_ = DictationState::Building;
  lock.unlock();
  // Narrower beams than the decoder's defaults and no second flat pass: about
  // a fifth of real time instead of one, at a small cost in accuracy.
  std::unique_ptr<Decoder> built =
      Decoder::Create({"-hmm", config_.acousticModel, "-dict", config_.dictionary, "-lm",
                       config_.languageModel, "-logfn", "/dev/null", "-fwdflat", "no", "-beam",
                       "1e-25", "-pbeam", "1e-25", "-wbeam", "1e-20", "-maxhmmpf", "5000"});
  lock.lock();
  dictation_ = std::move(built);
  dictationState_ = dictation_ ? DictationState::Ready : DictationState::Failed;
  dictationChanged_.notify_all();
  return dictation_ != nullptr;
}

bool Engine::DictationLoaded() const {
  std::lock_guard lock(dictationMutex_);
  return dictationState_ == DictationState::Ready;
}

// Gives both grammar decoders every pronunciation of the words: the
// dictionary's, espeak-ng's for words it lacks, and the accent's variants.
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

// A search is built with the beams its decoder's configuration holds then.
bool SetGrammar(ps_decoder_t* decoder, const char* search, const SearchBeams& beams,
                const WordGraph& graph, const std::vector<std::string>& fsgWords) {
  cmd_ln_t* config = ps_get_config(decoder);
  cmd_ln_set_float_r(config, "-beam", beams.beam);
  cmd_ln_set_float_r(config, "-pbeam", beams.phoneBeam);
  cmd_ln_set_float_r(config, "-wbeam", beams.wordBeam);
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

// Frames of a pass that are neither silence nor noise: the ratio is taken per
// frame of the words.
uint32_t SpeechFrames(const PassResult& pass) {
  uint32_t frames = 0;
  for (const Segment& segment : pass.segments) {
    if (!IsFiller(segment.word.c_str()))
      frames += static_cast<uint32_t>(segment.endFrame - segment.startFrame + 1);
  }
  return frames;
}

// Adds a floor of white noise (uniform, +-kDitherSteps, about -65 dBFS; the
// same sequence for every take) to the decoders' copy of a take. Stretches
// of digital silence otherwise give the feature extraction the logarithm of
// zero energy and silence that fits no model; a floor below any microphone's
// own makes clean takes score like real ones. Ours rather than the decoders'
// dither, whose generator all decoders of the process share.
void AddDither(std::vector<int16_t>& samples) {
  std::minstd_rand random(1);
  for (int16_t& sample : samples) {
    int value = sample + static_cast<int>(random() % (2 * kDitherSteps + 1)) - kDitherSteps;
    sample = static_cast<int16_t>(std::clamp(value, -32768, 32767));
  }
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

Engine::GrammarPass Engine::RunGrammar(const DecodeRequest& request,
                                       const std::vector<std::string>& fsgWords) {
  GrammarPass result;
  result.natsPerUnit = grammar_->NatsPerUnit();
  if (SetGrammar(grammar_->decoder, "command", narrowBeams_, request.grammar, fsgWords)) {
    result.pass = grammar_->Run(request.samples);
  }
  result.reachedFinalState = result.pass.hasHypothesis && !result.pass.segments.empty();
  // Alignment only, for the score: the same acoustic model, much wider beams,
  // and features from a front end of its own, so that the grammar's front end
  // sees each take once.
  if (!result.reachedFinalState &&
      SetGrammar(grammar_->decoder, "wide", kWideBeams, request.grammar, fsgWords)) {
    result.pass = grammar_->Run(*wideFrontEnd_, request.samples);
  }
  return result;
}

Engine::LoopPass Engine::RunLoop(const std::vector<int16_t>& samples) {
  return LoopPass{loop_->Run(samples)};
}

std::vector<Hypothesis> Engine::RunDictation(const DecodeRequest& request, uint32_t& frames) {
  std::vector<Hypothesis> hypotheses;
  PassResult pass = dictation_->Run(request.samples);
  frames = pass.frames;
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

// The command phrase of a take and its confidence. Without any alignment
// (a take too short for the prompt) the phrase is the grammar's first path,
// which the take fits not at all.
Hypothesis Engine::CommandHypothesis(const DecodeRequest& request,
                                     const std::vector<std::string>& fsgWords,
                                     const GrammarPass& command, const LoopPass& loop) const {
  Hypothesis hypothesis;
  if (command.pass.hasHypothesis) {
    auto display = DisplayForms(request.grammar, fsgWords);
    hypothesis.phrase = MakePhrase(command.pass, &display);
    hypothesis.score = command.pass.score;
    hypothesis.logRatioPerFrame = static_cast<double>(command.pass.acoustic - loop.pass.acoustic) *
                                  command.natsPerUnit / std::max(SpeechFrames(command.pass), 1u);
    hypothesis.phrase.rule.engineConfidence = ConfidenceFromLogRatio(hypothesis.logRatioPerFrame);
    if (hypothesis.phrase.elements.empty()) {  // silence only: still the prompt's words
      float confidence = hypothesis.phrase.rule.engineConfidence;
      hypothesis.phrase = FirstPathPhrase(request.grammar);
      hypothesis.phrase.rule.engineConfidence = confidence;
    }
  } else {
    hypothesis.phrase = FirstPathPhrase(request.grammar);
    hypothesis.score = INT32_MIN;
    hypothesis.logRatioPerFrame = -std::numeric_limits<double>::infinity();
    hypothesis.phrase.rule.engineConfidence = 0.0f;
  }
  hypothesis.phrase.rule.id = request.ruleId;
  hypothesis.phrase.rule.name = request.ruleName;
  hypothesis.phrase.grammarId = request.grammarId;
  hypothesis.fromRules = true;
  return hypothesis;
}

DecodeOutcome Engine::Decode(const DecodeRequest& original, const std::atomic<bool>* cancelled) {
  std::lock_guard lock(mutex_);
  DecodeRequest request = original;
  AddDither(request.samples);
  DecodeOutcome outcome;
  outcome.frames = static_cast<uint32_t>(request.samples.size() / 160);
  if (outcome.frames < kShortestTakeFrames) return outcome;  // nothing that could be speech
  bool grammar = request.useGrammar && grammar_ && wideFrontEnd_ && loop_;
  bool dictation = request.useDictation && PrepareDictation();
  std::vector<std::string> fsgWords;
  if (grammar && !PrepareGrammar(request.grammar, fsgWords)) grammar = false;
  if (cancelled != nullptr && *cancelled) return outcome;

  // The three passes read the same samples on their own decoders.
  LoopPass loop;
  std::vector<Hypothesis> spoken;
  uint32_t dictationFrames = 0;
  std::thread loopThread, dictationThread;
  if (grammar) loopThread = std::thread([&] { loop = RunLoop(request.samples); });
  if (dictation)
    dictationThread = std::thread([&] { spoken = RunDictation(request, dictationFrames); });
  GrammarPass command;
  if (grammar) command = RunGrammar(request, fsgWords);
  if (loopThread.joinable()) loopThread.join();
  if (dictationThread.joinable()) dictationThread.join();

  if (grammar) {
    Hypothesis hypothesis = CommandHypothesis(request, fsgWords, command, loop);
    outcome.falseRecognition =
        !command.reachedFinalState || hypothesis.logRatioPerFrame < kNoFitNatsPerFrame;
    if (outcome.falseRecognition) hypothesis.score = INT32_MIN;  // last among the alternates
    outcome.hypotheses.push_back(hypothesis);
  }
  outcome.hypotheses.insert(outcome.hypotheses.end(), spoken.begin(), spoken.end());
  if (dictation && !grammar && spoken.empty()) {
    // Dictation heard no word: still an answer for the take, with no text.
    Hypothesis nothing;
    nothing.phrase.grammarId = request.dictationGrammarId;
    outcome.hypotheses.push_back(nothing);
    outcome.falseRecognition = true;
  }
  std::stable_sort(outcome.hypotheses.begin(), outcome.hypotheses.end(),
                   [](const Hypothesis& a, const Hypothesis& b) { return a.score > b.score; });
  // A grammar path that reached its final state beats a false one; dictation
  // then wins over a grammar that did not fit.
  if (!outcome.hypotheses.empty() && outcome.falseRecognition && !spoken.empty()) {
    outcome.falseRecognition = false;
  }
  double natsPerUnit = grammar ? command.natsPerUnit : dictation ? dictation_->NatsPerUnit() : 1.0;
  double beam = kAlternateBeamNatsPerFrame * std::max<uint32_t>(outcome.frames, 1) / natsPerUnit;
  if (!outcome.hypotheses.empty()) {
    int64_t best = outcome.hypotheses.front().score;
    auto outside = std::find_if(outcome.hypotheses.begin() + 1, outcome.hypotheses.end(),
                                [&](const Hypothesis& h) { return best - h.score > beam; });
    outcome.hypotheses.erase(outside, outcome.hypotheses.end());
  }
  if (outcome.hypotheses.size() > std::max<uint32_t>(request.maxAlternates, 1)) {
    outcome.hypotheses.resize(std::max<uint32_t>(request.maxAlternates, 1));
  }
  return outcome;
}

}  // namespace speech
