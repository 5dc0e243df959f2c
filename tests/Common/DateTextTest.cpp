// Tests of the fixed date text: its form, the forms it reads and those it refuses.
#include "Common/DateText.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs each test in a known time zone and puts the old one back.
class DateTextTest : public ::testing::Test {
 protected:
  // SetUp keeps whether TZ was set and its value, then sets UTC0. The tzset call makes local-time
  // conversions see the new zone.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    if (hadTz_) oldTz_ = old;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  // TearDown restores TZ, or unsets it if it was unset, and calls tzset so later tests do not stay
  // in UTC.
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static std::chrono::system_clock::time_point At(std::time_t seconds) {
    return std::chrono::system_clock::from_time_t(seconds);
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(DateTextTest, WritesDayFirstWithLeadingZeros) {
  EXPECT_EQ(DateToText(At(0)), "01/01/1970 00:00:00");
  // Adding 999 ms still gives :59 in the text, so fractions of a second are expected to be
  // dropped, not rounded.
  EXPECT_EQ(DateToText(At(1709251199) + std::chrono::milliseconds(999)), "29/02/2024 23:59:59");
  EXPECT_EQ(DateToText(At(1000000000)), "09/09/2001 01:46:40");
}

TEST_F(DateTextTest, ReadsWhatItWritesAndShortForms) {
  struct Row {
    const char* text;
    std::time_t seconds;
  };
  // Single-digit fields and extra spaces are expected to be read. Missing seconds read as zero:
  // 999999960 is 40 s before 1000000000. A missing time reads as midnight: 999993600 is 6400 s,
  // that is 01:46:40, earlier.
  const Row rows[] = {
      {"09/09/2001 01:46:40", 1000000000},
      {"9/9/2001 1:46:40", 1000000000},
      {"  09/09/2001  01:46:40 ", 1000000000},
      {"09/09/2001 01:46", 999999960},
      {"09/09/2001", 999993600},
      {"29/02/2024 23:59:59", 1709251199},
  };
  for (const Row& r : rows) {
    const auto read = TextToDate(r.text);
    ASSERT_TRUE(read.has_value()) << r.text;
    EXPECT_EQ(*read, At(r.seconds)) << r.text;
  }
}

TEST_F(DateTextTest, RefusesOtherFormsAndImpossibleDates) {
  // Refused are other field orders, a two-digit year, month 13, April 31, February 29 in a
  // non-leap year, day zero, hour 24, minute or second 60, trailing text, and years the clock
  // cannot hold.
  const char* rows[] = {
      "", "garbage", "2001-09-09 01:46:40", "09/09/01 01:46:40", "09/13/2001", "31/04/2001",
      "29/02/2023", "00/01/2001", "09/09/2001 24:00:00", "09/09/2001 01:60", "09/09/2001 01:46:60",
      "09/09/2001 01:4", "09/09/2001 01:46:40 PM", "09/09/2001T01:46", "123/09/2001", "09/09/20011",
      "09/09/1000 01:46:40", "01/01/9999",  // outside the clock's range
  };
  for (const char* text : rows) {
    EXPECT_FALSE(TextToDate(text).has_value()) << text;
  }
}

// In a zone with a summer-time rule, each instant is expected to survive writing and reading back.
// This shows that both directions use the same local zone.
TEST_F(DateTextTest, RoundTripInAnotherZone) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  for (std::time_t t : {std::time_t{1700000000}, std::time_t{1720000000}}) {
    const auto back = TextToDate(DateToText(At(t)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, At(t));
  }
}

}  // namespace
