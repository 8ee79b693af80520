// The voice's default output: the default output of the audio backend in use.
#include <atomic>
#include <mutex>

#include "mediacore/platform/audio/backend.h"
#include "speech/voice/voice_stream.h"

namespace speech {
namespace {

using mediacore::S_OK;
namespace audio = mediacore::audio;

class DefaultOutput : public VoiceStream {
 public:
  explicit DefaultOutput(uint32_t sampleRate)
      : format_(mediacore::MakePcmWaveFormat(sampleRate, 1, 16)) {}

  HRESULT GetFormat(WaveFormat* format) const override {
    if (!format) return mediacore::E_POINTER;
    *format = format_;
    return S_OK;
  }

  // Where nothing can play (only the null backend), the audio is dropped.
  HRESULT Write(const uint8_t* bytes, size_t length) override {
    if (std::shared_ptr<audio::PlaybackStream> stream = Stream()) stream->Write(bytes, length);
    return S_OK;
  }

  HRESULT Drain() override {
    if (std::shared_ptr<audio::PlaybackStream> stream = Current()) stream->Drain();
    return S_OK;
  }

  void Interrupt() override {
    std::shared_ptr<audio::PlaybackStream> stream = Current();
    if (!stream) return;
    stream->Flush();
    stream->Interrupt();
  }

  // A stream lost meanwhile (the server went away) is opened anew on the
  // next write, on whatever output there is then.
  void Resume() override {
    std::lock_guard lock(mutex_);
    if (stream_) stream_->Resume();
    if (stream_ && stream_->Lost()) {
      stream_.reset();
      output_.reset();
      tried_ = false;
    }
  }

 private:
  std::shared_ptr<audio::PlaybackStream> Current() {
    std::lock_guard lock(mutex_);
    return stream_;
  }

  // The stream, opened on the first write.
  std::shared_ptr<audio::PlaybackStream> Stream() {
    std::lock_guard lock(mutex_);
    if (tried_) return stream_;
    tried_ = true;
    output_ = audio::OpenDeviceOutput();
    if (!output_) return nullptr;
    audio::PlaybackOptions options;
    options.role = "voice";
    stream_ = output_->OpenStream({format_.samplesPerSec, 1, 16}, options);
    return stream_;
  }

  WaveFormat format_;
  std::mutex mutex_;
  std::unique_ptr<audio::Output> output_;
  std::shared_ptr<audio::PlaybackStream> stream_;
  bool tried_ = false;
};

}  // namespace

std::shared_ptr<VoiceStream> CreateDefaultAudioOutput(uint32_t sampleRate) {
  return std::make_shared<DefaultOutput>(sampleRate);
}

}  // namespace speech
