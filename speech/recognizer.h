#pragma once
// The in-process recognizer, its recognition contexts, grammars, results and
// input streams, on PocketSphinx.
//
// Threads: every operation is called from the host's thread. Enabling a
// context with an input set starts decoding on a worker thread; its events
// are queued on the context and the notification callback is delivered on
// the host's thread through RunPendingNotifications (speech/notify.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/platform/wave_format.h"
#include "speech/grammar_xml.h"
#include "speech/notify.h"
#include "speech/phone_score.h"
#include "speech/tokens.h"

namespace speech {

class Engine;  // the decoders of one recognizer (speech/engine.h)
class RecoContext;

// Result codes of the recognizer layer.
inline constexpr HRESULT SPERR_UNINITIALIZED = static_cast<HRESULT>(0x80045001u);
inline constexpr HRESULT SPERR_ALREADY_INITIALIZED = static_cast<HRESULT>(0x80045002u);
inline constexpr HRESULT SPERR_INVALID_IMPORT = static_cast<HRESULT>(0x80045052u);
inline constexpr HRESULT SPERR_NOT_ACTIVE_SESSION = static_cast<HRESULT>(0x80045054u);

// Recognition event identifiers.
inline constexpr int kEventEndStream = 34;
inline constexpr int kEventSoundStart = 35;
inline constexpr int kEventSoundEnd = 36;
inline constexpr int kEventPhraseStart = 37;
inline constexpr int kEventRecognition = 38;
inline constexpr int kEventFalseRecognition = 43;
// Interest mask bit of an event identifier.
inline constexpr uint64_t EventBit(int id) { return uint64_t{1} << id; }

// The take's format: the media core's PCM record.
using WaveFormat = mediacore::WaveFormat;

// A memory block seen as a stream; the block is not owned and must outlive it.
class MemoryStream {
 public:
  MemoryStream(const void* data, size_t bytes) : data_(data), bytes_(bytes) {}
  const void* Data() const { return data_; }
  size_t Size() const { return bytes_; }

 private:
  const void* data_;
  size_t bytes_;
};

// A stream with a wave format over a base stream.
class Stream {
 public:
  // Binds the stream to a base with a format; only 16-bit PCM is accepted.
  HRESULT SetBaseStream(std::shared_ptr<MemoryStream> base, const WaveFormat& format);
  HRESULT GetFormat(WaveFormat& format) const;
  std::shared_ptr<MemoryStream> Base() const { return base_; }

 private:
  std::shared_ptr<MemoryStream> base_;
  WaveFormat format_{};
};

// One phrase of a result: the top-level rule's span and confidence, and the
// words with their display text.
struct PhraseRule {
  std::u16string name;
  uint32_t id = 0;
  uint32_t firstElement = 0;
  uint32_t countOfElements = 0;
  float engineConfidence = 0.0f;  // [0, 1]
};
struct PhraseElement {
  std::u16string displayText;
  uint32_t startFrame = 0;  // 10-ms frames of the take
  uint32_t frameCount = 0;
};
struct Phrase {
  PhraseRule rule;
  std::vector<PhraseElement> elements;
  uint64_t grammarId = 0;
  std::vector<PhoneScore> phones;  // command phrases: each aligned phone's score
};

// Text of a phrase's elements [first, first + count) with replacements
// applied (words joined by single spaces).
std::u16string PhraseText(const Phrase& phrase, uint32_t first, uint32_t count);

// An alternate of a result (virtual so that callers' tests can stand in).
class PhraseAlt {
 public:
  virtual ~PhraseAlt() = default;
  virtual HRESULT GetPhrase(Phrase& phrase) const = 0;
  // S_OK with the text of the alternate's elements; S_FALSE when it has none.
  virtual HRESULT GetText(uint32_t first, uint32_t count, bool replacements,
                          std::u16string& text) const = 0;
};

inline constexpr uint32_t kAllElements = 0xFFFFFFFFu;

class RecoResult {
 public:
  virtual ~RecoResult() = default;
  virtual HRESULT GetPhrase(Phrase& phrase) const = 0;
  // Up to `maxAlternates` alternates over the element span, best first.
  virtual HRESULT GetAlternates(uint32_t first, uint32_t count, uint32_t maxAlternates,
                                std::vector<std::shared_ptr<PhraseAlt>>& alternates) const = 0;
  virtual HRESULT GetText(uint32_t first, uint32_t count, bool replacements,
                          std::u16string& text) const = 0;
};

enum class GrammarState { Disabled, Enabled };
enum class RuleState { Inactive, Active };
enum class LoadOption { Static, Dynamic };

// The part of a grammar that is active for one take.
struct GrammarSnapshot {
  uint64_t grammarId = 0;
  bool useRules = false;
  WordGraph graph;  // the active rules over the word-sequence data
  uint32_t ruleId = 0;
  std::u16string ruleName;
  bool useDictation = false;
};

class RecoGrammar {
 public:
  RecoGrammar(std::shared_ptr<Engine> engine, uint64_t id) : engine_(std::move(engine)), id_(id) {}
  uint64_t GetGrammarId() const { return id_; }

  // Loads our grammar XML from a file. Replaces a loaded one; a missing or
  // invalid file fails and leaves the grammar as it was. Rules marked
  // TOPLEVEL="ACTIVE" start active.
  HRESULT LoadCmdFromFile(const char16_t* path, LoadOption option);
  // Loads the recognizer's dictation (its n-gram language model); topic null
  // = the default topic, the only one there is. Dictation starts inactive.
  HRESULT LoadDictation(const char16_t* topic, LoadOption option);
  // SPERR_NOT_FOUND for a rule the grammar does not have (or no grammar).
  HRESULT SetRuleIdState(uint32_t ruleId, RuleState state);
  // SPERR_UNINITIALIZED before LoadDictation.
  HRESULT SetDictationState(RuleState state);
  // Builds the dictation model now, on the calling thread, so that the next
  // take finds it ready (else the take's decode builds it); E_FAIL when it
  // cannot be built, SPERR_UNINITIALIZED before LoadDictation.
  HRESULT PrepareDictation();
  // As PrepareDictation, on a thread of the engine's own: the call does not
  // wait for the build, a take's decode does. SPERR_UNINITIALIZED before
  // LoadDictation.
  HRESULT PrepareDictationInBackground();
  // Whether the dictation model is built (once a build under way is done).
  bool DictationBuilt() const;
  // Word-sequence data: strings each ended by a null, the whole ended by a
  // second null; `length` counts units including both terminators (at most
  // the string's length is read).
  HRESULT SetWordSequenceData(const char16_t* text, uint32_t length);

  // What of this grammar is active now; false when nothing is.
  bool TakeSnapshot(GrammarSnapshot& snapshot) const;

 private:
  std::shared_ptr<Engine> engine_;
  uint64_t id_;
  std::shared_ptr<const GrammarRules> rules_;
  std::vector<uint32_t> activeRules_;
  bool dictationLoaded_ = false;
  bool dictationActive_ = false;
  std::vector<std::u16string> wordSequence_;
};

struct SpEvent {
  int eventId = 0;
  int payloadType = 0;  // 0 none, 2 object (the result)
  uint64_t wParam = 0;
  int64_t lParam = 0;
  std::shared_ptr<RecoResult> result;  // events 38 and 43
};
inline constexpr int kPayloadNone = 0;
inline constexpr int kPayloadObject = 2;

using NotifyCallback = void (*)(void* argument);

class RecoContext {
 public:
  explicit RecoContext(std::shared_ptr<Engine> engine);
  ~RecoContext();  // stops a running decode first
  RecoContext(const RecoContext&) = delete;
  RecoContext& operator=(const RecoContext&) = delete;

  // Enabled with an input set starts decoding that input; disabled stops a
  // running decode (its events are not delivered).
  HRESULT SetContextState(GrammarState state);
  HRESULT SetNotifyCallbackFunction(NotifyCallback callback, void* argument);
  HRESULT SetInterest(uint64_t notifyMask, uint64_t queueMask);
  HRESULT SetMaxAlternates(uint32_t count);
  HRESULT SetAudioOptions(bool retainAudio);
  HRESULT CreateGrammar(uint64_t id, std::shared_ptr<RecoGrammar>& grammar);
  // S_OK with the oldest queued event, S_FALSE when the queue is empty.
  HRESULT GetEvents(SpEvent& event);

  // Called by the recognizer when its input changes; a new input is read
  // once, from the next enabling on.
  void SetInput(std::shared_ptr<Stream> input);
  // Whether a decode is under way (for tests and the recognizer's checks); once
  // it is over, its notification is posted.
  bool Decoding() const;

 private:
  struct Shared;
  void StartDecode();
  void StopDecode();
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::weak_ptr<RecoGrammar>> grammars_;
  std::shared_ptr<Stream> input_;
  bool inputConsumed_ = false;
  GrammarState state_ = GrammarState::Enabled;
  NotifyCallback callback_ = nullptr;
  void* callbackArgument_ = nullptr;
  uint64_t notifyMask_ = 0;
  uint64_t queueMask_ = 0;
  uint32_t maxAlternates_ = 1;
  bool retainAudio_ = false;
  std::thread worker_;
  NotifySink sink_;
};

class Recognizer {
 public:
  // Creates the in-process recognizer, with no recognizer token selected yet.
  static HRESULT Create(std::shared_ptr<Recognizer>& recognizer);
  ~Recognizer();

  // Selects a recognizer token; null selects the default one (the first of
  // the category). SPERR_NOT_FOUND when there is none, E_FAIL when its model
  // cannot be used.
  HRESULT SetRecognizer(std::shared_ptr<ObjectToken> token);
  HRESULT GetRecognizer(std::shared_ptr<ObjectToken>& token) const;
  // "CFGConfidenceRejectionThreshold" (0-100): grammar phrases whose
  // confidence is below it come as false recognitions. S_FALSE for a
  // property the recognizer does not have.
  HRESULT SetPropertyNum(const char16_t* name, int32_t value);
  HRESULT GetPropertyNum(const char16_t* name, int32_t& value) const;
  // The current profile: the one set, else the user's first profile that is
  // not a "_temp" one, else a default profile that lives only in memory.
  HRESULT GetRecoProfile(std::shared_ptr<ObjectToken>& profile) const;
  HRESULT SetRecoProfile(std::shared_ptr<ObjectToken> profile);
  HRESULT CreateRecoContext(std::shared_ptr<RecoContext>& context);
  // Sets the input of this recognizer's contexts; format changes are never
  // allowed, so `allowFormatChanges` true is refused.
  HRESULT SetInput(std::shared_ptr<Stream> stream, bool allowFormatChanges);

 private:
  Recognizer() = default;
  std::shared_ptr<ObjectToken> token_;
  std::shared_ptr<ObjectToken> profile_;
  std::shared_ptr<Engine> engine_;
  std::vector<std::weak_ptr<RecoContext>> contexts_;
  std::shared_ptr<Stream> input_;
};

}  // namespace speech
