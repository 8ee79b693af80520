#pragma once
// A voice: speaks text asynchronously on a worker thread of its own into its
// output stream, and queues the events of what it speaks for the owner.
//
// Events (identifier, two parameters):
//   1 input stream start, 2 input stream end,
//   5 word boundary (wParam: length, lParam: character position in the
//     synthesiser's input),
//   6 phoneme (wParam: duration in ms << 16 | next phone, lParam: phone).
// Phoneme durations are measured on the audio written, so the durations of a
// text add up to its length in the output to within a millisecond.
//
// Threads: every method on the owner's (host's) thread. The notification
// callback runs on that thread too, from speech::RunPendingNotifications.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "speech/notify.h"
#include "speech/tokens.h"
#include "speech/voice/voice_stream.h"

namespace speech {

inline constexpr uint16_t SPEI_START_INPUT_STREAM = 1;
inline constexpr uint16_t SPEI_END_INPUT_STREAM = 2;
inline constexpr uint16_t SPEI_WORD_BOUNDARY = 5;
inline constexpr uint16_t SPEI_PHONEME = 6;
// Flag bits every interest mask carries.
inline constexpr uint64_t kEventFlagBits = (1ull << 30) | (1ull << 33);
constexpr uint64_t EventBit(uint16_t id) { return 1ull << id; }

inline constexpr uint32_t SPF_ASYNC = 1;
inline constexpr uint32_t SPF_PURGEBEFORESPEAK = 2;

inline constexpr uint32_t SPRS_DONE = 1;
inline constexpr uint32_t SPRS_IS_SPEAKING = 2;

inline constexpr HRESULT SPERR_UNINITIALIZED = static_cast<HRESULT>(0x80045001u);
inline constexpr HRESULT SPERR_UNSUPPORTED_PHONEME = static_cast<HRESULT>(0x8004507Au);

struct VoiceEvent {
  uint16_t eventId = 0;
  uint32_t streamNumber = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

struct VoiceStatus {
  uint32_t runningState = SPRS_DONE;
  uint32_t currentStream = 0;
  uint32_t lastStreamQueued = 0;
  HRESULT lastResult = 0;
};

using VoiceCallback = void (*)(void* argument);

// An auto-reset event the owner can wait on.
class NotifyEvent {
 public:
  void Set();
  // S_OK when set (and resets it), S_FALSE at the time-out (0xFFFFFFFF: none).
  HRESULT Wait(uint32_t timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool set_ = false;
};

// Words per minute for a rate of -10..10: 0 is the voice's normal 175; the
// steps up multiply it by equal factors to 450 at +10 (about 2.6 times, the
// most at which the synthesiser's event positions hold), the steps down
// divide it by equal factors to 80 at -10 (about 2.2 times, its least).
int WordsPerMinuteForRate(int32_t rate);

class Voice {
 public:
  // A voice on the category's default token and the default output.
  static HRESULT Create(std::unique_ptr<Voice>& voice);
  ~Voice();  // purges and joins the worker
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  HRESULT SetInterest(uint64_t notifyInterest, uint64_t queueInterest);
  // Registers the callback (replacing event-object notification); null removes it.
  HRESULT SetNotifyCallbackFunction(VoiceCallback callback, void* argument);
  // Notification without a sink: nothing is notified.
  HRESULT SetNotifySink(std::nullptr_t);
  // Switches notification to the event object.
  HRESULT SetNotifyWin32Event();
  // S_OK when notified, S_FALSE at the time-out; SPERR_UNINITIALIZED without
  // event-object notification.
  HRESULT WaitForNotifyEvent(uint32_t timeoutMs);
  // Takes the oldest queued event: S_OK with `fetched` 1, S_FALSE with 0.
  HRESULT GetEvents(uint32_t count, VoiceEvent* events, uint32_t* fetched);

  HRESULT SetVolume(uint16_t volume);  // 0..100, E_INVALIDARG above
  HRESULT GetVolume(uint16_t* volume) const;
  HRESULT SetRate(int32_t rate);  // -10..10, E_INVALIDARG outside
  HRESULT GetRate(int32_t* rate) const;

  // SPERR_NOT_FOUND when the token names no voice the synthesiser has.
  HRESULT SetVoice(const std::shared_ptr<ObjectToken>& token);
  HRESULT GetVoice(std::shared_ptr<ObjectToken>& token) const;

  // Null: the default output. Formats other than 16-bit PCM mono at the
  // synthesiser's rate are refused (SPERR_UNSUPPORTED_FORMAT).
  HRESULT SetOutput(std::shared_ptr<VoiceStream> stream, bool allowFormatChanges);
  HRESULT GetOutputStream(std::shared_ptr<VoiceStream>& stream) const;

  // Queues text (null with SPF_PURGEBEFORESPEAK: only purges). Without
  // SPF_ASYNC it returns when the text has been spoken. E_INVALIDARG for
  // markup with unknown phone symbols. `streamNumber` may be null.
  HRESULT Speak(const char16_t* text, uint32_t flags, uint32_t* streamNumber);
  // S_OK when done, S_FALSE at the time-out.
  HRESULT WaitUntilDone(uint32_t timeoutMs);
  HRESULT GetStatus(VoiceStatus* status) const;

 private:
  struct Job;
  class Synthesis;
  Voice();
  void WorkerLoop();
  void RunJob(Job& job);
  void QueueEvent(const VoiceEvent& event);
  void Notify();
  void Purge();
  bool PurgeRequested() const;

  // Lock order: the synthesiser's lock (engine.cpp) before mutex_, never the
  // other way: the worker holds the synthesiser's lock while its callbacks
  // take mutex_, so nothing under mutex_ may call into the synthesiser.
  mutable std::mutex mutex_;
  std::condition_variable workSignal_;
  std::condition_variable doneSignal_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::deque<VoiceEvent> events_;
  uint64_t notifyInterest_ = 0;
  uint64_t queueInterest_ = 0;
  VoiceCallback callback_ = nullptr;
  void* callbackArgument_ = nullptr;
  bool useEvent_ = false;
  bool notifyPending_ = false;
  NotifyEvent notifyEvent_;
  NotifySink sink_;
  uint16_t volume_ = 100;
  int32_t rate_ = 0;
  std::shared_ptr<ObjectToken> token_;
  std::string engineVoice_;
  std::shared_ptr<VoiceStream> output_;  // null: the default output
  std::shared_ptr<VoiceStream> defaultOutput_;
  std::shared_ptr<VoiceStream> activeOutput_;
  uint32_t streamsQueued_ = 0;
  uint32_t currentStream_ = 0;
  bool speaking_ = false;
  bool purging_ = false;
  bool quit_ = false;
  HRESULT lastResult_ = 0;
  std::thread worker_;
};

}  // namespace speech
