#pragma once
// Single key presses from standard input: raw mode while a reader lives
// when standard input is a terminal, else characters as they come.
#include <termios.h>

namespace trainer {

class KeyReader {
 public:
  static constexpr int kNone = -1;  // no key pressed (Poll)
  static constexpr int kEnd = -2;   // standard input has ended

  KeyReader();
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // The next key, waiting for it (line ends are skipped).
  int Wait();
  // A key pressed since the last call, or kNone; only on a terminal (a
  // file or pipe on standard input never stops a take).
  int Poll();

 private:
  bool terminal_ = false;
  bool raw_ = false;
  termios saved_{};
};

// Whether standard output is a terminal (live lines) or not (plain lines).
bool OutputIsTerminal();

}  // namespace trainer
