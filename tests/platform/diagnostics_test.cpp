/*
 * Checks where a failure line ends up, as chosen by the value of an environment variable: appended
 * to a file, sent to standard error, or dropped. The variable's name and value are both
 * process-wide, so the fixture names it before each test and clears both afterwards. Tests set the
 * value, call LogFailure and compare the complete text, read back from the file or from gtest's
 * capture of stderr.
 */
#include "mediacore/platform/diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace mediacore;

namespace {

constexpr const char* kVariable = "DIAGNOSTICS_TEST_LOG";

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiagnosticVariable(kVariable);
    path_ = std::filesystem::temp_directory_path() /
            ("diagnostics_test_" + std::to_string(getpid()) + ".log");
    std::filesystem::remove(path_);
  }
  void TearDown() override {
    unsetenv(kVariable);
    SetDiagnosticVariable(nullptr);
    std::filesystem::remove(path_);
  }
  // A missing file reads as an empty string, because a stream that failed to open yields nothing;
  // the silent cases rely on that.
  std::string Logged() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path path_;
};

TEST_F(Diagnostics, FileTargetGetsOneAppendedLinePerFailure) {
  setenv(kVariable, path_.c_str(), 1);
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // first append.
  std::ofstream(path_) << "earlier\n";
  LogFailure("asrInit", "language 409 in /a/:/b/", "no recognizer");
  LogFailure("ttsRecord", "", "no sound server");
  EXPECT_EQ(Logged(),
            "earlier\n"
            "asrInit: language 409 in /a/:/b/: no recognizer\n"
            "ttsRecord: no sound server\n");
}

TEST_F(Diagnostics, ControlCharactersInAPartCannotSplitTheLine) {
  setenv(kVariable, path_.c_str(), 1);
  LogFailure("ttsRecord", "two\nlines\r\x1b", "cause\t");
  EXPECT_EQ(Logged(), "ttsRecord: two?lines??: cause?\n");
}

TEST_F(Diagnostics, StandardErrorForOneAndStderr) {
  for (const char* value : {"1", "stderr"}) {
    setenv(kVariable, value, 1);
    ::testing::internal::CaptureStderr();
    LogFailure("asrInit", "/data", "no trailing /");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "asrInit: /data: no trailing /\n") << value;
    // A value taken as a path would have left a file called 1 or stderr in the current directory.
    EXPECT_FALSE(std::filesystem::exists(value)) << value;
  }
}

TEST_F(Diagnostics, SilentWhenUnsetEmptyUnnamedOrUnwritable) {
  struct Case {
    const char* name;
    const char* variable;  // the copy's variable, null: never named
    const char* value;     // null: unset
  };
  const std::string unwritable = path_.string() + ".missing-folder/x.log";
  const Case cases[] = {{"unset", kVariable, nullptr},
                        {"empty", kVariable, ""},
                        {"unnamed copy", nullptr, path_.c_str()},
                        {"unwritable file", kVariable, unwritable.c_str()}};
  for (const Case& c : cases) {
    // The unnamed case still puts a usable path in kVariable, so text in the file would mean it
    // was read anyway.
    SetDiagnosticVariable(c.variable);
    if (c.value)
      setenv(kVariable, c.value, 1);
    else
      unsetenv(kVariable);
    ::testing::internal::CaptureStderr();
    LogFailure("asrInit", "object", "cause");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(Logged(), "") << c.name;
  }
}

}  // namespace
