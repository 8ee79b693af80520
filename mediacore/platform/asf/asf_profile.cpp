/*
 * Implements stream configurations and the profiles that hold them, along with the
 * single-allocation block in which a media type travels. A configuration keeps the media-type
 * header and its format bytes apart, and GetMediaType joins them again in a block the caller sized
 * with a first call. A stream enters a profile in steps: CreateNewStream makes a loose
 * configuration, the caller sets at least its number, and AddStream stores a copy.
 */
#include "mediacore/platform/asf/asf_profile.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace mediacore {

namespace {
// The header is padded to a multiple of 8 so the format bytes behind it are aligned.
constexpr uint32_t kHeaderBytes = (sizeof(WmMediaType) + 7u) & ~7u;
}  // namespace

void MediaTypeRelease::operator()(WmMediaType* type) const {
  if (type == nullptr) return;
  // The object was built with placement new in calloc memory, so it needs an explicit destructor
  // call and free, not delete. The format bytes lie in the same block and go with it.
  type->~WmMediaType();
  std::free(type);
}

uint32_t MediaTypeBlockSize(uint32_t formatBytes) { return kHeaderBytes + formatBytes; }

MediaTypeBlock AllocateMediaTypeBlock(uint32_t blockSize) {
  // Also catches a MediaTypeBlockSize sum that wrapped past 32 bits, since such a sum is smaller
  // than the header. With a 24-byte header, 0xFFFFFFF0 format bytes give 8, and the result is
  // null.
  if (blockSize < kHeaderBytes) return nullptr;
  void* memory = std::calloc(1, blockSize);
  if (memory == nullptr) return nullptr;
  auto* type = new (memory) WmMediaType{};
  type->cbFormat = blockSize - kHeaderBytes;
  type->pbFormat = type->cbFormat > 0 ? static_cast<uint8_t*>(memory) + kHeaderBytes : nullptr;
  return MediaTypeBlock(type);
}

HRESULT WMStreamConfig::SetStreamNumber(uint16_t number) {
  if (number < 1 || number > 127) return E_INVALIDARG;
  number_ = number;
  return S_OK;
}

HRESULT WMStreamConfig::SetStreamName(const char16_t* name) {
  if (name == nullptr) return E_POINTER;
  name_ = name;
  return S_OK;
}

HRESULT WMStreamConfig::SetBitrate(uint32_t bitsPerSecond) {
  bitrate_ = bitsPerSecond;
  return S_OK;
}

HRESULT WMStreamConfig::SetBufferWindow(uint32_t ms) {
  bufferWindowMs_ = ms;
  return S_OK;
}

HRESULT WMStreamConfig::SetMediaType(const WmMediaType* type) {
  if (type == nullptr) return E_POINTER;
  if (type->cbFormat > 0 && type->pbFormat == nullptr) return E_INVALIDARG;
  // An empty format may come with a null pbFormat; the empty range then just clears the old bytes.
  format_.assign(type->pbFormat, type->pbFormat + type->cbFormat);
  mediaType_ = *type;
  mediaType_.pbFormat = nullptr;  // our copy lives in format_
  hasMediaType_ = true;
  return S_OK;
}

HRESULT WMStreamConfig::GetMediaType(WmMediaType* type, uint32_t* size) const {
  if (size == nullptr) return E_POINTER;
  if (!hasMediaType_) return E_FAIL;
  uint32_t needed = MediaTypeBlockSize(static_cast<uint32_t>(format_.size()));
  if (type == nullptr) {
    *size = needed;
    return S_OK;
  }
  // Both the stated block size and the room recorded in the block's own header must suffice, as
  // the copy below writes format_.size() bytes at pbFormat.
  if (*size < needed || type->cbFormat < format_.size() ||
      (!format_.empty() && type->pbFormat == nullptr))
    return E_INVALIDARG;
  // The header assignment overwrites pbFormat with the stored null, so the block's own pointer is
  // saved and put back. cbFormat becomes the stored length, even if the block had more room.
  uint8_t* formatBytes = type->pbFormat;
  *type = mediaType_;
  type->pbFormat = formatBytes;
  if (!format_.empty()) std::memcpy(formatBytes, format_.data(), format_.size());
  return S_OK;
}

bool WMStreamConfig::GetWaveFormat(WaveFormat& format) const {
  if (!hasMediaType_ || type_ != MajorType::Audio || mediaType_.subtype != SubType::PCM ||
      mediaType_.formattype != FormatType::WaveFormatEx)
    return false;
  return LoadWaveFormat(format_, format);
}

HRESULT WMStreamConfig::SetProperty(const std::u16string& name, PropertyValue value) {
  if (name.empty()) return E_INVALIDARG;
  properties_[name] = value;
  return S_OK;
}

bool WMStreamConfig::GetProperty(const std::u16string& name, PropertyValue& value) const {
  auto found = properties_.find(name);
  if (found == properties_.end()) return false;
  value = found->second;
  return true;
}

HRESULT WMStreamConfig::SetLanguage(const char16_t* rfc1766Tag) {
  if (rfc1766Tag == nullptr) return E_POINTER;
  if (rfc1766Tag[0] == u'\0') return E_INVALIDARG;
  language_ = rfc1766Tag;
  return S_OK;
}

HRESULT WMProfile::GetStreamCount(uint32_t* count) const {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<uint32_t>(streams_.size());
  return S_OK;
}

HRESULT WMProfile::GetStream(uint32_t index, std::shared_ptr<WMStreamConfig>& config) const {
  if (index >= streams_.size()) return E_INVALIDARG;
  // Hands out the profile's own object, so changes made through it show in the profile.
  config = streams_[index];
  return S_OK;
}

HRESULT WMProfile::CreateNewStream(MajorType type, std::shared_ptr<WMStreamConfig>& config) const {
  try {
    config = std::make_shared<WMStreamConfig>(type);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT WMProfile::AddStream(const WMStreamConfig& config) {
  // A fresh configuration has number 0, so SetStreamNumber must come first.
  if (config.GetStreamNumber() == 0) return E_INVALIDARG;
  for (const auto& stream : streams_)
    if (stream->GetStreamNumber() == config.GetStreamNumber()) return E_INVALIDARG;
  try {
    streams_.push_back(std::make_shared<WMStreamConfig>(config));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT WMProfileManager::CreateEmptyProfile(uint32_t version,
                                             std::shared_ptr<WMProfile>& profile) const {
  if (version != WMT_VER_9_0) return E_INVALIDARG;
  try {
    profile = std::make_shared<WMProfile>(version);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT WMCreateProfileManager(std::shared_ptr<WMProfileManager>& manager) {
  try {
    manager = std::make_shared<WMProfileManager>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace mediacore
