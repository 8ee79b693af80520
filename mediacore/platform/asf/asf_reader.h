#pragma once
// A synchronous ASF reader: the streams of a file with their types, numbers
// and formats, its attributes, and the samples (media objects) of the selected
// stream in file order. Every size and count in the file is checked against
// the file: a truncated or nonsensical file gives E_FAIL, never a crash, a
// hang or an allocation larger than the file warrants.
//
// Threads: one object is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mediacore/platform/asf/asf_profile.h"
#include "mediacore/platform/media_io.h"
#include "mediacore/platform/result.h"

namespace mediacore {

// One sample handed out by GetNextSample; its bytes stay valid until the next
// call on the reader.
struct AsfSample {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint64_t time100ns = 0;  // presentation time, preroll removed
  uint16_t streamNumber = 0;
};

class AsfReader {
 public:
  AsfReader();
  ~AsfReader();
  AsfReader(const AsfReader&) = delete;
  AsfReader& operator=(const AsfReader&) = delete;

  // Parses and checks the header. E_FAIL for a corrupt file, E_INVALIDARG for
  // a null input or path, E_OUTOFMEMORY when the header cannot be held.
  HRESULT Open(const char16_t* path);
  HRESULT Open(std::unique_ptr<MediaInput> input);
  HRESULT Close();

  // The streams of the file (type, number, name, language, media type);
  // null when not open.
  std::shared_ptr<WMProfile> GetProfile() const;

  // Attributes of stream 0 (the file): "Duration" as an unsigned 64-bit count
  // of 100 ns (play duration less preroll), and the text attributes
  // ("Title", "Author", "Copyright", "Description", "Rating" and the extended
  // content of text type). E_FAIL when absent or of the other kind,
  // E_INVALIDARG for a stream other than 0.
  HRESULT GetAttributeByName(uint16_t streamNumber, std::u16string_view name,
                             uint64_t& value) const;
  HRESULT GetAttributeByName(uint16_t streamNumber, std::u16string_view name,
                             std::u16string& text) const;

  // Chooses the one stream whose samples GetNextSample delivers (all streams
  // are selected after Open). E_INVALIDARG for a number not in the file.
  HRESULT SetStreamsSelected(uint16_t streamNumber);
  // PCM samples are stored uncompressed, so either choice delivers the same bytes.
  HRESULT SetReadStreamSamples(uint16_t streamNumber, bool compressed);

  // The next complete sample of `streamNumber` (0: of any selected stream).
  // NS_E_NO_MORE_SAMPLES at the end, E_FAIL for a corrupt packet.
  HRESULT GetNextSample(uint16_t streamNumber, AsfSample& sample);

  // Bytes of the data object's packets (0 when not open): an upper bound on
  // the media the file can hold.
  uint64_t DataBytes() const;

  struct State;  // opaque: the parsed file and the read position

 private:
  std::unique_ptr<State> state_;
};

}  // namespace mediacore
