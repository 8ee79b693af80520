/*
 * Exercises the file helpers against the real file system: the private temporary directory,
 * copying and deleting, and the working folder that each process keeps inside the private
 * directory. Tests that plant links, files or leftover folders first build a TempRoots, which
 * redirects XDG_RUNTIME_DIR and TMPDIR to fresh directories, so the lookup order (runtime
 * directory, then TMPDIR) can be steered. The working folder is remembered between calls, so tests
 * that make one also call RemoveWorkingFolder before their roots disappear.
 */
#include "mediacore/platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace mediacore;

TEST(Files, TempDirectoryIsPrivateAndEndsWithSeparator) {
  char16_t dir[kMaxPath];
  ASSERT_TRUE(GetTempDirectory(dir));
  std::string path = ToUtf8(dir);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), '/');
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST(Files, CopyOverwritesThenDeleteReportsExistence) {
  char16_t dir[kMaxPath], from[kMaxPath], to[kMaxPath];
  ASSERT_TRUE(GetTempDirectory(dir));
  JoinText(from, dir, u"files_test_from.bin");
  JoinText(to, dir, u"files_test_to.bin");
  std::ofstream(ToUtf8(from)) << "new";
  // The old content is longer on purpose: a copy that did not truncate would leave "newer and
  // longer" here instead of "new".
  std::ofstream(ToUtf8(to)) << "older and longer";
  ASSERT_TRUE(CopyWholeFile(from, to));
  std::string copied;
  std::getline(std::ifstream(ToUtf8(to)), copied);
  EXPECT_EQ(copied, "new");
  EXPECT_TRUE(DeleteFileAt(to));
  EXPECT_FALSE(DeleteFileAt(to));
  EXPECT_FALSE(FileExists(to));
  // The source was deleted just above, so this covers copying from a missing file.
  EXPECT_FALSE(CopyWholeFile(to, from));
  DeleteFileAt(from);
}

namespace {

// XDG_RUNTIME_DIR and TMPDIR pointed at two fresh directories for one test,
// restored and removed afterwards.
class TempRoots {
 public:
  TempRoots() : base_(MakeBase()), runtime_(base_ + "/runtime"), tmp_(base_ + "/tmp") {
    std::filesystem::create_directory(runtime_);
    std::filesystem::create_directory(tmp_);
    Save("XDG_RUNTIME_DIR", runtime_);
    Save("TMPDIR", tmp_);
  }
  // An empty optional marks a variable that was unset before, which is not the same as one set to
  // an empty string, so it is unset again rather than set to "".
  ~TempRoots() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(base_);
  }
  std::string RuntimeChild() const { return runtime_ + "/speech-engine"; }
  std::string TmpChild() const { return tmp_ + "/speech-engine-" + std::to_string(geteuid()); }

 private:
  static std::string MakeBase() {
    std::string pattern = std::filesystem::temp_directory_path() / "files-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the string returned below holds the real directory
    // name.
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
  }
  void Save(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv runs, since that call may invalidate the pointer from
    // getenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  std::string base_, runtime_, tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Turns a refusal into a string that no real directory matches, so both outcomes can be compared
// with EXPECT_EQ.
std::string TempDirectory() {
  char16_t dir[kMaxPath];
  return GetTempDirectory(dir) ? ToUtf8(dir) : "<none>";
}

}  // namespace

// Working files have fixed names, so what sits where our directory should be
// must never be used: a planted link, a file, a directory of another user.
TEST(Files, TempDirectoryRefusesWhatIsNotOurs) {
  TempRoots roots;
  EXPECT_EQ(TempDirectory(), roots.RuntimeChild() + "/");

  // A link in the runtime directory: the fallback under TMPDIR is used.
  std::filesystem::remove(roots.RuntimeChild());
  std::filesystem::create_directory_symlink("/", roots.RuntimeChild());
  EXPECT_EQ(TempDirectory(), roots.TmpChild() + "/");

  // A file under TMPDIR as well: there is no private directory to be had.
  std::filesystem::remove(roots.TmpChild());
  std::ofstream(roots.TmpChild()) << "planted";
  EXPECT_EQ(TempDirectory(), "<none>");

  // A directory of another user.
  std::filesystem::remove(roots.TmpChild());
  std::filesystem::create_directory(roots.TmpChild());
  // Giving a directory away needs privilege; without it chown fails and this last case is skipped.
  // The link in the runtime directory is still in place, so TMPDIR is the only candidate left.
  if (chown(roots.TmpChild().c_str(), 65534, 65534) == 0) {
    EXPECT_EQ(TempDirectory(), "<none>");
  }
}

TEST(Files, TempDirectoryOfLooseModeIsTightened) {
  TempRoots roots;
  std::filesystem::create_directory(roots.RuntimeChild());
  // An explicit chmod, because the mode given at creation is cut down by the umask.
  chmod(roots.RuntimeChild().c_str(), 0777);
  EXPECT_EQ(TempDirectory(), roots.RuntimeChild() + "/");
  struct stat info {};
  ASSERT_EQ(stat(roots.RuntimeChild().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

namespace {

std::string WorkingFolder() {
  char16_t dir[kMaxPath];
  return GetWorkingFolder(dir) ? ToUtf8(dir) : "<none>";
}

// Yields the id of a process that has surely ended. Waiting for the child matters: until it is
// reaped it stays a zombie, and its id still counts as existing. _exit keeps the child from
// running the test program's exit handlers.
pid_t EndedProcess() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

}  // namespace

TEST(Files, WorkingFolderIsThisProcessesOwnInsideThePrivateOne) {
  TempRoots roots;
  const std::string folder = WorkingFolder();
  const std::string prefix = roots.RuntimeChild() + "/" + std::to_string(getpid()) + "-";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(folder.rfind(prefix, 0), 0u) << folder;
  EXPECT_EQ(folder.back(), '/');
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(WorkingFolder(), folder);  // kept while it is there

  std::ofstream(folder + "asr_record.asf") << "take";
  RemoveWorkingFolder();
  EXPECT_FALSE(std::filesystem::exists(folder));
  const std::string next = WorkingFolder();
  EXPECT_NE(next, folder);  // a fresh random part
  EXPECT_EQ(next.rfind(prefix, 0), 0u) << next;
  RemoveWorkingFolder();
}

TEST(Files, MakingTheWorkingFolderRemovesOnlyThoseOfEndedProcesses) {
  TempRoots roots;
  const std::string base = roots.RuntimeChild() + "/";
  // The leftovers have to be in place before WorkingFolder is called, since making the folder is
  // what triggers the removal.
  std::filesystem::create_directories(base);
  const std::string ended = base + std::to_string(EndedProcess()) + "-0badf00d";
  // The parent process is still running while the test does, so its id stands for a live owner;
  // "notes" below has no process id at all.
  const std::string running = base + std::to_string(getppid()) + "-0badf00d";
  const std::string other = base + "notes-0badf00d";
  for (const std::string& path : {ended, running, other}) {
    std::filesystem::create_directory(path);
    std::ofstream(path + "/tts_model.wav") << "model";
  }
  // A link named like an ended process's folder is left alone, never followed.
  std::filesystem::create_directory(roots.TmpChild());
  std::ofstream(roots.TmpChild() + "/kept") << "kept";
  const std::string link = base + std::to_string(EndedProcess()) + "-1badf00d";
  std::filesystem::create_directory_symlink(roots.TmpChild(), link);

  ASSERT_NE(WorkingFolder(), "<none>");
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::exists(running + "/tts_model.wav"));
  EXPECT_TRUE(std::filesystem::exists(other + "/tts_model.wav"));
  EXPECT_TRUE(std::filesystem::exists(roots.TmpChild() + "/kept"));
  RemoveWorkingFolder();
}

// The same folder survives in neither a forked child's exit nor its reset.
TEST(Files, AForkedChildLeavesItsParentsWorkingFolderAlone) {
  TempRoots roots;
  const std::string folder = WorkingFolder();
  pid_t child = fork();
  if (child == 0) {
    RemoveWorkingFolder();
    // exit does not unwind the stack, so the child never destroys its copy of roots; returning
    // from the test instead would delete the directories the parent is about to check.
    std::exit(0);  // runs the destructors of the records too
  }
  // The check is meaningful only once the child has finished both its reset and its exit.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(std::filesystem::exists(folder));
  RemoveWorkingFolder();
}
