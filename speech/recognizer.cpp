/*
 * Carries a take from an input stream to recognition events. The recognizer owns the input and
 * hands it to its live contexts; a context copies the samples and a snapshot of its grammars, and
 * its worker thread decodes them and queues the events that GetEvents hands out. SetRecognizer has
 * to succeed before a context can be created, and a grammar must be loaded before its rules or
 * dictation can be switched on. The engine is shared by contexts and grammars, while each context
 * runs at most one worker and joins it before starting the next.
 */
#include "speech/recognizer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>

#include "mediacore/platform/text.h"
#include "speech/engine.h"
#include "speech/resample.h"

namespace speech {
namespace {

using mediacore::E_FAIL;
using mediacore::E_INVALIDARG;
using mediacore::E_POINTER;
using mediacore::FAILED;
using mediacore::S_FALSE;
using mediacore::S_OK;
using mediacore::SUCCEEDED;

constexpr uint32_t kModelRate = 16000;
// The one property the recognizer knows; any other name gets S_FALSE from both the setter and the
// getter.
constexpr char16_t kRejectionThreshold[] = u"CFGConfidenceRejectionThreshold";
// GetRecoProfile passes over stored profiles that carry this description.
constexpr char16_t kTempDescription[] = u"_temp";

// An empty file is a success with empty content; false means that the file could not be opened.
bool ReadWholeFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The result of one take: its hypotheses, best first.
class EngineAlt final : public PhraseAlt {
 public:
  // Owns its phrase, so an alternate stays usable after the result it came from is gone.
  explicit EngineAlt(Phrase phrase) : phrase_(std::move(phrase)) {}
  HRESULT GetPhrase(Phrase& phrase) const override {
    phrase = phrase_;
    return S_OK;
  }
  HRESULT GetText(uint32_t first, uint32_t count, bool, std::u16string& text) const override {
    text = PhraseText(phrase_, first, count);
    // S_FALSE is still a success code: the call worked, but the range holds no text.
    return text.empty() ? S_FALSE : S_OK;
  }

 private:
  Phrase phrase_;
};

// Relies on the hypotheses being ordered best first, since GetPhrase and GetText answer from the
// front one. EventsOf builds a result only when there is at least one hypothesis; the methods
// still answer an empty list with E_FAIL.
class EngineResult final : public RecoResult {
 public:
  EngineResult(std::vector<Hypothesis> hypotheses, std::vector<int16_t> audio)
      : hypotheses_(std::move(hypotheses)), audio_(std::move(audio)) {}

  HRESULT GetPhrase(Phrase& phrase) const override {
    if (hypotheses_.empty()) return E_FAIL;
    phrase = hypotheses_.front().phrase;
    return S_OK;
  }
  HRESULT GetAlternates(uint32_t first, uint32_t count, uint32_t maxAlternates,
                        std::vector<std::shared_ptr<PhraseAlt>>& alternates) const override {
    alternates.clear();
    if (hypotheses_.empty()) return E_FAIL;
    // Alternates cover the whole phrase; a span inside it is answered with them.
    if (first > hypotheses_.front().phrase.elements.size()) return E_INVALIDARG;
    (void)count;
    for (const Hypothesis& hypothesis : hypotheses_) {
      // Tested before adding, so a maximum of 0 gives an empty list and S_OK.
      if (alternates.size() >= maxAlternates) break;
      alternates.push_back(std::make_shared<EngineAlt>(hypothesis.phrase));
    }
    return S_OK;
  }
  HRESULT GetText(uint32_t first, uint32_t count, bool, std::u16string& text) const override {
    text.clear();
    if (hypotheses_.empty()) return E_FAIL;
    text = PhraseText(hypotheses_.front().phrase, first, count);
    return text.empty() ? S_FALSE : S_OK;
  }
  // The take's audio at 16 kHz when the context retains audio, else empty.
  const std::vector<int16_t>& Audio() const { return audio_; }

 private:
  std::vector<Hypothesis> hypotheses_;
  std::vector<int16_t> audio_;
};

// Channel 0 of interleaved 16-bit PCM, at the model's rate.
std::vector<int16_t> TakeSamples(const Stream& stream) {
  WaveFormat format;
  std::shared_ptr<MemoryStream> base = stream.Base();
  if (!base || base->Data() == nullptr || FAILED(stream.GetFormat(format))) return {};
  // Rounds down to whole frames: 1003 bytes of stereo at 4 bytes a frame give 250 frames, and the
  // last 3 bytes are dropped. SetBaseStream has made sure that blockAlign is not zero.
  size_t frames = base->Size() / format.blockAlign;
  const auto* data = static_cast<const int16_t*>(base->Data());
  std::vector<int16_t> mono(frames);
  // Samples of the channels alternate, so frame 3 of a stereo take is read from data[6].
  for (size_t i = 0; i < frames; ++i) mono[i] = data[i * format.channels];
  return Resample(mono, format.samplesPerSec, kModelRate);
}

}  // namespace

std::u16string PhraseText(const Phrase& phrase, uint32_t first, uint32_t count) {
  std::u16string text;
  // first is widened before the addition, so a large first plus count cannot wrap at 32 bits. With
  // 5 elements, first 3 and count 10 give min(5, 13), so elements 3 and 4 are used. A first beyond
  // the end gives empty text.
  size_t end = count == kAllElements
                   ? phrase.elements.size()
                   : std::min<size_t>(phrase.elements.size(), size_t{first} + count);
  for (size_t i = first; i < end; ++i) {
    if (!text.empty()) text += u' ';
    text += phrase.elements[i].displayText;
  }
  return text;
}

// ---- Stream ----

HRESULT Stream::SetBaseStream(std::shared_ptr<MemoryStream> base, const WaveFormat& format) {
  if (!base) return E_POINTER;
  // TakeSamples divides by blockAlign and reads 16-bit values without further checks, so the
  // format has to be settled here. For two channels blockAlign must be 4.
  bool pcm16 = format.formatTag == 1 && format.bitsPerSample == 16 && format.channels >= 1 &&
               format.samplesPerSec > 0 && format.blockAlign == format.channels * 2;
  if (!pcm16) return SPERR_UNSUPPORTED_FORMAT;
  // Stored only after the checks, so a refused call leaves the earlier stream and format in place.
  base_ = std::move(base);
  format_ = format;
  return S_OK;
}

HRESULT Stream::GetFormat(WaveFormat& format) const {
  if (!base_) return SPERR_UNINITIALIZED;
  format = format_;
  return S_OK;
}

// ---- RecoGrammar ----

HRESULT RecoGrammar::LoadCmdFromFile(const char16_t* path, LoadOption) {
  if (path == nullptr) return E_POINTER;
  std::string xml;
  if (!ReadWholeFile(mediacore::ToUtf8(path), xml)) return SPERR_NOT_FOUND;
  // Parsed into a new object, so that a bad file or a failure to load the decoders leaves the
  // current rules and their states untouched.
  auto rules = std::make_shared<GrammarRules>();
  if (FAILED(ParseGrammarXml(xml, *rules))) return SPERR_INVALID_IMPORT;
  HRESULT hr = engine_->LoadGrammarDecoders();
  if (FAILED(hr)) return hr;
  // The ids belonged to the previous rules. Activation starts over from what the new file marks as
  // initially active, and only for top-level rules.
  activeRules_.clear();
  for (const GrammarRule& rule : rules->rules) {
    if (rule.topLevel && rule.initiallyActive) activeRules_.push_back(rule.id);
  }
  rules_ = std::move(rules);
  return S_OK;
}

HRESULT RecoGrammar::LoadDictation(const char16_t* topic, LoadOption) {
  // Only the default topic is accepted, given as null or as an empty string.
  if (topic != nullptr && topic[0] != u'\0') return E_INVALIDARG;
  HRESULT hr = engine_->LoadDictation();
  if (FAILED(hr)) return hr;
  dictationLoaded_ = true;
  // Loading again switches dictation off even if it was on; SetDictationState has to follow.
  dictationActive_ = false;
  return S_OK;
}

HRESULT RecoGrammar::SetRuleIdState(uint32_t ruleId, RuleState state) {
  if (!rules_) return SPERR_UNINITIALIZED;
  const GrammarRule* rule = rules_->Find(ruleId);
  if (rule == nullptr || !rule->topLevel) return SPERR_NOT_FOUND;
  auto found = std::find(activeRules_.begin(), activeRules_.end(), ruleId);
  // Repeating a state changes nothing, so an id is listed at most once. A rule goes to the end of
  // the list, and the order counts: TakeSnapshot reports the first one. After push_back `found`
  // may be invalid, but the next line tests the state first and does not touch it.
  if (state == RuleState::Active && found == activeRules_.end()) activeRules_.push_back(ruleId);
  if (state == RuleState::Inactive && found != activeRules_.end()) activeRules_.erase(found);
  return S_OK;
}

HRESULT RecoGrammar::SetDictationState(RuleState state) {
  if (!dictationLoaded_) return SPERR_UNINITIALIZED;
  dictationActive_ = state == RuleState::Active;
  return S_OK;
}

// The answer is the engine's, which the grammars of a context share, and not this grammar's own
// dictationLoaded_.
bool RecoGrammar::DictationBuilt() const { return engine_->DictationLoaded(); }

HRESULT RecoGrammar::PrepareDictation() {
  if (!dictationLoaded_) return SPERR_UNINITIALIZED;
  return engine_->PrepareDictation() ? S_OK : E_FAIL;
}

// S_OK says that the engine was asked to prepare; how that ends is not reported here.
HRESULT RecoGrammar::PrepareDictationInBackground() {
  if (!dictationLoaded_) return SPERR_UNINITIALIZED;
  engine_->PrepareDictationInBackground();
  return S_OK;
}

// Takes a list of null-terminated entries that ends at an empty one or at `length`.
// "red\0blue\0\0" with length 10 gives red and blue, then stops at index 9. A last entry without
// its null is cut at `length`, and a null pointer with length 0 clears the sequence.
HRESULT RecoGrammar::SetWordSequenceData(const char16_t* text, uint32_t length) {
  if (text == nullptr && length > 0) return E_POINTER;
  std::vector<std::u16string> entries;
  uint32_t i = 0;
  while (i < length && text[i] != u'\0') {
    uint32_t start = i;
    while (i < length && text[i] != u'\0') ++i;
    entries.emplace_back(text + start, text + i);
    ++i;  // past the entry's null
  }
  wordSequence_ = std::move(entries);
  return S_OK;
}

// Returns whether this grammar has anything to decode with, so StartDecode can pass over the
// others.
bool RecoGrammar::TakeSnapshot(GrammarSnapshot& snapshot) const {
  snapshot = GrammarSnapshot{};
  snapshot.grammarId = id_;
  snapshot.useDictation = dictationLoaded_ && dictationActive_;
  if (rules_ && !activeRules_.empty()) {
    // If the graph cannot be built the rules are left out of the take, but active dictation still
    // counts.
    snapshot.useRules =
        BuildWordGraph(*rules_, activeRules_, wordSequence_, snapshot.graph) == S_OK;
    // The graph is built from all active rules, yet only the first active one lends its id and
    // name.
    const GrammarRule* rule = rules_->Find(activeRules_.front());
    snapshot.ruleId = rule != nullptr ? rule->id : 0;
    snapshot.ruleName = rule != nullptr ? rule->name : std::u16string();
  }
  return snapshot.useRules || snapshot.useDictation;
}

// ---- RecoContext ----

struct RecoContext::Shared {
  // Guards the events alone; the flags are atomic and read without it. One Shared serves one
  // decode, and StopDecode puts a new one in its place.
  std::mutex mutex;
  std::deque<SpEvent> events;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> running{false};
};

RecoContext::RecoContext(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), shared_(std::make_shared<Shared>()) {}

// The worker must be joined first: destroying a std::thread that is still joinable ends the
// program.
RecoContext::~RecoContext() { StopDecode(); }

HRESULT RecoContext::SetContextState(GrammarState state) {
  state_ = state;
  // Disabling also discards the events not yet fetched, because StopDecode replaces the queue.
  // Enabling again does not repeat a take that was already started, since inputConsumed_ stays
  // set.
  if (state == GrammarState::Disabled) {
    StopDecode();
  } else if (input_ && !inputConsumed_) {
    StartDecode();
  }
  return S_OK;
}

HRESULT RecoContext::SetNotifyCallbackFunction(NotifyCallback callback, void* argument) {
  callback_ = callback;
  callbackArgument_ = argument;
  return S_OK;
}

// Both masks are copied when a decode starts, as are the callback and the audio option, so a
// change takes effect with the next take.
HRESULT RecoContext::SetInterest(uint64_t notifyMask, uint64_t queueMask) {
  notifyMask_ = notifyMask;
  queueMask_ = queueMask;
  return S_OK;
}

HRESULT RecoContext::SetMaxAlternates(uint32_t count) {
  maxAlternates_ = count;
  return S_OK;
}

HRESULT RecoContext::SetAudioOptions(bool retainAudio) {
  retainAudio_ = retainAudio;
  return S_OK;
}

HRESULT RecoContext::CreateGrammar(uint64_t id, std::shared_ptr<RecoGrammar>& grammar) {
  grammar = std::make_shared<RecoGrammar>(engine_, id);
  // The context keeps weak pointers, so a grammar lives only as long as others hold it. Expired
  // entries are cleared here to keep the list from growing.
  grammars_.erase(std::remove_if(grammars_.begin(), grammars_.end(),
                                 [](const auto& weak) { return weak.expired(); }),
                  grammars_.end());
  grammars_.push_back(grammar);
  return S_OK;
}

HRESULT RecoContext::GetEvents(SpEvent& event) {
  std::lock_guard lock(shared_->mutex);
  // The worker may be adding events, hence the lock. S_FALSE with a blank event means that the
  // queue is empty at the moment.
  if (shared_->events.empty()) {
    event = SpEvent{};
    return S_FALSE;
  }
  event = std::move(shared_->events.front());
  shared_->events.pop_front();
  return S_OK;
}

void RecoContext::SetInput(std::shared_ptr<Stream> input) {
  // The previous take ends before its stream is replaced. A null input therefore just stops the
  // context, and a stream set while it is disabled waits for SetContextState to enable it.
  StopDecode();
  input_ = std::move(input);
  inputConsumed_ = false;
  if (input_ && state_ == GrammarState::Enabled) StartDecode();
}

bool RecoContext::Decoding() const { return shared_->running; }

void RecoContext::StopDecode() {
  // The order matters. The flag comes first so that the decode can end early and the join is
  // short; the sink is cancelled after the join, when the worker can no longer post; the new
  // Shared then resets both flags and drops the old events. With no worker running this is
  // harmless.
  shared_->cancelled = true;
  if (worker_.joinable()) worker_.join();
  sink_.Cancel();  // a decode stopped before its callback ran is not reported
  shared_ = std::make_shared<Shared>();
}

namespace {

std::vector<SpEvent> EventsOf(DecodeOutcome outcome, int32_t threshold,
                              std::vector<int16_t> audio) {
  std::vector<SpEvent> events;
  if (!outcome.hypotheses.empty()) {
    const Hypothesis& best = outcome.hypotheses.front();
    // The threshold is a percentage: a confidence of 0.45 becomes 45 and is rejected at 50, while
    // one equal to the threshold passes. It applies to rule results alone; dictation is a false
    // recognition only if the decoder said so.
    bool rejected = best.fromRules &&
                    best.phrase.rule.engineConfidence * 100.0f < static_cast<float>(threshold);
    bool falseRecognition = outcome.falseRecognition || rejected;
    events.push_back(SpEvent{kEventPhraseStart, kPayloadNone, 0, 0, nullptr});
    SpEvent result{falseRecognition ? kEventFalseRecognition : kEventRecognition, kPayloadObject, 0,
                   0, nullptr};
    // `best` refers into this list, so it must not be used after the move.
    result.result = std::make_shared<EngineResult>(std::move(outcome.hypotheses), std::move(audio));
    events.push_back(std::move(result));
  }
  // Sent for each take, even one without hypotheses, so a host can wait for it as the end.
  events.push_back(SpEvent{kEventEndStream, kPayloadNone, 0, 0, nullptr});
  return events;
}

}  // namespace

void RecoContext::StartDecode() {
  StopDecode();
  // Set even if no grammar turns out to be active; the worker then skips decoding and reports just
  // the end of the stream.
  inputConsumed_ = true;
  DecodeRequest request;
  request.samples = TakeSamples(*input_);  // copied now: the host owns the memory
  request.maxAlternates = maxAlternates_;
  // Takes the first grammar with usable rules and the first with active dictation, in order of
  // creation. They may be two different grammars; later ones are ignored.
  for (const auto& weak : grammars_) {
    std::shared_ptr<RecoGrammar> grammar = weak.lock();
    GrammarSnapshot snapshot;
    if (!grammar || !grammar->TakeSnapshot(snapshot)) continue;
    if (snapshot.useRules && !request.useGrammar) {
      request.useGrammar = true;
      request.grammar = std::move(snapshot.graph);
      request.grammarId = snapshot.grammarId;
      request.ruleId = snapshot.ruleId;
      request.ruleName = snapshot.ruleName;
    }
    if (snapshot.useDictation && !request.useDictation) {
      request.useDictation = true;
      request.dictationGrammarId = snapshot.grammarId;
    }
  }
  std::shared_ptr<Shared> shared = shared_;
  // Set before the thread exists, so Decoding cannot answer false between the start and the
  // worker's first step.
  shared->running = true;
  NotifySink::Poster poster = sink_.GetPoster();
  // The thread gets copies and shared pointers and nothing that refers to the context, so its
  // engine stays alive even if the recognizer changes to another one.
  worker_ = std::thread([engine = engine_, shared, poster, request = std::move(request),
                         retain = retainAudio_, queueMask = queueMask_, notifyMask = notifyMask_,
                         callback = callback_, argument = callbackArgument_]() {
    DecodeOutcome outcome;
    if (request.useGrammar || request.useDictation)
      outcome = engine->Decode(request, &shared->cancelled);
    std::vector<int16_t> audio = retain ? request.samples : std::vector<int16_t>{};
    bool notify = false;
    if (!shared->cancelled) {
      // Held for the whole batch, so GetEvents cannot see the start of a phrase without the result
      // that belongs to it.
      std::lock_guard lock(shared->mutex);
      for (SpEvent& event :
           EventsOf(std::move(outcome), engine->RejectionThreshold(), std::move(audio))) {
        // An event kept out of the queue cannot notify either. However many queued events ask for
        // it, the callback is posted once per take.
        if (!(queueMask & EventBit(event.eventId))) continue;
        notify = notify || (notifyMask & EventBit(event.eventId)) != 0;
        shared->events.push_back(std::move(event));
      }
    }
    // Posted before the decode counts as over, so that whoever sees it over
    // finds its notification waiting at the next export.
    if (notify && callback != nullptr) poster.Post([callback, argument] { callback(argument); });
    shared->running = false;
  });
}

// ---- Recognizer ----

HRESULT Recognizer::Create(std::shared_ptr<Recognizer>& recognizer) {
  recognizer.reset(new Recognizer());
  return S_OK;
}

Recognizer::~Recognizer() = default;

HRESULT Recognizer::SetRecognizer(std::shared_ptr<ObjectToken> token) {
  // No token means the category's default one.
  if (!token) {
    std::shared_ptr<TokenCategory> category;
    HRESULT hr = TokenCategory::Open(kRecognizersCategory, false, category);
    if (FAILED(hr)) return hr;
    hr = category->GetDefaultToken(token);
    if (FAILED(hr)) return hr;
  }
  EngineConfig config;
  if (FAILED(EngineConfigFromToken(*token, config))) return E_FAIL;
  // The threshold lives in the engine, so it is carried over by hand; the first engine starts at
  // 0.
  int32_t threshold = engine_ ? engine_->RejectionThreshold() : 0;
  // Replaced only after the configuration was read, so a failure keeps the old engine. Existing
  // contexts go on using the engine they were created with; later ones get this one.
  engine_ = std::make_shared<Engine>(config);
  engine_->SetRejectionThreshold(threshold);
  token_ = std::move(token);
  return S_OK;
}

HRESULT Recognizer::GetRecognizer(std::shared_ptr<ObjectToken>& token) const {
  token = token_;
  return token_ ? S_OK : SPERR_UNINITIALIZED;
}

HRESULT Recognizer::SetPropertyNum(const char16_t* name, int32_t value) {
  if (name == nullptr) return E_POINTER;
  if (std::u16string_view(name) != kRejectionThreshold) return S_FALSE;
  if (value < 0 || value > 100) return E_INVALIDARG;
  if (!engine_) return SPERR_UNINITIALIZED;
  // The worker reads the threshold after decoding, so a change can still affect a take that is
  // running.
  engine_->SetRejectionThreshold(value);
  return S_OK;
}

HRESULT Recognizer::GetPropertyNum(const char16_t* name, int32_t& value) const {
  if (name == nullptr) return E_POINTER;
  if (std::u16string_view(name) != kRejectionThreshold) return S_FALSE;
  value = engine_ ? engine_->RejectionThreshold() : 0;
  return S_OK;
}

HRESULT Recognizer::GetRecoProfile(std::shared_ptr<ObjectToken>& profile) const {
  // A profile that was set wins, then the first stored one that is not temporary, then a built-in
  // default made anew on each call.
  if (profile_) {
    profile = profile_;
    return S_OK;
  }
  std::shared_ptr<TokenCategory> category;
  std::shared_ptr<EnumTokens> tokens;
  if (SUCCEEDED(TokenCategory::Open(kRecoProfilesCategory, false, category)) &&
      SUCCEEDED(category->EnumTokens(nullptr, nullptr, tokens))) {
    for (std::shared_ptr<ObjectToken> token; tokens->Next(token) == S_OK;) {
      std::u16string description;
      // A token whose description cannot be read is accepted too, since it is not known to be the
      // temporary one.
      if (FAILED(GetDescription(*token, description)) || description != kTempDescription) {
        profile = token;
        return S_OK;
      }
    }
  }
  TokenData standard;  // never written: we store nothing but the temporary profile
  standard.id = std::u16string(kRecoProfilesCategory) + u"\\Tokens\\Default";
  standard.values[u""] = u"Default Speech Profile";
  profile = std::make_shared<ObjectToken>(std::move(standard), false);
  return S_OK;
}

HRESULT Recognizer::SetRecoProfile(std::shared_ptr<ObjectToken> profile) {
  if (!profile) return E_INVALIDARG;
  profile_ = std::move(profile);
  return S_OK;
}

HRESULT Recognizer::CreateRecoContext(std::shared_ptr<RecoContext>& context) {
  if (!engine_) return SPERR_UNINITIALIZED;
  context = std::make_shared<RecoContext>(engine_);
  contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(),
                                 [](const auto& weak) { return weak.expired(); }),
                  contexts_.end());
  contexts_.push_back(context);
  // A context created after SetInput gets the current stream as well, so the two calls may come in
  // either order.
  if (input_) context->SetInput(input_);
  return S_OK;
}

HRESULT Recognizer::SetInput(std::shared_ptr<Stream> stream, bool allowFormatChanges) {
  if (allowFormatChanges) return E_INVALIDARG;  // a take keeps its format
  WaveFormat format;
  // A null stream is allowed and clears the input of the contexts. One without a base stream fails
  // here, before anything is replaced.
  if (stream && FAILED(stream->GetFormat(format))) return SPERR_UNINITIALIZED;
  input_ = std::move(stream);
  for (const auto& weak : contexts_) {
    // Each live context decodes the stream on its own thread; a context that is gone is passed
    // over.
    if (std::shared_ptr<RecoContext> context = weak.lock()) context->SetInput(input_);
  }
  return S_OK;
}

}  // namespace speech
