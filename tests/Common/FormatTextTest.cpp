// Tests of the minimal formatter and of the system error text.
#include "Common/FormatText.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "Common/SystemErrorText.h"

namespace {

TEST(FormatText, Directives) {
  EXPECT_EQ(FormatText("%d items, %s", 5, "five"), "5 items, five");
  EXPECT_EQ(FormatText("100%"), "100%");                 // a lone "%" at the end stays
  EXPECT_EQ(FormatText("%x and %d", 7), "%x and 7");     // other directives are copied
  EXPECT_EQ(FormatText("%%d", 7), "%%d");                // "%%" is not an escape: the d is plain text
  EXPECT_EQ(FormatText("%s", "50%d"), "50%d");           // inserted text is not re-read
  EXPECT_EQ(FormatText("%d|%d", INT32_MIN, -0), "-2147483648|0");
  EXPECT_EQ(FormatText("%s:%d", std::string("höst"), 8080), "höst:8080");
  EXPECT_EQ(FormatText(""), "");
  // Missing or mismatched arguments leave the directive as it stands instead of reading garbage.
  EXPECT_EQ(FormatText("%s %d"), "%s %d");
  EXPECT_EQ(FormatText("%d %s", "text", 3), "%d %s");
  EXPECT_EQ(FormatText("%d %d", 1), "1 %d");
}

TEST(SystemErrorText, KnownAndUnknownNumbers) {
  EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(GetSystemErrorText(987654), "987654");
  EXPECT_EQ(GetSystemErrorText(-3), "-3");
}

}  // namespace
