// The voice's default output on the sound server's default sink.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>

#include "speech/voice/voice_stream.h"

namespace speech {
namespace {

using mediacore::S_OK;

class PulseOutput : public VoiceStream {
 public:
  explicit PulseOutput(uint32_t sampleRate)
      : format_(mediacore::MakePcmWaveFormat(sampleRate, 1, 16)) {}
  ~PulseOutput() override { Disconnect(); }

  HRESULT GetFormat(WaveFormat* format) const override {
    if (!format) return mediacore::E_POINTER;
    *format = format_;
    return S_OK;
  }

  HRESULT Write(const uint8_t* bytes, size_t length) override {
    if (!connected_ && !triedConnect_) Connect();
    if (!connected_) return S_OK;  // no sound server: nothing to hear
    pa_threaded_mainloop_lock(loop_);
    while (length > 0 && !interrupted_ && StreamGood()) {
      size_t room = pa_stream_writable_size(stream_);
      if (room == 0 || room == static_cast<size_t>(-1)) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      size_t chunk = std::min(room, length);
      if (pa_stream_write(stream_, bytes, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      bytes += chunk;
      length -= chunk;
    }
    pa_threaded_mainloop_unlock(loop_);
    return S_OK;
  }

  HRESULT Drain() override {
    if (!connected_) return S_OK;
    pa_threaded_mainloop_lock(loop_);
    if (StreamGood() && !interrupted_) {
      pa_operation* op = pa_stream_drain(stream_, &PulseOutput::OnDone, this);
      while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING && !interrupted_ &&
             StreamGood()) {
        pa_threaded_mainloop_wait(loop_);
      }
      if (op) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
    return S_OK;
  }

  void Interrupt() override {
    interrupted_ = true;
    if (!connected_) return;
    pa_threaded_mainloop_lock(loop_);
    if (StreamGood()) {
      if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    }
    pa_threaded_mainloop_signal(loop_, 0);
    pa_threaded_mainloop_unlock(loop_);
  }

  void Resume() override { interrupted_ = false; }

 private:
  static void OnState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
  }
  static void OnStreamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
  }
  static void OnWritable(pa_stream*, size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
  }
  static void OnDone(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
  }

  bool StreamGood() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

  bool WaitContextReady() {
    for (;;) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
  }

  bool WaitStreamReady() {
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
  }

  bool OpenStream() {
    pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, format_.samplesPerSec, 1};
    stream_ = pa_stream_new(context_, "voice", &sampleSpec, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::OnWritable, this);
    if (pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0) {
      return false;
    }
    return WaitStreamReady();
  }

  void Connect() {
    triedConnect_ = true;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "vocalis");
    if (!context_) return Disconnect();
    pa_context_set_state_callback(context_, &PulseOutput::OnState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      return Disconnect();
    }
    pa_threaded_mainloop_lock(loop_);
    bool ready = WaitContextReady() && OpenStream();
    pa_threaded_mainloop_unlock(loop_);
    if (!ready) return Disconnect();
    connected_ = true;
  }

  void Disconnect() {
    connected_ = false;
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  WaveFormat format_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> connected_{false};
  bool triedConnect_ = false;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

std::shared_ptr<VoiceStream> CreateDefaultAudioOutput(uint32_t sampleRate) {
  return std::make_shared<PulseOutput>(sampleRate);
}

}  // namespace speech
