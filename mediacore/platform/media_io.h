#pragma once
// Byte sources and sinks for the container code (ASF, WAV), so that readers
// and writers run the same way over a file or over memory (tests, fuzzers).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mediacore {

// Random-access input of known size. ReadAt fills exactly `length` bytes or
// fails; it never reads past Size(). Not shared between threads.
class MediaInput {
 public:
  virtual ~MediaInput() = default;
  virtual uint64_t Size() const = 0;
  virtual bool ReadAt(uint64_t offset, void* dest, size_t length) = 0;
};

// Sequential output with in-place patching of bytes already written.
class MediaOutput {
 public:
  virtual ~MediaOutput() = default;
  virtual uint64_t Position() const = 0;  // bytes written so far (the end)
  virtual bool Write(const void* data, size_t length) = 0;
  // Overwrites bytes inside what was written; never extends the output.
  virtual bool WriteAt(uint64_t offset, const void* data, size_t length) = 0;
  // Makes everything written durable; false when any earlier write was lost.
  virtual bool Finish() = 0;
};

// A file opened for reading; null when it cannot be opened or is not a regular file.
std::unique_ptr<MediaInput> OpenFileInput(const char16_t* path);
std::unique_ptr<MediaInput> OpenFileInput(const std::string& utf8Path);

// A view over caller memory, which must outlive the input.
std::unique_ptr<MediaInput> OpenMemoryInput(std::span<const uint8_t> bytes);
// An input that owns its bytes.
std::unique_ptr<MediaInput> OpenMemoryInput(std::vector<uint8_t> bytes);

// A file created anew (truncating an old one); null on failure.
std::unique_ptr<MediaOutput> CreateFileOutput(const char16_t* path);
std::unique_ptr<MediaOutput> CreateFileOutput(const std::string& utf8Path);

// A new file named `prefix` followed by six random characters, created
// exclusively (never following a planted link); `path` receives its name.
std::unique_ptr<MediaOutput> CreateTemporaryFileOutput(const std::string& prefix,
                                                       std::string& path);

// Output into a vector owned by the caller, which must outlive the output.
std::unique_ptr<MediaOutput> CreateMemoryOutput(std::vector<uint8_t>& bytes);

}  // namespace mediacore
