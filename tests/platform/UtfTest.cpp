/*
 * Checks UTF-8 and UTF-16 conversion both ways, where malformed input becomes U+FFFD while the
 * strict decoder gives nothing. Also checks errno texts, Result messages and the running program's
 * path.
 */
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include "platform/ErrorText.h"
#include "platform/ProcessPath.h"
#include "platform/Result.h"

namespace {

struct UtfCase {
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf, RoundTripTable) {
  const UtfCase cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  // The last case gives its lengths explicitly to keep an embedded NUL, which both conversions
  // must carry through rather than stop at.
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Platform::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf, MalformedBecomesReplacement) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"\xFF", u"\uFFFD"},
      {"\xC0\x80", u"\uFFFD"},                 // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD"},            // encoded surrogate
      {"\xE2\x82", u"\uFFFD"},                // truncated at the end
      {"a\x80z", u"a\uFFFDz"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(Platform::Utf8ToUtf16(in), want);
    // Input that the lenient conversion turns into U+FFFD gives no value at all from the strict
    // decoder.
    EXPECT_FALSE(Platform::DecodeUtf8Strict(in).has_value());
  }
  // A lone high surrogate becomes the three-byte UTF-8 form of U+FFFD.
  EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(ErrorText, KnownAndUnknownNumbers) {
  EXPECT_EQ(Platform::ErrnoText(ENOENT), "No such file or directory");
  // An error number with no known text comes back as its decimal digits.
  EXPECT_EQ(Platform::ErrnoText(123456), "123456");
  const auto r = Platform::Result::FromErrno(EACCES, "open x");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EACCES);
  EXPECT_EQ(r.message(), "open x: Permission denied");
  EXPECT_TRUE(Platform::Result::Ok().ok());
}

TEST(ProcessPath, PointsAtThisProgram) {
  const auto path = Platform::SelfExePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("test_platform"), std::string::npos);
}

}  // namespace
