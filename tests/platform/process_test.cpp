#include "mediacore/platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mediacore::ProgramRun;
using mediacore::RunProgram;

TEST(RunProgram, GivesTheInputAndTakesTheOutput) {
  std::string output;
  EXPECT_TRUE(RunProgram({"tr", "a-z", "A-Z"}, {"spoken; not `a shell`\n", &output}));
  EXPECT_EQ(output, "SPOKEN; NOT `A SHELL`\n");
  EXPECT_TRUE(RunProgram({"sh", "-c", "echo $0", "$HOME"}, {"", &output}));
  EXPECT_EQ(output, "$HOME\n");  // an argument is never expanded
}

// What counts as failure, and a program that stops reading early: the
// caller survives (no SIGPIPE) and hears of the input not taken.
TEST(RunProgram, FailsForExitStatusMissingProgramAndUntakenInput) {
  const std::string large(1 << 20, 'x');
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"exit status", {"false"}, ""},
      {"missing program", {"no-such-program-of-ours"}, ""},
      {"no arguments", {}, ""},
      {"input not taken", {"true"}, large},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_FALSE(RunProgram(c.args, {c.input, &output, true})) << c.name;
  }
  EXPECT_TRUE(RunProgram({"true"}));
}

}  // namespace
