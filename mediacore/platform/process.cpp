/*
 * Runs a child program with its standard input fed from a string and, on request, its standard
 * output collected into another. RunProgram creates the pipes, spawns the child, closes the
 * child's ends in the parent, writes the input, reads the output to its end and finally reaps the
 * child. The order of the closes matters, since each side sees end of file only when no write end
 * is left open.
 */
#include "mediacore/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mediacore {

namespace {

// Both ends close on exec, so that no other child inherits them.
struct Pipe {
  int fds[2] = {-1, -1};
  bool Open() { return pipe2(fds, O_CLOEXEC) == 0; }
  void Close(int end) {
    if (fds[end] >= 0) close(fds[end]);
    fds[end] = -1;
  }
  ~Pipe() {
    Close(0);
    Close(1);
  }
};

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

// SIGPIPE blocked for a scope; one raised meanwhile is dropped, not delivered.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&block_);
    sigaddset(&block_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block_, &old_);
  }
  // Takes a pending SIGPIPE off the queue before the old mask returns; unblocking first would
  // deliver it. The zero timeout makes this return at once when none is pending.
  ~NoSigpipe() {
    timespec none{0, 0};
    sigtimedwait(&block_, nullptr, &none);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t block_, old_;
};

}  // namespace

bool RunProgram(const std::vector<std::string>& args, const ProgramRun& run) {
  Pipe in, out;
  if (args.empty() || !in.Open() || (run.output && !out.Open())) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate made by dup2 does not carry the close-on-exec flag, so it survives into the
  // program while the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
  if (run.output) posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  if (run.discardErrors)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawnp wants mutable char pointers, so argv points into these copies, which must not
  // change until the spawn is done.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const bool spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  in.Close(0);
  // Were this write end kept open here, ReadAll would never meet end of file.
  out.Close(1);
  if (!spawned) return false;
  bool written = false;
  {
    // Entered after the spawn, because the child inherits the signal mask of the calling thread.
    NoSigpipe quiet;
    written = WriteAll(in.fds[1], run.input);
    in.Close(1);
  }
  if (run.output) *run.output = ReadAll(out.fds[0]);
  int status = 0;
  // waitpid comes first in the condition so that the child is reaped even when writing its input
  // failed.
  return waitpid(child, &status, 0) == child && written && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace mediacore
