#pragma once
// A folder of one test run, made fresh with a unique name and removed with
// its contents at the end, so that two runs of the suite on one build never
// share, overwrite or delete each other's files.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class ScopedFolder {
 public:
  // `parent`/`name`-XXXXXX; throws when it cannot be made.
  ScopedFolder(const std::filesystem::path& parent, const std::string& name) {
    std::filesystem::create_directories(parent);
    std::string pattern = (parent / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;
  ~ScopedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
