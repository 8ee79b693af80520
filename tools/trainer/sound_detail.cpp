// The per-sound detail of a take. No export hands it out, so the trainer
// scores the take the recognition library recognised with its own copy of
// the phone scorer (the speech layer, on the same recognizer descriptor and
// grammar). The score is a function of the take and the prompt alone, with
// no history, so both arrive at the same one; the detail is kept only when
// the trainer's score of the take is the library's, which shows that both
// scored the same audio.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "mediacore/codec/media_decoder.h"
#include "mediacore/platform/text.h"
#include "speech/engine.h"
#include "speech/language.h"
#include "speech/recognizer.h"
#include "speech/resample.h"
#include "trainer.h"

namespace trainer {
namespace {

namespace fs = std::filesystem;
using mediacore::FAILED;

// The recognition library's working files beside its picture: the copy of
// the take it decoded for playback and recognition.
constexpr char kPlaybackCopy[] = "asr_playback.asf";
// The grammar's rule that holds the prompt (its word-sequence data).
constexpr uint32_t kPromptRule = 1;
constexpr uint32_t kFrameMs = 10;
// The decoders read 16 kHz mono (speech::DecodeRequest).
constexpr uint32_t kDecoderRate = 16000;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The result's score as asrGetResult hands it out: the confidence times 100
// in single precision, truncated.
int32_t ScoreOf(float confidence) {
  if (!(confidence >= 0.0f)) return 0;
  return static_cast<int32_t>(std::min(confidence, 1.0f) * 100.0f);
}

// The first recognizer descriptor of the folder that lists the language.
std::shared_ptr<speech::ObjectToken> RecognizerFor(const std::string& folder,
                                                   const std::string& language) {
  const std::u16string required =
      u"Language=" + mediacore::FromUtf8(language.substr(0, language.find(';')));
  for (speech::TokenData& data : speech::FolderRecognizerTokens(folder)) {
    auto token = std::make_shared<speech::ObjectToken>(std::move(data));
    if (token->MatchesAttributes(required.c_str())) return token;
  }
  return nullptr;
}

std::vector<SoundDetail> SoundsOf(const speech::Phrase& phrase) {
  std::vector<SoundDetail> sounds;
  for (const speech::PhoneScore& phone : phrase.phones) {
    SoundDetail sound{Lower(phone.phone),
                      Lower(phone.heardAs),
                      "",
                      static_cast<int32_t>(phone.startFrame * kFrameMs),
                      static_cast<int32_t>(phone.frameCount * kFrameMs),
                      static_cast<int32_t>(phone.score * 100.0f)};
    if (phone.word < phrase.elements.size())
      sound.word = Utf8(phrase.elements[phone.word].displayText.c_str());
    sounds.push_back(std::move(sound));
  }
  return sounds;
}

}  // namespace

std::optional<TakeAudio> ReadLibraryTake(const fs::path& workingFolder) {
  mediacore::MediaFile file;
  mediacore::CopyText(file.fileName, (workingFolder / kPlaybackCopy).u16string());
  if (FAILED(mediacore::ProbeMediaFile(file)) || file.sampleRate == 0 || file.channels == 0)
    return std::nullopt;
  const uint32_t count = mediacore::SampleCount(file.durationMs, file.sampleRate);
  std::vector<std::vector<int16_t>> channels(std::min<int>(file.channels, mediacore::kMaxChannels),
                                             std::vector<int16_t>(count));
  for (size_t k = 0; k < channels.size(); ++k) file.channelBuffers[k] = channels[k].data();
  if (FAILED(mediacore::DecodeToBuffers(file))) return std::nullopt;
  return TakeAudio{std::move(channels[0]), file.sampleRate};
}

SoundScorer::SoundScorer() = default;
SoundScorer::~SoundScorer() = default;

bool SoundScorer::Open(const fs::path& dataFolder, const std::string& language) {
  if (engine_ && language == language_) return true;
  engine_.reset();
  grammar_.reset();
  const char* recognizers = std::getenv("AURALIS_RECOGNIZERS");
  char16_t folder[mediacore::kMaxPath];
  const std::u16string code = mediacore::FromUtf8(language);
  if (recognizers == nullptr || !speech::LanguageFolderName(code.c_str(), folder)) return false;
  const auto token = RecognizerFor(recognizers, language);
  speech::EngineConfig config;
  if (!token || FAILED(speech::EngineConfigFromToken(*token, config))) return false;
  auto engine = std::make_shared<speech::Engine>(std::move(config));
  if (FAILED(engine->LoadGrammarDecoders())) return false;
  auto grammar = std::make_unique<speech::RecoGrammar>(engine, 0);
  const fs::path grammarFile = dataFolder / "langs" / Utf8(folder) / "grammar" / "grammar.xml";
  if (FAILED(grammar->LoadCmdFromFile(grammarFile.u16string().c_str(), speech::LoadOption::Static)))
    return false;
  engine_ = std::move(engine);
  grammar_ = std::move(grammar);
  language_ = language;
  return true;
}

std::optional<ScoredTake> SoundScorer::Score(const std::string& prompt, const TakeAudio& take) {
  if (!grammar_) return std::nullopt;
  std::u16string sequence = mediacore::FromUtf8(prompt);
  sequence.append(2, u'\0');
  grammar_->SetWordSequenceData(sequence.data(), static_cast<uint32_t>(sequence.size()));
  speech::GrammarSnapshot snapshot;
  if (FAILED(grammar_->SetRuleIdState(kPromptRule, speech::RuleState::Active)) ||
      !grammar_->TakeSnapshot(snapshot) || !snapshot.useRules)
    return std::nullopt;
  speech::DecodeRequest request;
  request.samples = speech::Resample(take.samples, take.sampleRate, kDecoderRate);
  request.useGrammar = true;
  request.grammar = std::move(snapshot.graph);
  request.grammarId = snapshot.grammarId;
  request.ruleId = snapshot.ruleId;
  request.ruleName = snapshot.ruleName;
  const speech::DecodeOutcome outcome = engine_->Decode(request);
  for (const speech::Hypothesis& hypothesis : outcome.hypotheses) {
    if (!hypothesis.fromRules) continue;
    return ScoredTake{ScoreOf(hypothesis.phrase.rule.engineConfidence),
                      SoundsOf(hypothesis.phrase)};
  }
  return std::nullopt;
}

const SoundDetail* WeakestSound(const std::vector<SoundDetail>& sounds) {
  auto weakest = std::min_element(
      sounds.begin(), sounds.end(),
      [](const SoundDetail& a, const SoundDetail& b) { return a.score < b.score; });
  return weakest != sounds.end() ? &*weakest : nullptr;
}

}  // namespace trainer
