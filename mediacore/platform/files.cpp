#include "mediacore/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace mediacore {

namespace {

// A directory that exists (or was just made) as ours, mode 0700, not a link.
bool EnsurePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : fallback;
}

std::string PrivateTempPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string dir = std::string(runtime) + "/speech-engine";
    if (EnsurePrivateDirectory(dir)) return dir + "/";
  }
  std::string base = EnvOr("TMPDIR", "/tmp");
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + "/speech-engine-" + std::to_string(geteuid());
  if (EnsurePrivateDirectory(dir)) return dir + "/";
  return {};
}

}  // namespace

bool GetTempDirectory(char16_t (&dir)[kMaxPath]) {
  std::string path = PrivateTempPath();
  if (path.empty() || path.size() >= kMaxPath) return false;
  CopyText(dir, path);
  return true;
}

bool CopyWholeFile(const char16_t* from, const char16_t* to) {
  if (from == nullptr || to == nullptr) return false;
  int in = open(ToUtf8(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(ToUtf8(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[1 << 16];
  while (ok) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      ok = put > 0;
      done += put;
    }
  }
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

bool DeleteFileAt(const char16_t* path) {
  return path != nullptr && path[0] != u'\0' && unlink(ToUtf8(path).c_str()) == 0;
}

bool FileExists(const char16_t* path) {
  struct stat info {};
  return path != nullptr && path[0] != u'\0' && stat(ToUtf8(path).c_str(), &info) == 0;
}

std::string_view DataFolderProblem(const char16_t* folder) {
  if (folder == nullptr || folder[0] == u'\0') return "no data folder given";
  std::string path = ToUtf8(folder);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "data folder does not exist";
  if (!S_ISDIR(info.st_mode)) return "data folder is not a folder";
  if (path.back() != '/') return "data folder does not end with /";
  return {};
}

}  // namespace mediacore
