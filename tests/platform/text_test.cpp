#include "mediacore/platform/text.h"

#include <gtest/gtest.h>

#include <string>

using namespace mediacore;

TEST(Text, CopyKeepsAtMost259Units) {
  std::u16string longText(300, u'x');
  char16_t buffer[kMaxPath];
  CopyText(buffer, longText.c_str());
  EXPECT_EQ(TextLength(buffer), 259u);
  EXPECT_EQ(buffer[259], u'\0');
}

// A host's 260-unit buffer may lack a terminator: 259 units are read and kept.
TEST(Text, HostTextReadsAtMost259Units) {
  std::u16string unterminated(kMaxPath, u'x');
  EXPECT_EQ(HostText(unterminated.data()).size(), 259u);
  EXPECT_EQ(HostText(u"ab\0cd"), u"ab");
  EXPECT_TRUE(HostText(nullptr).empty());
  char16_t buffer[kMaxPath];
  CopyText(buffer, HostText(unterminated.data()));
  EXPECT_EQ(TextLength(buffer), 259u);
}

TEST(Text, JoinCutsToTheBuffer) {
  char16_t buffer[kMaxPath];
  JoinText(buffer, u"/tmp/dir/", u"asr_record.asf");
  EXPECT_EQ(std::u16string(buffer), u"/tmp/dir/asr_record.asf");
  std::u16string first(250, u'a');
  JoinText(buffer, first.c_str(), u"0123456789abc");
  EXPECT_EQ(std::u16string(buffer), first + u"012345678");
}

TEST(Text, Utf8RoundTripsEveryPlane) {
  std::u16string text = u"caf\u00e9 \u65e5\u672c \U0001F600";
  EXPECT_EQ(ToUtf8(text), "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(FromUtf8("\xFF"), u"\uFFFD");
  EXPECT_EQ(ToUtf8(nullptr), "");
}
