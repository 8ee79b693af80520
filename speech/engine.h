#pragma once
// The decoders behind one recognizer token, and the decoding of one take.
//
// Three kinds of PocketSphinx search share the acoustic model; where our
// senone scorer serves it, the grammar and the phone aligner are searches of
// one decoder (one copy of the model) and every frame's densities are
// computed once, by the scorer, for all three:
//  - the grammar decoder runs the active command rules as a finite-state
//    grammar (a second search of it with much wider beams, fed by a front end
//    of its own, gives the forced alignment of a take that does not fit the
//    grammar);
//  - the phone aligner (searches of the grammar decoder, or a decoder of
//    its own where the grammar decoder scores takes itself) force-aligns the
//    phones of the grammar's best path, one phone per grammar word, to give
//    each phone its own frames; each phone and its competitors are then
//    fitted to those frames from the grammar pass's senone scores
//    (PhoneModels), without decoding again; with dictation competing, it
//    also searches those scores for the word one phone away from a one-word
//    prompt that the take fits best, the competing text when the prompt does
//    not stand;
//  - the dictation decoder (of its own: it has its own dictionary, scores only
//    the senones it needs, and may decode alongside) runs the n-gram language
//    model; after the grammar's passes it takes the codebook densities of the
//    frames from the grammar pass's scoring rather than computing them again
//    (to the same bits, SenoneScorer::Takeover::Follow).
// The grammar and phone decoders are loaded on the host's thread (when a
// grammar is loaded); the dictation decoder, the largest by far, only once
// takes may need it (PrepareDictationInBackground, on a thread of its own so
// that the host's thread does not wait for it), else by the first decode that
// uses it.
// Decoding runs on the recognition worker. The engine serialises its
// decoders' use itself.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/platform/result.h"
#include "speech/grammar_xml.h"
#include "speech/phone_score.h"
#include "speech/pronounce.h"
#include "speech/recognizer.h"
#include "speech/senone_scorer.h"

struct ps_decoder_s;

namespace speech {

class SenoneScores;
struct Features;
class FrontEnd;

struct EngineConfig {
  std::string acousticModel;       // folder of the acoustic model
  std::string dictionary;          // pronunciation dictionary
  std::string languageModel;       // n-gram model for dictation
  std::string pronunciationVoice;  // espeak-ng voice for words the dictionary lacks
  std::string accentVoice;         // espeak-ng voice whose pronunciations are added as variants
};

// Reads the engine values of a recognizer token: "AcousticModelPath",
// "DictionaryPath", "LanguageModelPath",
// "PronunciationVoice", "AccentVoice". E_FAIL when the model is missing.
mediacore::HRESULT EngineConfigFromToken(const ObjectToken& token, EngineConfig& config);

// What a decoder's search is built with, as its configuration gives them
// when it is built: the beams, and whether it adds fillers and the
// alternate pronunciations of its words.
struct SearchSettings {
  double beam = 0;
  double phoneBeam = 0;
  double wordBeam = 0;
  bool fillers = true;
  bool variants = true;
};

// What one take is decoded against.
struct DecodeRequest {
  std::vector<int16_t> samples;  // 16 kHz mono
  bool useGrammar = false;
  WordGraph grammar;
  uint64_t grammarId = 0;
  uint32_t ruleId = 0;
  std::u16string ruleName;
  bool useDictation = false;
  uint64_t dictationGrammarId = 0;
  uint32_t maxAlternates = 1;
};

struct Hypothesis {
  Phrase phrase;
  int64_t score = 0;            // path score in the decoders' common log units, higher is better
  bool fromRules = false;       // a command-grammar phrase (else dictation)
  double logRatioPerFrame = 0;  // command phrases: the phone scores combined (PhraseScore)
};

struct DecodeOutcome {
  std::vector<Hypothesis> hypotheses;  // best first, within the alternates' beam
  bool falseRecognition = false;       // the grammar search reached no final state
  uint32_t frames = 0;
};

class Engine {
 public:
  explicit Engine(EngineConfig config);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const EngineConfig& Config() const { return config_; }
  // Loads the grammar and phone decoders and takes the process's shared
  // dictionary (once).
  mediacore::HRESULT LoadGrammarDecoders();
  // Makes dictation available: checks its language model can be read; the
  // decoder itself is built by PrepareDictation or by the first decode that
  // uses it.
  mediacore::HRESULT LoadDictation();
  // Builds the dictation decoder on the calling thread unless it is there
  // (waits for a build under way); false when dictation is unavailable or its
  // decoder cannot be built.
  bool PrepareDictation();
  // Starts building the dictation decoder on a thread of its own unless it is
  // there or under way; a decode that needs it waits for it.
  void PrepareDictationInBackground();
  // Whether the dictation decoder is there, once a build under way is done.
  bool DictationLoaded() const;

  // Grammar phrases below this confidence (0-100) are false recognitions.
  void SetRejectionThreshold(int32_t value) { rejectionThreshold_ = value; }
  int32_t RejectionThreshold() const { return rejectionThreshold_; }

  // Decodes a take. `cancelled` is polled between passes.
  DecodeOutcome Decode(const DecodeRequest& request, const std::atomic<bool>* cancelled = nullptr);

 private:
  struct Decoder;
  struct GrammarPass;
  struct Passes;
  bool PrepareGrammar(const WordGraph& graph, std::vector<std::string>& fsgWords);
  bool AddPronunciations(const std::vector<std::string>& words);
  bool ClaimDictationBuild(std::unique_lock<std::mutex>& lock);
  bool BuildDictation();
  std::unique_ptr<Decoder> DictationDecoder() const;
  Passes RunPasses(const DecodeRequest& request, const std::vector<int16_t>& sound,
                   const std::vector<int16_t>& samples, const std::vector<std::string>& fsgWords,
                   bool grammar, bool dictation, bool dictationAfter);
  GrammarPass RunGrammar(const DecodeRequest& request, const std::vector<int16_t>& samples,
                         Features* cepstra, const std::vector<std::string>& fsgWords);
  void ScoreGrammar(Features& cepstra, GrammarPass& result);
  void RunWideGrammar(const DecodeRequest& request, const std::vector<int16_t>& samples,
                      const std::vector<std::string>& fsgWords, GrammarPass& result);
  std::vector<TimedPhone> AlignPhones(Decoder& decoder,
                                      const std::vector<std::vector<std::string>>& words,
                                      const std::vector<int16_t>& samples,
                                      const SenoneScores& scores);
  void AlignAndFitPhones(const std::vector<int16_t>& samples, Passes& passes);
  struct NearWords;
  bool CommonWord(const std::string& word) const;
  NearWords NearWordsOf(const std::string& word) const;
  std::optional<Hypothesis> NearestWord(const DecodeRequest& request,
                                        const std::vector<int16_t>& samples, const Passes& passes,
                                        const NearWords& near);
  std::vector<Hypothesis> RunDictation(const DecodeRequest& request, Features* cepstra,
                                       const std::vector<int16_t>& samples,
                                       const SenoneScorer::Take* scored);
  bool AddCommand(DecodeOutcome& outcome, const DecodeRequest& request,
                  const std::vector<std::string>& fsgWords, const Passes& passes,
                  ptrdiff_t offset) const;
  void AddDictation(DecodeOutcome& outcome, std::vector<Hypothesis> spoken,
                    const DecodeRequest& request, bool grammar) const;
  Hypothesis CommandHypothesis(const DecodeRequest& request,
                               const std::vector<std::string>& fsgWords,
                               const Passes& passes) const;

  enum class DictationState { Unavailable, Available, Building, Ready, Failed };

  EngineConfig config_;
  std::atomic<int32_t> rejectionThreshold_{0};
  mutable std::mutex mutex_;
  std::shared_ptr<const PronunciationDictionary> dictionary_;
  std::vector<std::string> phones_;  // the dictionary's phone set
  std::unique_ptr<Decoder> grammar_;
  // Scores the grammar decoder's takes for it when its model allows.
  std::unique_ptr<SenoneScorer> scorer_;
  bool dictationOwnScoring_ = false;  // when the scorer cannot take dictation's model over
  SearchSettings narrow_;             // of the grammar's own search
  std::unique_ptr<FrontEnd> wideFrontEnd_;
  // The phone aligner: the grammar decoder itself, with searches of its own,
  // where that decoder only ever searches over kept scores (one acoustic
  // model for both); else a decoder of its own.
  Decoder* aligner_ = nullptr;
  std::unique_ptr<Decoder> ownAligner_;
  std::optional<PhoneModels> phoneModels_;  // the acoustic model's phones, to fit stretches
  // The dictation decoder and its state, under their own lock so that a
  // build in progress never holds up a grammar-only decode.
  mutable std::mutex dictationMutex_;
  mutable std::condition_variable dictationChanged_;
  DictationState dictationState_ = DictationState::Unavailable;
  std::unique_ptr<Decoder> dictation_;
  std::thread dictationBuilder_;  // joined before the decoders go
};

}  // namespace speech
