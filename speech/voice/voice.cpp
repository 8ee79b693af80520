#include "speech/voice/voice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "speech/voice/engine.h"
#include "speech/voice/espeak_phonemes.h"
#include "speech/voice/markup.h"
#include "speech/voice/phone_set.h"
#include "speech/voice/voice_tokens.h"

namespace speech {

using mediacore::E_FAIL;
using mediacore::E_INVALIDARG;
using mediacore::E_POINTER;
using mediacore::S_FALSE;
using mediacore::S_OK;

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Waits on `signal` until `done` holds or timeoutMs passes; true when it holds.
template <typename Predicate>
bool WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
             uint32_t timeoutMs, Predicate done) {
  if (timeoutMs == kInfinite) {
    signal.wait(lock, done);
    return true;
  }
  return signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

}  // namespace

void NotifyEvent::Set() {
  std::lock_guard<std::mutex> guard(mutex_);
  set_ = true;
  signal_.notify_all();
}

HRESULT NotifyEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitFor(signal_, lock, timeoutMs, [this] { return set_; })) return S_FALSE;
  set_ = false;
  return S_OK;
}

int WordsPerMinuteForRate(int32_t rate) {
  // Each side is geometric and ends at the synthesiser's limit, so every
  // step is heard and +/-10 are the fastest and slowest it does reliably.
  double limit = rate >= 0 ? kEngineMaximumRate : kEngineMinimumRate;
  double steps = std::min(std::abs(rate), 10) / 10.0;
  double wpm = kEngineNormalRate * std::pow(limit / kEngineNormalRate, steps);
  return std::clamp(static_cast<int>(std::lround(wpm)), kEngineMinimumRate, kEngineMaximumRate);
}

struct Voice::Job {
  std::string input;
  uint32_t streamNumber = 0;
  EngineSettings settings;
  std::shared_ptr<VoiceStream> output;
};

// One text being spoken: writes the audio and turns the synthesiser's events
// into ours. Phoneme events are held until the next phoneme (or the end)
// tells where they stop; consecutive pauses become one silence.
class Voice::Synthesis : public EngineSink {
 public:
  Synthesis(Voice& voice, const Job& job, int sampleRate)
      : voice_(voice), job_(job), sampleRate_(sampleRate) {}

  bool OnAudio(const int16_t* samples, size_t count) override {
    if (voice_.PurgeRequested()) return false;
    written_ += count;
    HRESULT hr =
        job_.output->Write(reinterpret_cast<const uint8_t*>(samples), count * sizeof(int16_t));
    return mediacore::SUCCEEDED(hr) && !voice_.PurgeRequested();
  }

  void OnEvent(const EngineEvent& event) override {
    if (event.kind == EngineEvent::Word) {
      Queue(SPEI_WORD_BOUNDARY, static_cast<uintptr_t>(event.length), event.textPosition);
      return;
    }
    Advance(PhoneFromEspeak(event.phoneme), event.sample);
  }

  void Finish() {
    if (!started_) return;
    Emit(written_, 0);
  }

 private:
  void Queue(uint16_t id, uintptr_t wParam, intptr_t lParam) {
    voice_.QueueEvent({id, job_.streamNumber, wParam, lParam});
  }

  int64_t MsAt(uint64_t sample) const {
    return static_cast<int64_t>((sample * 1000 + sampleRate_ / 2) / sampleRate_);
  }

  void Advance(uint16_t phone, uint64_t sample) {
    if (!started_) {
      started_ = true;
      pending_ = {sample > 0 ? kPhoneSilence : phone, 0};
    }
    if (phone == kPhoneSilence && pending_.phone == kPhoneSilence) return;
    Emit(sample, phone);
    pending_ = {phone, std::max(sample, pending_.start)};
  }

  // Sends the pending phoneme, which ends at `end`; nothing for 0 ms.
  void Emit(uint64_t end, uint16_t next) {
    end = std::max(end, pending_.start);
    int64_t ms = MsAt(end) - MsAt(pending_.start);
    if (ms <= 0) return;
    uintptr_t duration = static_cast<uintptr_t>(std::min<int64_t>(ms, 0xFFFF));
    Queue(SPEI_PHONEME, (duration << 16) | next, pending_.phone);
  }

  struct Pending {
    uint16_t phone = kPhoneSilence;
    uint64_t start = 0;
  };
  Voice& voice_;
  const Job& job_;
  uint64_t sampleRate_;
  uint64_t written_ = 0;
  bool started_ = false;
  Pending pending_;
};

Voice::Voice() = default;

HRESULT Voice::Create(std::unique_ptr<Voice>& voice) {
  if (EngineSampleRate() == 0) return E_FAIL;
  std::unique_ptr<Voice> created(new Voice());
  RegisterVoiceTokens();
  std::shared_ptr<TokenCategory> category;
  std::shared_ptr<EnumTokens> tokens;
  if (mediacore::SUCCEEDED(TokenCategory::Open(kVoicesCategory, false, category)) &&
      mediacore::SUCCEEDED(category->EnumTokens(nullptr, nullptr, tokens))) {
    std::shared_ptr<ObjectToken> token;
    while (tokens->Next(token) == S_OK) {
      if (created->SetVoice(token) == S_OK) break;
    }
  }
  created->worker_ = std::thread([raw = created.get()] { raw->WorkerLoop(); });
  voice = std::move(created);
  return S_OK;
}

Voice::~Voice() {
  Purge();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    quit_ = true;
  }
  workSignal_.notify_all();
  if (worker_.joinable()) worker_.join();
}

HRESULT Voice::SetInterest(uint64_t notifyInterest, uint64_t queueInterest) {
  std::lock_guard<std::mutex> guard(mutex_);
  notifyInterest_ = notifyInterest;
  queueInterest_ = queueInterest;
  return S_OK;
}

HRESULT Voice::SetNotifyCallbackFunction(VoiceCallback callback, void* argument) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = callback;
  callbackArgument_ = argument;
  useEvent_ = false;
  return S_OK;
}

HRESULT Voice::SetNotifySink(std::nullptr_t) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = nullptr;
  callbackArgument_ = nullptr;
  useEvent_ = false;
  return S_OK;
}

HRESULT Voice::SetNotifyWin32Event() {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = nullptr;
  callbackArgument_ = nullptr;
  useEvent_ = true;
  return S_OK;
}

HRESULT Voice::WaitForNotifyEvent(uint32_t timeoutMs) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!useEvent_) return SPERR_UNINITIALIZED;
  }
  return notifyEvent_.Wait(timeoutMs);
}

HRESULT Voice::GetEvents(uint32_t count, VoiceEvent* events, uint32_t* fetched) {
  if (!events || (count > 1 && !fetched)) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  uint32_t taken = 0;
  while (taken < count && !events_.empty()) {
    events[taken++] = events_.front();
    events_.pop_front();
  }
  if (fetched) *fetched = taken;
  return taken == count ? S_OK : S_FALSE;
}

HRESULT Voice::SetVolume(uint16_t volume) {
  if (volume > 100) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(mutex_);
  volume_ = volume;
  return S_OK;
}

HRESULT Voice::GetVolume(uint16_t* volume) const {
  if (!volume) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  *volume = volume_;
  return S_OK;
}

HRESULT Voice::SetRate(int32_t rate) {
  if (rate < -10 || rate > 10) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(mutex_);
  rate_ = rate;
  return S_OK;
}

HRESULT Voice::GetRate(int32_t* rate) const {
  if (!rate) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  *rate = rate_;
  return S_OK;
}

HRESULT Voice::SetVoice(const std::shared_ptr<ObjectToken>& token) {
  if (!token) return E_INVALIDARG;
  std::u16string engineVoice;
  if (mediacore::FAILED(token->GetStringValue(kVoiceEngineValue, engineVoice))) {
    return SPERR_NOT_FOUND;
  }
  std::string identifier = mediacore::ToUtf8(engineVoice);
  if (!EngineHasVoice(identifier)) return SPERR_NOT_FOUND;
  std::lock_guard<std::mutex> guard(mutex_);
  token_ = token;
  engineVoice_ = identifier;
  return S_OK;
}

HRESULT Voice::GetVoice(std::shared_ptr<ObjectToken>& token) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!token_) return SPERR_NOT_FOUND;
  token = token_;
  return S_OK;
}

HRESULT Voice::SetOutput(std::shared_ptr<VoiceStream> stream, bool) {
  if (stream) {
    WaveFormat format;
    int rate = EngineSampleRate();
    if (mediacore::FAILED(stream->GetFormat(&format)) ||
        !SameFormat(format, mediacore::MakePcmWaveFormat(rate, 1, 16))) {
      return SPERR_UNSUPPORTED_FORMAT;
    }
  }
  std::lock_guard<std::mutex> guard(mutex_);
  output_ = std::move(stream);
  return S_OK;
}

HRESULT Voice::GetOutputStream(std::shared_ptr<VoiceStream>& stream) const {
  const auto rate = static_cast<uint32_t>(EngineSampleRate());  // before mutex_ (lock order)
  std::lock_guard<std::mutex> guard(mutex_);
  if (output_) {
    stream = output_;
    return S_OK;
  }
  if (!defaultOutput_) {
    auto* self = const_cast<Voice*>(this);
    self->defaultOutput_ = CreateDefaultAudioOutput(rate);
  }
  stream = defaultOutput_;
  return S_OK;
}

HRESULT Voice::Speak(const char16_t* text, uint32_t flags, uint32_t* streamNumber) {
  if (flags & SPF_PURGEBEFORESPEAK) Purge();
  if (!text) return (flags & SPF_PURGEBEFORESPEAK) ? S_OK : E_POINTER;
  std::optional<std::string> input = TranslateSpokenText(text);
  if (!input) return E_INVALIDARG;
  std::shared_ptr<VoiceStream> output;
  GetOutputStream(output);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (engineVoice_.empty()) return SPERR_UNINITIALIZED;
    auto job = std::make_shared<Job>();
    job->input = std::move(*input);
    job->streamNumber = ++streamsQueued_;
    job->settings = {engineVoice_, WordsPerMinuteForRate(rate_), volume_};
    job->output = output;
    if (streamNumber) *streamNumber = job->streamNumber;
    jobs_.push_back(std::move(job));
  }
  workSignal_.notify_all();
  if (!(flags & SPF_ASYNC)) WaitUntilDone(kInfinite);
  return S_OK;
}

HRESULT Voice::WaitUntilDone(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitFor(doneSignal_, lock, timeoutMs, [this] { return jobs_.empty() && !speaking_; })
             ? S_OK
             : S_FALSE;
}

HRESULT Voice::GetStatus(VoiceStatus* status) const {
  if (!status) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  status->runningState = (speaking_ || !jobs_.empty()) ? SPRS_IS_SPEAKING : SPRS_DONE;
  status->currentStream = currentStream_;
  status->lastStreamQueued = streamsQueued_;
  status->lastResult = lastResult_;
  return S_OK;
}

bool Voice::PurgeRequested() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return purging_;
}

void Voice::Purge() {
  std::shared_ptr<VoiceStream> active;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.clear();
    if (!speaking_) return;
    purging_ = true;
    active = activeOutput_;
  }
  if (active) active->Interrupt();
  std::unique_lock<std::mutex> lock(mutex_);
  doneSignal_.wait(lock, [this] { return !speaking_; });
  purging_ = false;
  if (active) active->Resume();
}

void Voice::WorkerLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workSignal_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      job = jobs_.front();
      jobs_.pop_front();
      speaking_ = true;
      currentStream_ = job->streamNumber;
      activeOutput_ = job->output;
    }
    RunJob(*job);
    // The text's output is let go before anyone hears it is done, so that an
    // owner releasing its file stream then finds the file complete.
    job.reset();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      speaking_ = false;
      activeOutput_.reset();
    }
    doneSignal_.notify_all();
  }
}

void Voice::RunJob(Job& job) {
  QueueEvent({SPEI_START_INPUT_STREAM, job.streamNumber, 0, 0});
  Synthesis synthesis(*this, job, EngineSampleRate());
  HRESULT hr = EngineSpeak(job.input, job.settings, synthesis);
  synthesis.Finish();
  if (!PurgeRequested()) job.output->Drain();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    lastResult_ = hr;
  }
  QueueEvent({SPEI_END_INPUT_STREAM, job.streamNumber, 0, 0});
}

void Voice::QueueEvent(const VoiceEvent& event) {
  std::lock_guard<std::mutex> guard(mutex_);
  uint64_t bit = EventBit(event.eventId);
  if (queueInterest_ & bit) events_.push_back(event);
  if (notifyInterest_ & bit) Notify();
}

// Under mutex_.
void Voice::Notify() {
  if (useEvent_) {
    notifyEvent_.Set();
    return;
  }
  if (!callback_ || notifyPending_) return;
  notifyPending_ = true;
  sink_.Post([this] {
    VoiceCallback callback;
    void* argument;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      notifyPending_ = false;
      callback = callback_;
      argument = callbackArgument_;
    }
    if (callback) callback(argument);
  });
}

}  // namespace speech
