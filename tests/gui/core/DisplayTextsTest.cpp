// Display texts of states and byte counts.
#include <gtest/gtest.h>

#include <clocale>

#include "gui/core/DisplayTexts.h"

namespace Gui {
namespace {

// Connection states 0 to 4 and port states 0 to 3 have texts. One past the last code, and -1, give
// no text.
TEST(DisplayTextsTest, StateTexts) {
  const std::vector<std::pair<int, std::optional<std::string_view>>> connection = {
      {0, "Disconnected"}, {1, "Connected"}, {2, "Listening"}, {3, "Full"}, {4, "Error"}, {5, std::nullopt}, {-1, std::nullopt}};
  for (const auto& [code, text] : connection) EXPECT_EQ(GetConnectionStateText(code), text) << code;
  const std::vector<std::pair<int, std::optional<std::string_view>>> port = {
      {0, "Error"}, {1, "Created"}, {2, "Opened"}, {3, "Closed"}, {4, std::nullopt}, {-1, std::nullopt}};
  for (const auto& [code, text] : port) EXPECT_EQ(GetPortStateText(code), text) << code;
}

// FormatBytes always writes '.' as the decimal point, even under a locale whose point is a comma.
// Below 1024 the plain count is printed, negatives included. Each further factor of 1024 moves up
// one unit, up to GB, with two decimals. For example, 1536/1024 prints "1.50 KB". 1048575/1024 is
// 1023.999, which rounds to "1024.00 KB" but stays in KB.
TEST(DisplayTextsTest, ByteCountsWithAPointWhateverTheLocale) {
  // A locale whose decimal separator is a comma (scripts/install.sh installs them).
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_ALL, name)) {
      chosen = name;
      break;
    }
  }
  ASSERT_NE(chosen, nullptr) << "no locale with a decimal comma is installed (locales-all)";
  EXPECT_STREQ(std::localeconv()->decimal_point, ",") << chosen;
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {INT64_MIN, "-9223372036854775808 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {INT64_MAX, "8589934592.00 GB"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(FormatBytes(count), text) << count;
  // The C locale is restored so later tests in the process are not run under a comma locale.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace Gui
