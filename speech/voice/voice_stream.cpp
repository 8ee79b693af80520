/*
 * Carries a voice's audio either into a wave file or on to another stream of the same format. Each
 * kind is built by a static Create that hands out the object only once it is fully set up, so on
 * failure the caller's pointer keeps its old value. After that, Write passes the bytes on
 * unchanged, with no conversion here.
 */
#include "speech/voice/voice_stream.h"

namespace speech {

using mediacore::E_FAIL;
using mediacore::E_INVALIDARG;
using mediacore::S_OK;

bool SameFormat(const WaveFormat& a, const WaveFormat& b) {
  return a.formatTag == b.formatTag && a.channels == b.channels &&
         a.samplesPerSec == b.samplesPerSec && a.bitsPerSample == b.bitsPerSample &&
         a.blockAlign == b.blockAlign;
}

HRESULT WaveFileStream::Create(const char16_t* path, const WaveFormat& format,
                               uint64_t eventInterest, std::shared_ptr<WaveFileStream>& stream) {
  if (!path) return mediacore::E_POINTER;
  std::shared_ptr<WaveFileStream> created(new WaveFileStream());
  HRESULT hr = created->writer_.Open(path, format);
  // Returning here destroys the new object with open_ still false, so its destructor's Close
  // leaves the writer alone.
  if (mediacore::FAILED(hr)) return hr;
  created->format_ = format;
  created->eventInterest_ = eventInterest;
  created->open_ = true;
  stream = std::move(created);
  return S_OK;
}

WaveFileStream::~WaveFileStream() { Close(); }

HRESULT WaveFileStream::GetFormat(WaveFormat* format) const {
  if (!format) return mediacore::E_POINTER;
  *format = format_;
  return S_OK;
}

HRESULT WaveFileStream::Write(const uint8_t* bytes, size_t length) {
  if (!open_) return E_FAIL;
  return writer_.Write(bytes, length);
}

HRESULT WaveFileStream::Close() {
  if (!open_) return S_OK;
  // Cleared first, so the destructor's Close after an explicit one does not close the writer
  // twice.
  open_ = false;
  return writer_.Close();
}

HRESULT FormatStream::Create(std::shared_ptr<VoiceStream> base, const WaveFormat& format,
                             std::shared_ptr<FormatStream>& stream) {
  // The forwarding methods use base_ without a check, so null has to stop here.
  if (!base) return E_INVALIDARG;
  WaveFormat baseFormat;
  if (mediacore::FAILED(base->GetFormat(&baseFormat)) || !SameFormat(baseFormat, format)) {
    return E_INVALIDARG;
  }
  std::shared_ptr<FormatStream> created(new FormatStream());
  created->base_ = std::move(base);
  created->format_ = format;
  stream = std::move(created);
  return S_OK;
}

HRESULT FormatStream::GetFormat(WaveFormat* format) const {
  if (!format) return mediacore::E_POINTER;
  *format = format_;
  return S_OK;
}

HRESULT FormatStream::Write(const uint8_t* bytes, size_t length) {
  return base_->Write(bytes, length);
}

}  // namespace speech
