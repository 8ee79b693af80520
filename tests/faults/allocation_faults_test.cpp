// The ASF writer and reader when the N-th allocation fails, for every N up
// to the first run that needs no more: each call answers with a result code
// (no exception escapes, nothing crashes or leaks), and the same work
// succeeds once allocation works again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_reader.h"
#include "mediacore/platform/asf/asf_writer.h"

namespace {

// Counts down the allocations of this program while armed; the one that
// reaches zero fails (std::bad_alloc, or null for the nothrow forms).
std::atomic<long> allocationsLeft{-1};

bool AllocationFails() {
  long left = allocationsLeft.load();
  while (left >= 0) {
    if (allocationsLeft.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

}  // namespace

void* operator new(std::size_t size) {
  if (AllocationFails()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (AllocationFails()) return nullptr;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace mediacore;

// Fails the n-th allocation made inside the scope (n from 0), none after it.
class FailingAllocation {
 public:
  explicit FailingAllocation(long n) { allocationsLeft = n; }
  ~FailingAllocation() { allocationsLeft = -1; }
  bool Happened() const { return allocationsLeft.load() < 0; }
};

// Half a second of 16-kHz mono, made before any fault is armed.
const std::vector<uint8_t>& Pcm() {
  static const std::vector<uint8_t> pcm = [] {
    std::vector<uint8_t> bytes(16000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return bytes;
  }();
  return pcm;
}

// The whole write of a file in memory; S_OK or the first failure.
HRESULT WriteFile(std::vector<uint8_t>& file) {
  MediaFile format;
  format.sampleRate = 16000;
  format.channels = 1;
  format.bitsPerSample = 16;
  std::shared_ptr<WMProfile> profile;
  HRESULT hr = CreateEncodingProfile(format, profile);
  if (FAILED(hr)) return hr;
  AsfWriter writer;
  if (FAILED(hr = writer.ConfigureFilterUsingProfile(*profile))) return hr;
  if (FAILED(hr = writer.SetDescription(u"7;250;21;90;7;160;"))) return hr;
  if (FAILED(hr = writer.Open(CreateMemoryOutput(file)))) return hr;
  const std::vector<uint8_t>& pcm = Pcm();
  hr = writer.WriteSample(pcm.data(), pcm.size(), 0);
  HRESULT closed = writer.Close();
  return FAILED(hr) ? hr : closed;
}

// The whole read of a file: its description and every sample's bytes.
HRESULT ReadFile(const std::vector<uint8_t>& file, size_t& bytes) {
  bytes = 0;
  AsfReader reader;
  HRESULT hr = reader.Open(OpenMemoryInput(std::span<const uint8_t>(file)));
  if (FAILED(hr)) return hr;
  std::u16string description;
  if (FAILED(hr = reader.GetAttributeByName(0, u"Description", description))) return hr;
  for (AsfSample sample; (hr = reader.GetNextSample(0, sample)) == S_OK;) bytes += sample.length;
  return hr == NS_E_NO_MORE_SAMPLES ? S_OK : hr;
}

// A written file (its identifier and date differ from write to write) holds
// all the audio.
bool HoldsTheAudio(const std::vector<uint8_t>& file) {
  size_t bytes = 0;
  return ReadFile(file, bytes) == S_OK && bytes == Pcm().size();
}

TEST(AllocationFaults, TheWriterFailsCleanlyAtEveryAllocationAndThenWrites) {
  Pcm();
  for (long n = 0;; ++n) {
    std::vector<uint8_t> file;
    HRESULT hr;
    bool failed;
    {
      FailingAllocation fault(n);
      hr = WriteFile(file);
      failed = fault.Happened();
    }
    if (!failed) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_GT(n, 0);
      break;
    }
    EXPECT_TRUE(FAILED(hr) || HoldsTheAudio(file)) << "allocation " << n;
    std::vector<uint8_t> again;
    ASSERT_EQ(WriteFile(again), S_OK) << "after allocation " << n;
    EXPECT_TRUE(HoldsTheAudio(again));
  }
}

TEST(AllocationFaults, TheReaderFailsCleanlyAtEveryAllocationAndThenReads) {
  std::vector<uint8_t> file;
  ASSERT_EQ(WriteFile(file), S_OK);
  size_t expected = 0;
  ASSERT_EQ(ReadFile(file, expected), S_OK);
  ASSERT_EQ(expected, Pcm().size());
  for (long n = 0;; ++n) {
    size_t bytes = 0;
    HRESULT hr;
    bool failed;
    {
      FailingAllocation fault(n);
      hr = ReadFile(file, bytes);
      failed = fault.Happened();
    }
    if (!failed) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_GT(n, 0);
      break;
    }
    EXPECT_TRUE(FAILED(hr) || bytes == expected) << "allocation " << n;
    ASSERT_EQ(ReadFile(file, bytes), S_OK) << "after allocation " << n;
    EXPECT_EQ(bytes, expected);
  }
}

}  // namespace
