/*
 * Finds a private directory for the user, keeps one working folder per process inside it, and
 * offers whole-file helpers on UTF-16 paths. A request for the working folder first settles the
 * private directory, then sweeps out folders left by ended processes, then makes a new one whose
 * name carries the process id that later sweeps read. The folder's path and owner live in one
 * file-wide object without a lock, which also removes the folder when it is destroyed.
 */
#include "mediacore/platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace mediacore {

namespace {

// A directory that exists (or was just made) as ours, mode 0700, not a link.
bool EnsurePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat rather than stat, so that a link planted under this name is seen as a link and refused
  // instead of followed.
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A relative value counts as unset, as it would depend on the current directory.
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
  // The user id keeps users who share one base directory apart: base /tmp and id 1000 give
  // /tmp/speech-engine-1000.
  std::string dir = base + "/speech-engine-" + std::to_string(geteuid());
  if (EnsurePrivateDirectory(dir)) return dir + "/";
  return {};
}

bool IsOwnDirectory(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

// "<pid>-<hex>": the process a working folder belongs to, 0 for other names.
pid_t OwnerOfWorkingFolder(const std::string& name) {
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return 0;
  // The first non-digit must be the dash itself: "1234-00ab12cd" yields 1234, while "12x-ab"
  // yields 0 and is left alone.
  if (name.find_first_not_of("0123456789") != dash) return 0;
  if (name.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos) return 0;
  return static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
}

// Signal 0 only probes. Any error but ESRCH, such as EPERM for another user's process, means that
// the process exists.
bool ProcessRuns(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

void RemoveFoldersOfEndedProcesses(const std::string& privateFolder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(privateFolder, error)) {
    const std::string path = entry.path().string();
    const pid_t owner = OwnerOfWorkingFolder(entry.path().filename().string());
    // Zero and negative ids must be dropped before the probe, because kill would take them as
    // process groups.
    if (owner <= 0 || owner == getpid() || ProcessRuns(owner) || !IsOwnDirectory(path)) continue;
    std::filesystem::remove_all(entry.path(), error);
  }
}

std::string RandomPart() {
  std::random_device source;
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(source()));
  return text;
}

// The one record of this copy: the working folder it made, removed at
// unload. Only the process that made it removes it (a forked child that
// exits leaves its parent's folder alone).
class WorkingFolder {
 public:
  WorkingFolder() = default;
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  ~WorkingFolder() { Remove(); }

  // The folder, made when there is none or it has gone; empty when none can be had.
  std::string Get() {
    // After a fork the child fails the owner check and makes its own folder instead of sharing its
    // parent's.
    if (!path_.empty() && owner_ == getpid() && IsOwnDirectory(path_)) return path_ + "/";
    path_.clear();
    const std::string privateFolder = PrivateTempPath();
    if (privateFolder.empty()) return {};
    RemoveFoldersOfEndedProcesses(privateFolder);
    const std::string prefix = privateFolder + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string candidate = prefix + RandomPart();
      if (mkdir(candidate.c_str(), 0700) == 0) {
        path_ = std::move(candidate);
        owner_ = getpid();
        return path_ + "/";
      }
      // Only a name already taken is worth another random part; other errors would recur.
      if (errno != EEXIST) return {};
    }
    return {};
  }

  void Remove() {
    if (path_.empty() || owner_ != getpid()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    path_.clear();
  }

 private:
  std::string path_;
  pid_t owner_ = 0;
};

WorkingFolder workingFolder;

}  // namespace

bool GetWorkingFolder(char16_t (&dir)[kMaxPath]) {
  std::string path = workingFolder.Get();
  // The size is in UTF-8 bytes, which is never less than the UTF-16 length of valid text, so the
  // terminator fits too.
  if (path.empty() || path.size() >= kMaxPath) return false;
  CopyText(dir, path);
  return true;
}

void RemoveWorkingFolder() { workingFolder.Remove(); }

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
  // Mode 0600 applies only to a newly created file; an existing destination keeps its permissions.
  int out = open(ToUtf8(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[1 << 16];
  while (ok) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // write may take fewer bytes than asked, so the rest of the block is offered again.
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      ok = put > 0;
      done += put;
    }
  }
  // Some file systems report a failed write only at close, so its result counts towards success.
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

bool DeleteFileAt(const char16_t* path) {
  return path != nullptr && path[0] != u'\0' && unlink(ToUtf8(path).c_str()) == 0;
}

bool FileExists(const char16_t* path) {
  struct stat info {};
  // stat follows links, so a dangling link counts as absent, and a directory counts as existing.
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
