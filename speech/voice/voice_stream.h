#pragma once
// Where a voice's audio goes: a wave file, a stream with a format over
// another stream, or the default audio output.
//
// Threads: a voice writes from its worker thread; Interrupt may come from the
// host's thread while a Write blocks. Everything else on one thread at a time.
#include <cstdint>
#include <memory>

#include "mediacore/platform/result.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "mediacore/platform/wave_format.h"

namespace speech {

using mediacore::HRESULT;
using mediacore::WaveFormat;

class VoiceStream {
 public:
  virtual ~VoiceStream() = default;
  // The format the stream takes; writes are whole frames of it.
  virtual HRESULT GetFormat(WaveFormat* format) const = 0;
  virtual HRESULT Write(const uint8_t* bytes, size_t length) = 0;
  // Blocks until what was written has been heard (real-time outputs only).
  virtual HRESULT Drain() { return mediacore::S_OK; }
  // Makes a blocked Write return at once and drops what is not yet heard.
  virtual void Interrupt() {}
  // Undoes Interrupt before the next text.
  virtual void Resume() {}
};

// A new wave file (an old one is replaced). The file is complete when the last
// reference goes or Close is called. `eventInterest` is kept for the voice.
class WaveFileStream : public VoiceStream {
 public:
  static HRESULT Create(const char16_t* path, const WaveFormat& format, uint64_t eventInterest,
                        std::shared_ptr<WaveFileStream>& stream);
  ~WaveFileStream() override;
  HRESULT GetFormat(WaveFormat* format) const override;
  HRESULT Write(const uint8_t* bytes, size_t length) override;
  HRESULT Close();
  uint64_t EventInterest() const { return eventInterest_; }

 private:
  WaveFileStream() = default;
  mediacore::WavWriter writer_;
  WaveFormat format_;
  uint64_t eventInterest_ = 0;
  bool open_ = false;
};

// A stream with a stated format over a base stream of the same format.
class FormatStream : public VoiceStream {
 public:
  // E_INVALIDARG for a null base or a format other than the base's.
  static HRESULT Create(std::shared_ptr<VoiceStream> base, const WaveFormat& format,
                        std::shared_ptr<FormatStream>& stream);
  HRESULT GetFormat(WaveFormat* format) const override;
  HRESULT Write(const uint8_t* bytes, size_t length) override;
  HRESULT Drain() override { return base_->Drain(); }
  void Interrupt() override { base_->Interrupt(); }
  void Resume() override { base_->Resume(); }

 private:
  FormatStream() = default;
  std::shared_ptr<VoiceStream> base_;
  WaveFormat format_;
};

// The default output: the default output of the audio backend in use,
// opened on the first write, in real time; where only the null backend is
// left the audio is dropped (and not paced).
std::shared_ptr<VoiceStream> CreateDefaultAudioOutput(uint32_t sampleRate);

bool SameFormat(const WaveFormat& a, const WaveFormat& b);

}  // namespace speech
