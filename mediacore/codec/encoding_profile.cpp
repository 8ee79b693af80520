#include "mediacore/codec/encoding_profile.h"

#include "mediacore/platform/wave_format.h"

namespace mediacore {

HRESULT MakePcmMediaType(MediaTypeBlock* type, uint32_t sampleRate, uint16_t channels,
                         uint16_t bitsPerSample) {
  if (type == nullptr) return E_POINTER;
  MediaTypeBlock block = AllocateMediaTypeBlock(MediaTypeBlockSize(kWaveFormatBytes));
  if (!block) return E_OUTOFMEMORY;
  WaveFormat format = MakePcmWaveFormat(sampleRate, channels, bitsPerSample);
  block->majortype = MajorType::Audio;
  block->subtype = SubType::PCM;
  block->fixedSizeSamples = true;
  block->temporalCompression = false;
  block->sampleSize = format.blockAlign;
  block->formattype = FormatType::WaveFormatEx;
  uint8_t bytes[kWaveFormatBytes];
  StoreWaveFormat(format, bytes);
  std::copy(bytes, bytes + kWaveFormatBytes, block->pbFormat);
  *type = std::move(block);
  return S_OK;
}

HRESULT CreateAudioStreamConfig(std::shared_ptr<WMStreamConfig>* config, WMProfile* profile,
                                uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample,
                                const LocaleId& locale) {
  if (config == nullptr) return E_POINTER;
  if (profile == nullptr) return E_INVALIDARG;
  std::shared_ptr<WMStreamConfig> stream;
  HRESULT hr = profile->CreateNewStream(MajorType::Audio, stream);
  if (FAILED(hr)) return hr;
  MediaTypeBlock mediaType;
  hr = MakePcmMediaType(&mediaType, sampleRate, channels, bitsPerSample);
  if (FAILED(hr)) return hr;
  // Computed in 64 bits; a rate no PCM device offers could pass 32 bits.
  uint64_t bitrate = uint64_t{sampleRate} * channels * bitsPerSample;
  hr = stream->SetBitrate(bitrate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bitrate));
  if (FAILED(hr)) return hr;
  hr = stream->SetBufferWindow(0);
  if (FAILED(hr)) return hr;
  hr = stream->SetMediaType(mediaType.get());
  if (FAILED(hr)) return hr;
  // Our streams always offer the property vault; a refusal would not be an error.
  stream->SetProperty(u"_VBRENABLED", PropertyValue{PropertyValue::Type::Bool, 0});
  std::u16string tag;
  hr = GetRfc1766FromLcid(locale, tag);
  if (FAILED(hr)) return hr;
  hr = stream->SetLanguage(tag.c_str());
  if (FAILED(hr)) return hr;
  *config = std::move(stream);
  return S_OK;
}

HRESULT CreateEncodingProfile(const MediaFile& session, std::shared_ptr<WMProfile>& profile) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    std::shared_ptr<WMProfileManager> manager;
    HRESULT hr = WMCreateProfileManager(manager);
    if (FAILED(hr)) return hr;
    std::shared_ptr<WMProfile> empty;
    hr = manager->CreateEmptyProfile(WMT_VER_9_0, empty);
    if (FAILED(hr)) return hr;
    LocaleId locale = GetSystemDefaultLCID();
    std::shared_ptr<WMStreamConfig> stream;
    hr = CreateAudioStreamConfig(&stream, empty.get(), session.sampleRate, session.channels,
                                 session.bitsPerSample, locale);
    if (FAILED(hr)) return hr;
    hr = stream->SetStreamNumber(1);
    if (FAILED(hr)) return hr;
    hr = stream->SetStreamName(u"Audio1");
    if (FAILED(hr)) return hr;
    hr = empty->AddStream(*stream);
    if (FAILED(hr)) return hr;
    profile = std::move(empty);
    return S_OK;
  });
}

}  // namespace mediacore
