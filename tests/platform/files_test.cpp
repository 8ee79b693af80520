#include "mediacore/platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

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
  std::ofstream(ToUtf8(to)) << "older and longer";
  ASSERT_TRUE(CopyWholeFile(from, to));
  std::string copied;
  std::getline(std::ifstream(ToUtf8(to)), copied);
  EXPECT_EQ(copied, "new");
  EXPECT_TRUE(DeleteFileAt(to));
  EXPECT_FALSE(DeleteFileAt(to));
  EXPECT_FALSE(FileExists(to));
  EXPECT_FALSE(CopyWholeFile(to, from));
  DeleteFileAt(from);
}
