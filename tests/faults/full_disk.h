#pragma once
// A full disk under one folder: a tiny tmpfs mounted over it and filled up,
// where the test may mount one (root); else every write of the process to a
// regular file past its first byte fails (the file-size limit at 0), which the
// code under test meets as the same failed write.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fault_test {

class FullDisk {
 public:
  explicit FullDisk(const std::filesystem::path& folder) : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
  }
  ~FullDisk() {
    Free();
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool OnTmpfs() const { return mounted_; }

  // From here on nothing more fits.
  void Fill() {
    if (mounted_) {
      std::FILE* filler = std::fopen(Filler().c_str(), "wb");
      std::vector<char> block(4096, 'x');
      while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
      }
      // The last partial page is gone with the buffer; a byte-wise tail takes it.
      while (filler && std::fputc('x', filler) != EOF && std::fflush(filler) == 0) {
      }
      if (filler) std::fclose(filler);
    } else if (!limited_) {
      getrlimit(RLIMIT_FSIZE, &saved_);
      rlimit none = saved_;
      none.rlim_cur = 0;
      oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      setrlimit(RLIMIT_FSIZE, &none);
      limited_ = true;
    }
  }

  // The fault is gone: room again.
  void Free() {
    if (mounted_) {
      std::error_code error;
      std::filesystem::remove(Filler(), error);
    } else if (limited_) {
      setrlimit(RLIMIT_FSIZE, &saved_);
      signal(SIGXFSZ, oldHandler_);
      limited_ = false;
    }
  }

 private:
  std::filesystem::path Filler() const { return folder_ / "filler"; }

  std::filesystem::path folder_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace fault_test
