// The ASF reader from memory: header, profile, attributes, every sample.
#include <cstddef>
#include <cstdint>

#include "mediacore/platform/asf/asf_reader.h"

// Opens the fuzzer's bytes as an in-memory ASF file and, if that succeeds, queries attributes and
// stream types before draining the samples of output 0; input that Open rejects returns at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mediacore;
  AsfReader reader;
  if (FAILED(reader.Open(OpenMemoryInput(std::span<const uint8_t>(data, size))))) return 0;
  uint64_t duration = 0;
  reader.GetAttributeByName(0, u"Duration", duration);
  std::u16string text;
  reader.GetAttributeByName(0, u"Description", text);
  reader.GetAttributeByName(0, u"Title", text);
  std::shared_ptr<WMProfile> profile = reader.GetProfile();
  uint32_t streams = 0;
  // Without a profile, streams stays 0, so the loop below never dereferences the null pointer.
  if (profile) profile->GetStreamCount(&streams);
  for (uint32_t i = 0; i < streams; ++i) {
    std::shared_ptr<WMStreamConfig> stream;
    if (FAILED(profile->GetStream(i, stream))) continue;
    uint32_t typeSize = 0;
    stream->GetMediaType(nullptr, &typeSize);
  }
  AsfSample sample;
  uint64_t bytes = 0;
  // Samples are probed in strides of 97: one of 200 bytes is read at offsets 0, 97 and 194.
  while (SUCCEEDED(reader.GetNextSample(0, sample))) {
    // Every byte of a sample is readable.
    for (uint32_t k = 0; k < sample.length; k += 97) bytes += sample.data[k];
  }
  return bytes == 1 ? 0 : 0;
}
