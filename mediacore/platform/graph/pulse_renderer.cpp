// The audio renderer: PCM to the default PulseAudio sink through a threaded
// main loop. The clock is the stream's playback time (latency included), so
// the position is that of the audio being heard.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "mediacore/platform/graph/renderers.h"

namespace mediacore {

namespace {

// Asked of the server, so that pauses, seeks and the reported position follow
// the host closely. Hazard: a sink that no stream holds at a low latency may
// have rendered up to its maximum latency ahead (a null sink 2 s), and a new
// stream's start takes back only as much as the latency it asks for; the first
// sound then waits behind that silence. Hardware sinks rewind their whole
// buffer; the test daemon keeps its null sink busy at a device's latency.
constexpr pa_usec_t kTargetLatencyUs = 100000;

// The threaded main loop's lock, held for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

pa_sample_format_t SampleFormatFor(uint16_t bits) {
  switch (bits) {
    case 8:
      return PA_SAMPLE_U8;
    case 16:
      return PA_SAMPLE_S16LE;
    case 24:
      return PA_SAMPLE_S24LE;
    case 32:
      return PA_SAMPLE_S32LE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

class PulseRenderer final : public BaseFilter {
 public:
  ~PulseRenderer() override {
    Stop();
    if (!loop_) return;
    {
      LoopLock lock(loop_);
      if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // Connects to the sound server; VFW_E_NO_AUDIO_HARDWARE when there is none
  // or it has no sink to play to.
  HRESULT Open() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return E_OUTOFMEMORY;
    LoopLock lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "speech engine playback");
    if (!context_) return E_OUTOFMEMORY;
    pa_context_set_state_callback(context_, &PulseRenderer::OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return VFW_E_NO_AUDIO_HARDWARE;
    while (!ContextSettled()) pa_threaded_mainloop_wait(loop_);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return VFW_E_NO_AUDIO_HARDWARE;
    return HasDefaultSink() ? S_OK : VFW_E_NO_AUDIO_HARDWARE;
  }

  bool IsRenderer() const override { return true; }

  HRESULT ReceiveConnection(const MediaFormat& format) override {
    pa_sample_spec sampleSpec{SampleFormatFor(format.bitsPerSample), format.sampleRate,
                              static_cast<uint8_t>(std::min<uint16_t>(format.channels, 255))};
    if (format.formatTag != 1 || format.channels > PA_CHANNELS_MAX ||
        !pa_sample_spec_valid(&sampleSpec))
      return VFW_E_TYPE_NOT_ACCEPTED;
    spec_ = sampleSpec;
    return S_OK;
  }

  HRESULT SetPositions(int64_t current, int64_t) override {
    LoopLock lock(loop_);
    frozen_ = current;
    received_ = current;
    return S_OK;
  }

  HRESULT Pause() override {
    LoopLock lock(loop_);
    if (state_ == FilterState::Stopped) {
      HRESULT hr = OpenStream();
      if (FAILED(hr)) return hr;
    } else if (state_ == FilterState::Running) {
      playedAtBase_ = StreamTime();
      frozen_ = PositionLocked();
      Cork(true);
    }
    state_ = FilterState::Paused;
    return cued_ ? S_OK : S_FALSE;
  }

  HRESULT Run() override {
    LoopLock lock(loop_);
    if (!stream_) return VFW_E_WRONG_STATE;
    Cork(false);
    state_ = FilterState::Running;
    return S_OK;
  }

  HRESULT Stop() override {
    if (!loop_) return S_OK;
    LoopLock lock(loop_);
    CloseStream();
    state_ = FilterState::Stopped;
    pa_threaded_mainloop_signal(loop_, 0);
    return S_OK;
  }

  HRESULT GetState(uint32_t timeoutMs, FilterState* state) override {
    if (!state) return E_POINTER;
    LoopLock lock(loop_);
    *state = state_;
    if (state_ == FilterState::Stopped || cued_) return S_OK;
    // The main loop's wait has no time-out; poll in short steps.
    for (uint32_t waited = 0; !cued_ && state_ != FilterState::Stopped; waited += 5) {
      if (timeoutMs != kInfinite && waited >= timeoutMs) return VFW_S_STATE_INTERMEDIATE;
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pa_threaded_mainloop_lock(loop_);
    }
    return S_OK;
  }

  HRESULT Receive(const MediaSample& sample) override {
    LoopLock lock(loop_);
    const uint8_t* data = sample.data;
    size_t left = sample.length;
    while (left > 0) {
      if (!StreamUsable()) return VFW_E_WRONG_STATE;
      size_t room = pa_stream_writable_size(stream_);
      if (room == 0 || room == static_cast<size_t>(-1)) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      size_t n = std::min(room, left);
      if (pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return Lost();
      data += n;
      left -= n;
      cued_ = true;
    }
    cued_ = true;
    received_ = std::max(received_, sample.stopTime);
    return S_OK;
  }

  // Waits for the server to play out what it holds, then reports completion.
  HRESULT EndOfStream() override {
    {
      LoopLock lock(loop_);
      if (!StreamUsable()) return VFW_E_WRONG_STATE;
      cued_ = true;
      drained_ = false;
      pa_operation* op = pa_stream_drain(stream_, &PulseRenderer::OnDrained, this);
      if (!op) return Lost();
      pa_operation_unref(op);
      while (!drained_ && StreamUsable()) pa_threaded_mainloop_wait(loop_);
      if (!drained_) return VFW_E_WRONG_STATE;
      frozen_ = received_;  // everything has been heard
    }
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }

  HRESULT GetStreamPosition(int64_t* position) override {
    if (!position) return E_POINTER;
    LoopLock lock(loop_);
    *position = PositionLocked();
    return S_OK;
  }

 private:
  // Stream time of the audio being heard, in 100 ns; 0 before timing is known.
  int64_t StreamTime() const {
    pa_usec_t played = 0;
    if (!stream_ || pa_stream_get_time(stream_, &played) < 0) return 0;
    return static_cast<int64_t>(played) * 10;
  }

  // While running: what has been heard since the clock base, never going
  // back and never ahead of what was handed over. Otherwise the frozen value
  // (the stream's own clock can drift while corked).
  int64_t PositionLocked() const {
    if (state_ != FilterState::Running || drained_) return frozen_;
    const int64_t heard = frozen_ + std::max<int64_t>(0, StreamTime() - playedAtBase_);
    return std::min(heard, std::max(frozen_, received_));
  }

  bool ContextSettled() const {
    pa_context_state_t s = pa_context_get_state(context_);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  }

  bool HasDefaultSink() {
    sinkKnown_ = false;
    pa_operation* op = pa_context_get_server_info(context_, &PulseRenderer::OnServerInfo, this);
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    return sinkKnown_;
  }

  HRESULT OpenStream() {
    pa_channel_map map;
    if (!pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT))
      return VFW_E_TYPE_NOT_ACCEPTED;
    stream_ = pa_stream_new(context_, "playback", &spec_, &map);
    if (!stream_) return VFW_E_NO_AUDIO_HARDWARE;
    pa_stream_set_state_callback(stream_, &PulseRenderer::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseRenderer::OnWritable, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec_));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      CloseStream();
      return VFW_E_NO_AUDIO_HARDWARE;
    }
    pa_stream_state_t s;
    while ((s = pa_stream_get_state(stream_)) == PA_STREAM_CREATING)
      pa_threaded_mainloop_wait(loop_);
    if (s != PA_STREAM_READY) {
      CloseStream();
      return VFW_E_NO_AUDIO_HARDWARE;
    }
    cued_ = false;
    lost_ = false;
    drained_ = false;
    playedAtBase_ = 0;
    return S_OK;
  }

  void CloseStream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    cued_ = false;
  }

  void Cork(bool pause) {
    if (!stream_) return;
    pa_operation* op = pa_stream_cork(stream_, pause ? 1 : 0, nullptr, nullptr);
    if (op) pa_operation_unref(op);
  }

  bool StreamUsable() const {
    return stream_ && state_ != FilterState::Stopped && !lost_ &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  HRESULT Lost() {
    if (!lost_) {
      lost_ = true;
      NotifyEvent(EC_DEVICE_LOST, 0, 0);
    }
    return E_FAIL;
  }

  static void OnContextState(pa_context* c, void* self) {
    auto* r = static_cast<PulseRenderer*>(self);
    if (r->stream_ && r->state_ != FilterState::Stopped &&
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
      r->Lost();
    pa_threaded_mainloop_signal(r->loop_, 0);
  }

  static void OnStreamState(pa_stream* s, void* self) {
    auto* r = static_cast<PulseRenderer*>(self);
    pa_stream_state_t state = pa_stream_get_state(s);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) &&
        r->state_ != FilterState::Stopped)
      r->Lost();
    pa_threaded_mainloop_signal(r->loop_, 0);
  }

  static void OnWritable(pa_stream*, size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseRenderer*>(self)->loop_, 0);
  }

  static void OnDrained(pa_stream*, int success, void* self) {
    auto* r = static_cast<PulseRenderer*>(self);
    if (success) r->drained_ = true;
    pa_threaded_mainloop_signal(r->loop_, 0);
  }

  static void OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* r = static_cast<PulseRenderer*>(self);
    r->sinkKnown_ = info && info->default_sink_name && info->default_sink_name[0];
    pa_threaded_mainloop_signal(r->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{PA_SAMPLE_S16LE, 16000, 1};
  int64_t frozen_ = 0;        // media position at the clock base
  int64_t playedAtBase_ = 0;  // stream time at the clock base
  int64_t received_ = 0;      // end of the last sample handed to the server
  bool cued_ = false;
  bool drained_ = false;
  bool lost_ = false;
  bool sinkKnown_ = false;
};

}  // namespace

HRESULT CreateAudioRenderer(std::shared_ptr<BaseFilter>* out) {
  if (!out) return E_POINTER;
  out->reset();
  auto renderer = std::make_shared<PulseRenderer>();
  HRESULT hr = renderer->Open();
  if (FAILED(hr)) return hr;
  *out = std::move(renderer);
  return S_OK;
}

}  // namespace mediacore
