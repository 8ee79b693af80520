#pragma once
// A streaming ASF writer for one PCM audio stream. Configure it with a
// profile, open it, hand it audio as it arrives, close it: the header sizes,
// the "Duration", the packet count and the file size are written on Close, so
// the file is complete only once closed.
//
// Threads: ConfigureFilterUsingProfile, SetDescription, Open and Close run on
// the owner's thread; WriteSample may run on a capture streaming thread, but
// never concurrently with another call on the same writer (the owner stops the
// stream before closing).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mediacore/platform/asf/asf_profile.h"
#include "mediacore/platform/media_io.h"
#include "mediacore/platform/result.h"

namespace mediacore {

class AsfWriter {
 public:
  AsfWriter() = default;
  AsfWriter(const AsfWriter&) = delete;
  AsfWriter& operator=(const AsfWriter&) = delete;
  ~AsfWriter();  // closes (finalises) if still open

  // Takes the stream of the profile: exactly one audio stream with a PCM
  // wave format (fixed-size samples), its number (1..127), name and language.
  // E_INVALIDARG for any other profile; E_FAIL once open.
  HRESULT ConfigureFilterUsingProfile(const WMProfile& profile);
  // The optional file-level "Description" text; only before Open.
  HRESULT SetDescription(std::u16string_view description);

  // Creates the file (replacing an old one) and writes a provisional header.
  // E_FAIL without a profile or when the file cannot be created.
  HRESULT Open(const char16_t* path);
  HRESULT Open(std::unique_ptr<MediaOutput> output);

  // Appends PCM bytes of the configured format. The stream is contiguous PCM
  // at a fixed rate, so positions follow from the byte count and the timestamp
  // is not needed for them. A trailing partial frame waits for the next call
  // (and is dropped on Close). No allocation per call once open. E_FAIL when
  // not open or after a write failure; E_POINTER for null bytes with a
  // nonzero length.
  HRESULT WriteSample(const uint8_t* bytes, size_t length, int64_t timestamp100ns);

  // Flushes the last packet and finalises the header. S_OK only when every
  // write succeeded; the writer is closed in every case.
  HRESULT Close();

  bool IsOpen() const { return output_ != nullptr; }
  uint64_t FramesWritten() const { return framesWritten_; }

 private:
  bool FlushPacket();
  bool WriteHeader(bool final);

  std::shared_ptr<WMStreamConfig> stream_;
  WaveFormat format_;
  std::u16string description_;
  std::unique_ptr<MediaOutput> output_;
  std::vector<uint8_t> header_;  // built at Open, rebuilt with the totals on Close
  std::vector<uint8_t> packet_;  // the packet being filled, allocated at Open
  size_t pendingBytes_ = 0;      // payload bytes in packet_
  size_t payloadCapacity_ = 0;   // whole frames per packet
  uint8_t fileId_[16] = {};
  uint64_t creationTime_ = 0;
  uint64_t packetCount_ = 0;
  uint64_t bytesWritten_ = 0;  // whole frames flushed into packets
  uint64_t framesWritten_ = 0;
  bool failed_ = false;
  uint8_t mediaObjectNumber_ = 0;
};

// Replaces (or adds) the file-level "Description" text of an existing ASF
// file, keeping its streams and data. The file is rewritten through a
// temporary file beside it and renamed into place, so a failure leaves the
// original untouched. E_FAIL for a file that is not a valid ASF file.
HRESULT SetFileDescription(const char16_t* path, std::u16string_view description);

}  // namespace mediacore
