/*
 * Implements the byte sources and sinks over POSIX descriptors and over memory, behind the two
 * abstract interfaces. The factory functions open or wrap the resource and return null on failure,
 * and the concrete classes stay private to this unit. Inputs fix their size when they are created
 * and check each range against it. Outputs append at a tracked end and let earlier bytes be
 * patched without moving that end. A file output remembers its first failed write, so a caller may
 * check only Finish, which must come last because it gives up the descriptor.
 */
#include "mediacore/platform/media_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "mediacore/platform/text.h"

namespace mediacore {
namespace {

// A descriptor closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Clears fd_ before closing, so the destructor can't close the same number again after it may
  // have been reused elsewhere. Closing an object that holds nothing succeeds.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

class FileInput final : public MediaInput {
 public:
  FileInput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* dest, size_t length) override {
    // Subtracting rather than adding keeps a huge offset or length from wrapping round. With size
    // 100, offset 90 and length 20, the test is 20 > 10 and the read is refused.
    if (offset > size_ || length > size_ - offset) return false;
    auto* out = static_cast<uint8_t*>(dest);
    while (length > 0) {
      // pread may deliver fewer bytes than asked, so the loop goes on from where it stopped. It
      // takes an explicit offset, so the calls don't depend on a file position.
      ssize_t got = ::pread(fd_.get(), out, length, static_cast<off_t>(offset));
      if (got <= 0) return false;  // the file shrank under us, or an I/O error
      out += got;
      offset += static_cast<uint64_t>(got);
      length -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  FileDescriptor fd_;
  uint64_t size_;
};

class MemoryInput final : public MediaInput {
 public:
  explicit MemoryInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  explicit MemoryInput(std::vector<uint8_t> owned)
      : owned_(std::move(owned)), bytes_(owned_.data(), owned_.size()) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* dest, size_t length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    if (length > 0) std::memcpy(dest, bytes_.data() + offset, length);
    return true;
  }

 private:
  // Must stay declared before bytes_: members are initialized in this order, and the owning
  // constructor points bytes_ into owned_. It stays empty when the caller keeps the memory.
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> bytes_;
};

class FileOutput final : public MediaOutput {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  uint64_t Position() const override { return end_; }
  bool Write(const void* data, size_t length) override {
    if (!WriteFully(end_, data, length)) return false;
    // The end moves only after the whole block is written, so Position never counts a partly
    // written block.
    end_ += length;
    return true;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    // Patches must lie wholly inside what was written. With 44 bytes written, 4 bytes at offset 40
    // pass, while 5 are refused. A refusal here does not set failed_.
    if (offset > end_ || length > end_ - offset) return false;
    return WriteFully(offset, data, length);
  }
  // After a failed write this returns false without closing; the descriptor is then closed by the
  // destructor.
  bool Finish() override { return !failed_ && fd_.Close(); }

 private:
  bool WriteFully(uint64_t offset, const void* data, size_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (length > 0 && !failed_) {
      ssize_t put = ::pwrite(fd_.get(), in, length, static_cast<off_t>(offset));
      if (put <= 0) {
        failed_ = true;  // sticky: Finish reports it even if the caller ignored it
        break;
      }
      in += put;
      offset += static_cast<uint64_t>(put);
      length -= static_cast<size_t>(put);
    }
    return !failed_;
  }

  FileDescriptor fd_;
  uint64_t end_ = 0;
  bool failed_ = false;
};

class MemoryOutput final : public MediaOutput {
 public:
  // Drops whatever the caller's vector held, so that offsets count from the start of this output.
  explicit MemoryOutput(std::vector<uint8_t>& bytes) : bytes_(bytes) { bytes_.clear(); }
  uint64_t Position() const override { return bytes_.size(); }
  bool Write(const void* data, size_t length) override {
    const auto* in = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), in, in + length);
    return true;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    if (length > 0) std::memcpy(bytes_.data() + offset, data, length);
    return true;
  }
  bool Finish() override { return true; }

 private:
  std::vector<uint8_t>& bytes_;
};

}  // namespace

std::unique_ptr<MediaInput> OpenFileInput(const std::string& utf8Path) {
  int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // The check is made on the open descriptor, not on the path, so it describes the very file that
  // will be read. The size taken here stays the limit even if the file grows later.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  // Without memory for the object the descriptor is not kept either.
  auto* input = new (std::nothrow) FileInput(fd, static_cast<uint64_t>(info.st_size));
  if (input == nullptr) ::close(fd);
  return std::unique_ptr<MediaInput>(input);
}

std::unique_ptr<MediaInput> OpenFileInput(const char16_t* path) {
  if (path == nullptr) return nullptr;
  return OpenFileInput(ToUtf8(path));
}

std::unique_ptr<MediaInput> OpenMemoryInput(std::span<const uint8_t> bytes) {
  return std::unique_ptr<MediaInput>(new (std::nothrow) MemoryInput(bytes));
}

std::unique_ptr<MediaInput> OpenMemoryInput(std::vector<uint8_t> bytes) {
  return std::unique_ptr<MediaInput>(new (std::nothrow) MemoryInput(std::move(bytes)));
}

std::unique_ptr<MediaOutput> CreateFileOutput(const std::string& utf8Path) {
  int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // The nothrow form returns null instead of throwing, which leaves a chance to close the
  // descriptor that no object owns yet.
  auto* output = new (std::nothrow) FileOutput(fd);
  if (output == nullptr) ::close(fd);
  return std::unique_ptr<MediaOutput>(output);
}

std::unique_ptr<MediaOutput> CreateFileOutput(const char16_t* path) {
  if (path == nullptr) return nullptr;
  return CreateFileOutput(ToUtf8(path));
}

std::unique_ptr<MediaOutput> CreateTemporaryFileOutput(const std::string& prefix,
                                                       std::string& path) {
  std::string name = prefix + "XXXXXX";
  // mkostemp replaces the six X characters in place, so name holds the real file name afterwards.
  // The caller's path is changed only once the file exists.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  path = name;
  return std::make_unique<FileOutput>(fd);
}

std::unique_ptr<MediaOutput> CreateMemoryOutput(std::vector<uint8_t>& bytes) {
  return std::unique_ptr<MediaOutput>(new (std::nothrow) MemoryOutput(bytes));
}

}  // namespace mediacore
