#pragma once
// Running another program: looked up in PATH and started without a shell, so
// that no argument can reach one. Host thread (it waits for the program).
#include <string>
#include <vector>

namespace mediacore {

struct ProgramRun {
  std::string input;              // given on its standard input, then closed
  std::string* output = nullptr;  // its standard output (null: inherited)
  bool discardErrors = false;     // its standard error to /dev/null
};

// Runs args[0] with the arguments and waits for it; true when it could be
// started, took all of the input and exited with 0. A program that closes
// its input early raises no SIGPIPE in the caller.
bool RunProgram(const std::vector<std::string>& args, const ProgramRun& run = {});

}  // namespace mediacore
