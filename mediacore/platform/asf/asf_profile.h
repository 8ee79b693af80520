#pragma once
// Profile objects of the ASF layer: a profile is a list of stream
// configurations, each with its media type, bit rate, name, language and
// properties. The writer is configured with one; the reader describes the
// streams of an opened file with one.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mediacore/platform/result.h"
#include "mediacore/platform/wave_format.h"

namespace mediacore {

inline constexpr uint32_t WMT_VER_9_0 = 0x00090000;

enum class MajorType : uint8_t { Unknown, Audio, Video };
enum class SubType : uint8_t { Unknown, PCM };
enum class FormatType : uint8_t { None, WaveFormatEx, VideoInfo };

// A media-type header followed, in the same heap block, by its format bytes
// (`pbFormat` points just past the header), so that one release frees both.
struct WmMediaType {
  MajorType majortype = MajorType::Unknown;
  SubType subtype = SubType::Unknown;
  bool fixedSizeSamples = false;
  bool temporalCompression = false;
  uint32_t sampleSize = 0;
  FormatType formattype = FormatType::None;
  uint32_t cbFormat = 0;
  uint8_t* pbFormat = nullptr;
};

struct MediaTypeRelease {
  void operator()(WmMediaType* type) const;
};
using MediaTypeBlock = std::unique_ptr<WmMediaType, MediaTypeRelease>;

// Bytes of a block holding a header and `formatBytes` bytes of format.
uint32_t MediaTypeBlockSize(uint32_t formatBytes);
// A zero-filled block of `blockSize` bytes (at least the header) with
// cbFormat/pbFormat describing the rest; null when it cannot be allocated.
MediaTypeBlock AllocateMediaTypeBlock(uint32_t blockSize);

// Typed property values of a stream's property vault.
struct PropertyValue {
  enum class Type : uint8_t { Bool, Dword } type = Type::Bool;
  uint32_t value = 0;
};

class WMStreamConfig {
 public:
  explicit WMStreamConfig(MajorType type) : type_(type) {}

  MajorType GetStreamType() const { return type_; }
  uint16_t GetStreamNumber() const { return number_; }
  // Stream numbers are 1..127 in an ASF file; E_INVALIDARG otherwise.
  HRESULT SetStreamNumber(uint16_t number);
  const std::u16string& GetStreamName() const { return name_; }
  HRESULT SetStreamName(const char16_t* name);  // E_POINTER for null
  uint32_t GetBitrate() const { return bitrate_; }
  HRESULT SetBitrate(uint32_t bitsPerSecond);
  uint32_t GetBufferWindow() const { return bufferWindowMs_; }
  HRESULT SetBufferWindow(uint32_t ms);

  // Media properties. SetMediaType copies the header and its format bytes;
  // E_POINTER for null, E_INVALIDARG when the format bytes are missing.
  HRESULT SetMediaType(const WmMediaType* type);
  // Two-step read: with `type` null, *size receives the block size needed;
  // otherwise the block (of *size bytes, from AllocateMediaTypeBlock) is
  // filled. E_INVALIDARG when the block is too small, E_FAIL when no media
  // type was set.
  HRESULT GetMediaType(WmMediaType* type, uint32_t* size) const;
  // The wave format of a PCM audio stream; false for any other stream.
  bool GetWaveFormat(WaveFormat& format) const;

  // The property vault (always offered by our streams).
  HRESULT SetProperty(const std::u16string& name, PropertyValue value);
  bool GetProperty(const std::u16string& name, PropertyValue& value) const;

  const std::u16string& GetLanguage() const { return language_; }
  HRESULT SetLanguage(const char16_t* rfc1766Tag);  // E_POINTER null, E_INVALIDARG empty

 private:
  MajorType type_;
  uint16_t number_ = 0;
  std::u16string name_;
  uint32_t bitrate_ = 0;
  uint32_t bufferWindowMs_ = 0;
  WmMediaType mediaType_;
  std::vector<uint8_t> format_;
  bool hasMediaType_ = false;
  std::map<std::u16string, PropertyValue> properties_;
  std::u16string language_;
};

class WMProfile {
 public:
  explicit WMProfile(uint32_t version) : version_(version) {}

  uint32_t GetVersion() const { return version_; }
  HRESULT GetStreamCount(uint32_t* count) const;  // E_POINTER for null
  // E_INVALIDARG for an index past the end.
  HRESULT GetStream(uint32_t index, std::shared_ptr<WMStreamConfig>& config) const;
  // A new configuration of the given type, not yet part of the profile.
  HRESULT CreateNewStream(MajorType type, std::shared_ptr<WMStreamConfig>& config) const;
  // Adds a copy; E_INVALIDARG when its number is unset or already used.
  HRESULT AddStream(const WMStreamConfig& config);

 private:
  uint32_t version_;
  std::vector<std::shared_ptr<WMStreamConfig>> streams_;
};

class WMProfileManager {
 public:
  // E_INVALIDARG for a version other than WMT_VER_9_0.
  HRESULT CreateEmptyProfile(uint32_t version, std::shared_ptr<WMProfile>& profile) const;
};

HRESULT WMCreateProfileManager(std::shared_ptr<WMProfileManager>& manager);

}  // namespace mediacore
