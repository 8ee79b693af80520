/*
 * Lists PulseAudio sources, records from them and sets their volume through libpulse's threaded
 * main loop. The listing, each mixer call and each running filter use a connection of their own:
 * connect, take the loop's lock, start an operation and wait until a callback on the loop thread
 * signals. While recording, OnRead hands fragments to Append, which cuts them into full buffers
 * for the base class. Two locks are in play: the loop's lock guards the libpulse objects, and
 * deliverMutex_ guards the buffer being filled.
 */
#include "mediacore/platform/capture/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "mediacore/platform/capture/capture_source.h"
#include "mediacore/platform/text.h"

namespace mediacore {

namespace {

const std::vector<uint32_t> kPulseRates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// A threaded main loop with a connected context. Every call that waits holds
// the loop's lock; the loop thread signals on each state change.
class PulseConnection {
 public:
  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  // The loop thread is stopped first, so that no callback runs while the context is taken down;
  // the loop is freed last because the context uses its API. The caller must not hold the loop's
  // lock, since stopping waits for the thread. Null members are what a Connect that failed early
  // leaves behind.
  ~PulseConnection() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  bool Connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "auralis capture");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseConnection::OnState, loop_);
    // With NOAUTOSPAWN and no server running, the connection fails instead of starting one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    Lock lock(loop_);
    // The state is read under the lock, and the wait gives the lock up only while it sleeps, so a
    // change between the check and the wait is not missed.
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // Waits for an operation started under the lock; the caller holds it.
  void WaitFor(pa_operation* operation) {
    if (!operation) return;
    // The context is watched too: if the server goes away, the operation's own callback may not
    // come, and the signal from OnState ends the wait. A signal can also belong to something else,
    // hence the loop.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(operation);
  }

  pa_threaded_mainloop* Loop() const { return loop_; }
  pa_context* Context() const { return context_; }

  struct Lock {
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    pa_threaded_mainloop* loop_;
  };

 private:
  static void OnState(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct SourceListing {
  pa_threaded_mainloop* loop;
  std::vector<std::pair<std::string, std::string>> sources;  // name, description
};

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<SourceListing*>(data);
  // The callback comes once per source and then once more with a non-zero eol, at the end or on an
  // error; only that last call wakes the waiter.
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(listing->loop, 0);
    return;
  }
  // Monitors of outputs are no microphones.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  listing->sources.emplace_back(info->name ? info->name : "",
                                info->description ? info->description : "");
}

struct VolumeQuery {
  pa_threaded_mainloop* loop;
  bool found = false;
  pa_cvolume volume{};
};

void OnSourceVolume(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* query = static_cast<VolumeQuery*>(data);
  if (eol == 0 && info) {
    query->found = true;
    query->volume = info->volume;
  }
  pa_threaded_mainloop_signal(query->loop, 0);
}

struct SuccessWait {
  pa_threaded_mainloop* loop;
  // Stays 0 when the operation could not be started or the connection broke, so both count as
  // failure.
  int success = 0;
};

void OnSuccess(pa_context*, int success, void* data) {
  auto* wait = static_cast<SuccessWait*>(data);
  wait->success = success;
  pa_threaded_mainloop_signal(wait->loop, 0);
}

// The source volume as a mixer level: the average of the channels against
// the server's normal volume, at most 1.0.
class PulseMixer : public InputMixer {
 public:
  explicit PulseMixer(std::string source) : source_(std::move(source)) {}
  HRESULT GetEnable(bool* enabled) override {
    if (!enabled) return E_POINTER;
    *enabled = true;
    return S_OK;
  }
  HRESULT GetMixLevel(double* level) override {
    if (!level) return E_POINTER;
    PulseConnection connection;
    if (!connection.Connect()) return E_FAIL;
    // Declared after the connection, so it is released first; the connection's destructor needs
    // the lock free.
    PulseConnection::Lock lock(connection.Loop());
    pa_cvolume current;
    if (!ReadVolume(connection, &current)) return E_FAIL;
    *level = std::min(1.0, static_cast<double>(pa_cvolume_avg(&current)) / PA_VOLUME_NORM);
    return S_OK;
  }
  HRESULT PutMixLevel(double level) override {
    if (level < 0.0) return E_INVALIDARG;
    PulseConnection connection;
    if (!connection.Connect()) return E_FAIL;
    PulseConnection::Lock lock(connection.Loop());
    pa_cvolume current;
    if (!ReadVolume(connection, &current)) return E_FAIL;
    // Rounded up: the level read back is then never below the one written, so
    // that a caller truncating it to percent gets the same percent again.
    pa_cvolume volume;
    // Every channel gets the same value. PA_VOLUME_NORM is 65536, so level 0.29 gives 19005.44,
    // rounded up to 19006, which reads back as about 0.29001; 19005 would read as 0.28999 and
    // truncate to 28 percent.
    pa_cvolume_set(&volume, current.channels,
                   static_cast<pa_volume_t>(std::ceil(std::min(level, 1.0) * PA_VOLUME_NORM)));
    SuccessWait wait{connection.Loop()};
    connection.WaitFor(pa_context_set_source_volume_by_name(connection.Context(), source_.c_str(),
                                                            &volume, &OnSuccess, &wait));
    return wait.success ? S_OK : E_FAIL;
  }

 private:
  // The source's volume; the caller holds the loop's lock.
  bool ReadVolume(PulseConnection& connection, pa_cvolume* volume) const {
    // found stays false when the source cannot be read, and the volume handed back is then all
    // zero.
    VolumeQuery query{connection.Loop()};
    connection.WaitFor(pa_context_get_source_info_by_name(connection.Context(), source_.c_str(),
                                                          &OnSourceVolume, &query));
    *volume = query.volume;
    return query.found;
  }
  std::string source_;
};

class PulsePin : public CapturePin {
 public:
  explicit PulsePin(PinDirection direction) : direction_(direction) {}
  PinDirection Direction() const override { return direction_; }
  HRESULT QueryInputMixer(std::shared_ptr<InputMixer>* mixer) override {
    if (!mixer) return E_POINTER;
    mixer->reset();
    return E_NOINTERFACE;
  }

 private:
  PinDirection direction_;
};

// Records from one source. libpulse would buffer about two seconds before
// the first callback; a fragment of one buffer with ADJUST_LATENCY makes
// every buffer arrive as it is captured. The read callback runs on the
// connection's loop thread, which is this filter's streaming thread.
class PulseCaptureSource : public CaptureSourceBase {
 public:
  explicit PulseCaptureSource(std::string source)
      : CaptureSourceBase(kPulseRates), source_(std::move(source)) {}
  // Called here because the base destructor can no longer reach this override, and the loop thread
  // still uses this object.
  ~PulseCaptureSource() override { StopStreaming(); }

  HRESULT QueryInputMixer(std::shared_ptr<InputMixer>* mixer) override {
    if (!mixer) return E_POINTER;
    *mixer = std::make_shared<PulseMixer>(source_);
    return S_OK;
  }
  std::vector<std::shared_ptr<CapturePin>> Pins() override {
    return {std::make_shared<PulsePin>(PinDirection::Output)};
  }

 protected:
  HRESULT StartStreaming() override {
    pending_.assign(BufferBytes(), 0);
    filled_ = 0;
    if (pending_.empty()) return E_FAIL;
    connection_ = std::make_unique<PulseConnection>();
    if (!connection_->Connect()) {
      connection_.reset();
      return VFW_E_NO_AUDIO_HARDWARE;
    }
    // From here on a failure leaves connection_, and perhaps stream_, set; Pause answers a failed
    // start with StopStreaming, which releases them once this lock is gone.
    PulseConnection::Lock lock(connection_->Loop());
    // SetFormat admits at most 8 channels, so the count fits the narrower type.
    pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, Format().sampleRate,
                              static_cast<uint8_t>(Format().channels)};
    stream_ = pa_stream_new(connection_->Context(), "capture", &sampleSpec, nullptr);
    if (!stream_) return E_FAIL;
    // Set before connecting, so that no state change goes by without waking the wait below.
    pa_stream_set_state_callback(stream_, &PulseCaptureSource::OnStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseCaptureSource::OnRead, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr);  // (uint32_t)-1: the server's choice
    attr.fragsize = static_cast<uint32_t>(pending_.size());
    // DONT_MOVE: the server would carry a stream whose source goes away over
    // to another source; for a bound device that is device loss instead.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0) return E_FAIL;
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return S_OK;
      if (!PA_STREAM_IS_GOOD(state)) return E_FAIL;
      pa_threaded_mainloop_wait(connection_->Loop());
    }
  }

  void StopStreaming() override {
    if (!connection_) return;
    {
      // The caller must not hold deliverMutex_: the loop thread runs callbacks under the loop's
      // lock, and one waiting in Append for that mutex would never let go of the lock wanted here.
      PulseConnection::Lock lock(connection_->Loop());
      if (stream_) {
        // The callbacks go first, or the TERMINATED state that follows the disconnect would be
        // reported as a lost device.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    // Placed after the block above, as the join would hang with the loop's lock still held.
    connection_.reset();  // stops and joins the loop thread
  }

  // Runs under deliverMutex_, as Append does, and drops a partly filled buffer, so no audio from
  // before the release is delivered.
  void OnRelease() override { filled_ = 0; }

 private:
  static void OnStreamState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->ReportDeviceLost();
    // Wakes StartStreaming, which waits for the stream to become ready or fail.
    pa_threaded_mainloop_signal(self->connection_->Loop(), 0);
  }

  static void OnRead(pa_stream* stream, size_t, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    // Reads until nothing is left, as one call may find several fragments. A hole comes as null
    // bytes with a length above 0 and is dropped from the queue like data; length 0 means an empty
    // queue, where there is nothing to drop.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 &&
           length > 0) {
      self->Append(static_cast<const uint8_t*>(bytes), length);
      // The bytes belong to libpulse and are valid only until the drop, so Append has to copy them
      // first.
      pa_stream_drop(stream);
    }
  }

  // Cuts what arrives into exactly-sized buffers; a hole in the stream
  // (null bytes) becomes silence.
  void Append(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> lock(deliverMutex_);
    while (length > 0) {
      // With an empty 640-byte buffer, an arrival of 1500 bytes gives two deliveries and leaves
      // 220 bytes for the next one.
      const size_t take = std::min(length, pending_.size() - filled_);
      if (bytes) {
        std::memcpy(pending_.data() + filled_, bytes, take);
        bytes += take;
      } else {
        std::memset(pending_.data() + filled_, 0, take);
      }
      filled_ += take;
      length -= take;
      if (filled_ == pending_.size()) {
        DeliverLocked(pending_.data(), pending_.size());
        filled_ = 0;
      }
    }
  }

  std::string source_;
  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  std::vector<uint8_t> pending_;
  size_t filled_ = 0;
};

class PulseSourceMoniker : public DeviceMoniker {
 public:
  PulseSourceMoniker(std::string name, const std::string& description)
      : name_(std::move(name)), description_(FromUtf8(description)) {}
  HRESULT ReadProperty(const char16_t* property, std::u16string* value) override {
    return ReadDeviceProperty(property, description_, FromUtf8(name_), value);
  }
  HRESULT BindToFilter(std::shared_ptr<CaptureFilter>* filter) override {
    if (!filter) return E_POINTER;
    *filter = std::make_shared<PulseCaptureSource>(name_);
    return S_OK;
  }

 private:
  std::string name_;
  std::u16string description_;
};

}  // namespace

void AppendPulseSources(std::vector<std::shared_ptr<DeviceMoniker>>& devices) {
  PulseConnection connection;
  // Without a reachable server the list stays as it was.
  if (!connection.Connect()) return;
  // The loop thread fills this through a pointer, so it has to outlive the wait.
  SourceListing listing{connection.Loop(), {}};
  {
    PulseConnection::Lock lock(connection.Loop());
    connection.WaitFor(
        pa_context_get_source_info_list(connection.Context(), &OnSourceInfo, &listing));
  }
  // The monikers keep only strings: this connection closes on return, and each filter opens its
  // own when it starts.
  for (auto& [name, description] : listing.sources) {
    devices.push_back(std::make_shared<PulseSourceMoniker>(name, description));
  }
}

}  // namespace mediacore
