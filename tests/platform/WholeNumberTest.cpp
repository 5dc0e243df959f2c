// WholeNumber: only text that is one decimal number, within the type, gives a value.
#include "platform/WholeNumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

struct SCase {
  std::string_view text;
  std::optional<int32_t> signed32;
  std::optional<uint16_t> unsigned16;
};

TEST(WholeNumber, TheWholeTextWithinTheTypeOrNothing) {
  const SCase cases[] = {
      {"0", 0, 0},
      {"65535", 65535, 65535},
      {"65536", 65536, std::nullopt},                  // past the type: not cut to another value
      {"-1", -1, std::nullopt},
      {"2147483647", 2147483647, std::nullopt},
      {"2147483648", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},              // blanks are not skipped
      {"5 ", std::nullopt, std::nullopt},
      {"5\n", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},           // a leading number is not enough
      {"+5", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Platform::WholeNumber<int32_t>(c.text), c.signed32);
    EXPECT_EQ(Platform::WholeNumber<uint16_t>(c.text), c.unsigned16);
  }
}

}  // namespace
