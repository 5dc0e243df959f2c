// The leading number of a text as atoi reads it: blanks, sign, digits, and the 32-bit ends.
#include <gtest/gtest.h>

#include "connections/TextValues.h"

namespace {

TEST(LeadingNumber, ReadsAsAtoiAndHoldsTheRange) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"5001", 5001},
      {"  \t\r\n\v\f42", 42},
      {"+7", 7},
      {"-7", -7},
      {"12ab", 12},
      {"0x10", 0},
      {"00080", 80},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"+-3", 0},
      {"ab12", 0},
      {" - 3", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"99999999999999999999999999", 2147483647},
      {"-99999999999999999999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(GUIConnections::LeadingNumber(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
