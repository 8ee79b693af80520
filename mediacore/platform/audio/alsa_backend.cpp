// The ALSA backend, for machines with sound hardware and no sound server:
// the default PCM and the named PCMs of the configuration, capture on a
// thread of its own, playback written in non-blocking mode so that it can be
// interrupted.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "mediacore/platform/audio/backend.h"
#include "mediacore/platform/audio/clock.h"

extern "C" snd_local_error_handler_t EngineAlsaSetLocalErrorHandler(
    snd_local_error_handler_t handler);  // alsa_quiet.c

namespace mediacore::audio {

namespace {

constexpr const char* kDefaultPcm = "default";
constexpr int kPollMs = 10;
constexpr int64_t kDefaultLatencyUs = 100000;

// The library's messages go to standard error; a probe that finds no device
// is no error of the host's. Silenced for the calling thread only.
class QuietAlsa {
 public:
  QuietAlsa() : previous_(EngineAlsaSetLocalErrorHandler(&Quiet)) {}
  ~QuietAlsa() { EngineAlsaSetLocalErrorHandler(previous_); }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  static void Quiet(const char*, int, const char*, int, const char*, va_list) {}
  snd_local_error_handler_t previous_;
};

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

Pcm OpenPcm(const char* name, snd_pcm_stream_t direction, int mode) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name, direction, mode) < 0) return nullptr;
  return Pcm(pcm);
}

snd_pcm_format_t FormatFor(uint16_t bits) {
  switch (bits) {
    case 8:
      return SND_PCM_FORMAT_U8;
    case 16:
      return SND_PCM_FORMAT_S16_LE;
    case 24:
      return SND_PCM_FORMAT_S24_3LE;
    case 32:
      return SND_PCM_FORMAT_S32_LE;
    default:
      return SND_PCM_FORMAT_UNKNOWN;
  }
}

// Interleaved `format` at exactly its rate, a period of `periodFrames`, four
// periods to the buffer; playback starts with the first period written.
bool Configure(snd_pcm_t* pcm, const PcmFormat& format, snd_pcm_uframes_t periodFrames) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned int rate = format.sampleRate;
  snd_pcm_uframes_t buffer = periodFrames * 4;
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, FormatFor(format.bitsPerSample)) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0 ||
      snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 || rate != format.sampleRate ||
      snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodFrames, nullptr) < 0 ||
      snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0 ||
      snd_pcm_hw_params(pcm, hw) < 0)
    return false;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  return snd_pcm_sw_params_current(pcm, sw) >= 0 &&
         snd_pcm_sw_params_set_start_threshold(pcm, sw, periodFrames) >= 0 &&
         snd_pcm_sw_params(pcm, sw) >= 0;
}

// Errors after which the device is gone rather than merely late.
bool IsLoss(long error) { return error == -ENODEV || error == -EBADFD || error == -ENXIO; }

// --- Sources.

bool Opens(const char* name, snd_pcm_stream_t direction) {
  return OpenPcm(name, direction, SND_PCM_NONBLOCK) != nullptr;
}

bool Reachable() {
  QuietAlsa quiet;
  return Opens(kDefaultPcm, SND_PCM_STREAM_PLAYBACK) || Opens(kDefaultPcm, SND_PCM_STREAM_CAPTURE);
}

std::string HintValue(void* hint, const char* key) {
  char* value = snd_device_name_get_hint(hint, key);
  std::string text = value ? value : "";
  free(value);
  return text;
}

// The default PCM first, then the named capture PCMs of the configuration
// that open here (the configuration names plugins of absent software too).
std::vector<SourceInfo> ListSources() {
  QuietAlsa quiet;
  std::vector<SourceInfo> sources;
  if (Opens(kDefaultPcm, SND_PCM_STREAM_CAPTURE)) sources.push_back({kDefaultPcm, ""});
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return sources;
  for (void** hint = hints; *hint; ++hint) {
    const std::string name = HintValue(*hint, "NAME");
    const std::string direction = HintValue(*hint, "IOID");
    if (name.empty() || name == "null" || (!direction.empty() && direction != "Input")) continue;
    std::string description = HintValue(*hint, "DESC");
    std::replace(description.begin(), description.end(), '\n', ' ');
    if (name == kDefaultPcm) {
      if (!sources.empty()) sources.front().description = description;
    } else if (Opens(name.c_str(), SND_PCM_STREAM_CAPTURE)) {
      sources.push_back({name, description});
    }
  }
  snd_device_name_free_hint(hints);
  return sources;
}

// --- Capture.

// Reads a period at a time on its own thread. A device that has nothing to
// give (a file at its end) is asked again a period later.
class AlsaCapture final : public CaptureStream {
 public:
  AlsaCapture(Pcm pcm, size_t periodFrames, size_t frameBytes, uint32_t rate,
              CaptureCallbacks callbacks)
      : pcm_(std::move(pcm)),
        buffer_(periodFrames * frameBytes),
        periodFrames_(periodFrames),
        frameBytes_(frameBytes),
        periodMs_(std::max<int64_t>(1, static_cast<int64_t>(periodFrames) * 1000 / rate)),
        rate_(rate),
        callbacks_(std::move(callbacks)) {
    thread_ = std::thread([this] { Capture(); });
  }
  ~AlsaCapture() override {
    quit_ = true;
    thread_.join();
  }

 private:
  void Capture() {
    QuietAlsa quiet;
    snd_pcm_start(pcm_.get());
    while (!quit_) {
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), buffer_.data(), periodFrames_);
      if (got > 0) {
        callbacks_.data(buffer_.data(), static_cast<size_t>(got) * frameBytes_);
        HoldToRealTime(static_cast<uint64_t>(got));
      } else if (got == 0 || got == -EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs_));
      } else if (got == -EPIPE || got == -ESTRPIPE) {
        snd_pcm_prepare(pcm_.get());  // an overrun: go on with what comes next
        snd_pcm_start(pcm_.get());
      } else {
        if (callbacks_.lost) callbacks_.lost();
        return;
      }
    }
  }

  // A plugin with no clock of its own (null, a file) gives all it has at
  // once; no device captures faster than real time.
  void HoldToRealTime(uint64_t frames) {
    captured_ += frames;
    const auto due = start_ + std::chrono::microseconds(captured_ * 1000000 / rate_);
    if (due > std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs_))
      std::this_thread::sleep_until(due);
  }

  Pcm pcm_;
  std::vector<uint8_t> buffer_;
  const size_t periodFrames_;
  const size_t frameBytes_;
  const int64_t periodMs_;
  const uint32_t rate_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  uint64_t captured_ = 0;
  CaptureCallbacks callbacks_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

std::unique_ptr<CaptureStream> OpenCapture(const std::string& source, const PcmFormat& format,
                                           size_t fragmentBytes, CaptureCallbacks callbacks) {
  QuietAlsa quiet;
  const size_t frameBytes = format.FrameBytes();
  if (frameBytes == 0 || format.sampleRate == 0) return nullptr;
  const size_t periodFrames = std::max<size_t>(1, fragmentBytes / frameBytes);
  Pcm pcm = OpenPcm(source.c_str(), SND_PCM_STREAM_CAPTURE, 0);
  if (!pcm || !Configure(pcm.get(), format, periodFrames)) return nullptr;
  return std::make_unique<AlsaCapture>(std::move(pcm), periodFrames, frameBytes, format.sampleRate,
                                       std::move(callbacks));
}

// --- Playback.

// Written in non-blocking mode so that Interrupt is heard within a poll. The
// position is the device's (written less its delay), held to a real-time
// clock for plugins that have no clock of their own and take all at once.
class AlsaPlayback final : public PlaybackStream {
 public:
  AlsaPlayback(Pcm pcm, const PcmFormat& format, const PlaybackOptions& options, int64_t bufferUs)
      : pcm_(std::move(pcm)),
        frameBytes_(format.FrameBytes()),
        rate_(format.sampleRate),
        bufferUs_(bufferUs),
        bufferFrames_(std::max<size_t>(1, static_cast<size_t>(bufferUs * rate_ / 1000000))),
        clock_(format.sampleRate, options.startPaused),
        lost_(options.lost) {}

  bool Write(const uint8_t* bytes, size_t length) override {
    std::unique_lock lock(mutex_);
    size_t frames = length / frameBytes_;
    while (frames > 0) {
      if (!WaitUntilAhead(lock, bufferUs_)) return false;
      // A plugin with no clock takes any amount: a buffer at a time.
      const size_t chunk = std::min(frames, bufferFrames_);
      const snd_pcm_sframes_t done = snd_pcm_writei(pcm_.get(), bytes, chunk);
      if (done > 0) {
        written_ += static_cast<uint64_t>(done);
        clock_.Add(static_cast<uint64_t>(done));
        bytes += static_cast<size_t>(done) * frameBytes_;
        frames -= static_cast<size_t>(done);
      } else if (!Recover(done, lock)) {
        return false;
      }
    }
    return true;
  }

  bool Drain() override {
    std::unique_lock lock(mutex_);
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_.get());
    if (!WaitUntilAhead(lock, 0)) return false;
    while (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING && DelayFrames() > 0) {
      if (interrupted_ || lost_.Happened()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    return true;
  }

  int64_t HeardUs() override {
    std::lock_guard lock(mutex_);
    const int64_t device = static_cast<int64_t>(written_) - std::max<int64_t>(0, DelayFrames());
    heardUs_ = std::max(heardUs_, std::min(device * 1000000 / rate_, clock_.HeardUs()));
    return heardUs_;
  }

  void SetPaused(bool paused) override {
    std::lock_guard lock(mutex_);
    const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
    if (paused && state == SND_PCM_STATE_RUNNING) snd_pcm_pause(pcm_.get(), 1);
    if (!paused && state == SND_PCM_STATE_PAUSED) snd_pcm_pause(pcm_.get(), 0);
    clock_.SetPaused(paused);
    changed_.notify_all();
  }

  void Flush() override {
    std::lock_guard lock(mutex_);
    const int64_t delay = std::max<int64_t>(0, DelayFrames());
    snd_pcm_drop(pcm_.get());
    snd_pcm_prepare(pcm_.get());
    written_ -= std::min<uint64_t>(written_, static_cast<uint64_t>(delay));
    clock_.DropUnheard();
  }

  void Interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }

  void Resume() override {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
  }

  bool Lost() const override { return lost_.Happened(); }

 private:
  // Tells of the loss once.
  class LossReport {
   public:
    explicit LossReport(std::function<void()> report) : report_(std::move(report)) {}
    void Report() {
      if (!happened_.exchange(true) && report_) report_();
    }
    bool Happened() const { return happened_; }

   private:
    std::function<void()> report_;
    std::atomic<bool> happened_{false};
  };

  snd_pcm_sframes_t DelayFrames() {
    snd_pcm_sframes_t delay = 0;
    return snd_pcm_delay(pcm_.get(), &delay) == 0 ? delay : 0;
  }

  // Until the clock is at most `leadUs` behind what was written (a paused
  // stream takes nothing); false when interrupted or lost meanwhile.
  bool WaitUntilAhead(std::unique_lock<std::mutex>& lock, int64_t leadUs) {
    for (int64_t ahead; !interrupted_ && !lost_.Happened();) {
      if (clock_.Paused()) {
        changed_.wait(lock);
      } else if ((ahead = clock_.AheadUs()) > leadUs) {
        changed_.wait_for(lock, std::chrono::microseconds(ahead - leadUs));
      } else {
        return true;
      }
    }
    return false;
  }

  // After a write that took nothing: wait for room, restart after an
  // underrun, or report the device lost (false).
  bool Recover(snd_pcm_sframes_t error, std::unique_lock<std::mutex>& lock) {
    if (error == 0 || error == -EAGAIN) {
      lock.unlock();
      snd_pcm_wait(pcm_.get(), kPollMs);
      lock.lock();
      return true;
    }
    if (!IsLoss(error) && snd_pcm_recover(pcm_.get(), static_cast<int>(error), 1) == 0) return true;
    lost_.Report();
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Pcm pcm_;
  const size_t frameBytes_;
  const uint32_t rate_;
  const int64_t bufferUs_;
  const size_t bufferFrames_;
  uint64_t written_ = 0;  // frames handed to the device
  int64_t heardUs_ = 0;
  PlaybackClock clock_;
  bool interrupted_ = false;
  LossReport lost_;
};

class AlsaOutput final : public Output {
 public:
  std::unique_ptr<PlaybackStream> OpenStream(const PcmFormat& format,
                                             const PlaybackOptions& options) override {
    QuietAlsa quiet;
    if (format.FrameBytes() == 0 || format.sampleRate == 0 ||
        FormatFor(format.bitsPerSample) == SND_PCM_FORMAT_UNKNOWN)
      return nullptr;
    Pcm pcm = OpenPcm(kDefaultPcm, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    const int64_t latencyUs =
        options.targetLatencyUs > 0 ? options.targetLatencyUs : kDefaultLatencyUs;
    const auto periodFrames = static_cast<snd_pcm_uframes_t>(
        std::max<int64_t>(1, latencyUs * format.sampleRate / 4000000));
    if (!pcm || !Configure(pcm.get(), format, periodFrames)) return nullptr;
    return std::make_unique<AlsaPlayback>(std::move(pcm), format, options, latencyUs);
  }
  // A device that goes away shows in its streams; the output itself stays.
  bool Alive() const override { return true; }
};

std::unique_ptr<Output> OpenOutput() {
  QuietAlsa quiet;
  if (!Opens(kDefaultPcm, SND_PCM_STREAM_PLAYBACK)) return nullptr;
  return std::make_unique<AlsaOutput>();
}

}  // namespace

const Backend& AlsaBackend() {
  static const Backend backend{"alsa",      &Reachable, &ListSources, &OpenCapture,
                               &OpenOutput, nullptr,    nullptr,      nullptr};
  return backend;
}

}  // namespace mediacore::audio
