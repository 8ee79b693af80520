#include "terminal.h"

#include <poll.h>
#include <unistd.h>

namespace trainer {
namespace {

constexpr char kEndOfTransmission = 0x04;

}  // namespace

KeyReader::KeyReader() : terminal_(isatty(STDIN_FILENO) == 1) {
  if (!terminal_ || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

KeyReader::~KeyReader() {
  if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

int KeyReader::Wait() {
  for (;;) {
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got <= 0) return kEnd;
    if (c != '\n' && c != '\r') return static_cast<unsigned char>(c);
  }
}

int KeyReader::Poll() {
  if (!terminal_) return kNone;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) != 1) return kNone;
  char c = 0;
  // Any key counts, Enter too; an input that has ended (or ^D, which a
  // terminal in raw mode passes on as a character) is no key press.
  if (read(STDIN_FILENO, &c, 1) == 1 && c != kEndOfTransmission)
    return static_cast<unsigned char>(c);
  terminal_ = false;
  return kNone;
}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace trainer
