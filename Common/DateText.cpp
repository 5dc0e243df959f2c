// DateToText and TextToDate: the fixed day-first form, independent of the process locale.
#include "Common/DateText.h"

#include <cstdio>
#include <ctime>

namespace {

// Reads 1..maxDigits decimal digits at `pos`; -1 when there is none.
int ReadNumber(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits) {
  // Parses the fixed day-first text and prints it back, with small scanning helpers that advance a
  // shared position. ReadNumber takes at most maxDigits digits, so a day "123" reads as 12 and
  // then fails on '3' where '/' is expected; a run shorter than minDigits gives -1, so minute "7"
  // is refused while hour "7" is taken.
  int value = 0;
  size_t digits = 0;
  while (pos < text.size() && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits >= minDigits && digits > 0 ? value : -1;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 100 is leap only when it is also divisible by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month is 1..12 here; TextToDate checks the range before calling.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string DateToText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(when));
  std::tm local{};
  // On failure the result is an empty text, not a partial one.
  if (localtime_r(&seconds, &local) == nullptr) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::optional<std::chrono::system_clock::time_point> TextToDate(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  size_t pos = 0;
  const int day = ReadNumber(text, pos, 1, 2);
  if (day < 0 || !Expect(text, pos, '/')) return std::nullopt;
  const int month = ReadNumber(text, pos, 1, 2);
  if (month < 0 || !Expect(text, pos, '/')) return std::nullopt;
  const int year = ReadNumber(text, pos, 4, 4);
  if (year < 0) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (pos < text.size()) {
    // Any character after the year must be a blank that opens the time part.
    if (!IsBlank(text[pos])) return std::nullopt;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    hour = ReadNumber(text, pos, 1, 2);
    if (hour < 0 || !Expect(text, pos, ':')) return std::nullopt;
    minute = ReadNumber(text, pos, 2, 2);
    if (minute < 0) return std::nullopt;
    // Seconds are optional, but a second colon must be followed by exactly two digits.
    if (Expect(text, pos, ':')) {
      second = ReadNumber(text, pos, 2, 2);
      if (second < 0) return std::nullopt;
    }
    // Nothing may follow the time, since the outer trimming already removed trailing blanks.
    if (pos != text.size()) return std::nullopt;
  }
  // The || order matters: the month is range-checked before DaysInMonth indexes its table.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm local{};
  local.tm_mday = day;
  local.tm_mon = month - 1;
  local.tm_year = year - 1900;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // let the time zone rules decide
  // With a 64-bit time_t every four-digit year is representable, so mktime cannot fail here; the
  // clock's own range is narrower (nanoseconds in 64 bits: about 1678 to 2262), so dates outside
  // it are refused rather than overflowed.
  const std::time_t seconds = std::mktime(&local);
  using std::chrono::system_clock;
  constexpr auto kMin =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::time_point::min().time_since_epoch());
  constexpr auto kMax =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::time_point::max().time_since_epoch());
  // The bounds are the clock's extreme points in whole seconds; equal values are refused too, so
  // from_time_t cannot overflow.
  if (seconds <= kMin.count() || seconds >= kMax.count()) return std::nullopt;
  return system_clock::from_time_t(seconds);
}
