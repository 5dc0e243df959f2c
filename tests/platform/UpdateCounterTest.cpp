// CUpdateCounter: the counter file is read only when it holds one whole number, and a counter goes
// on from what it read.
#include "platform/UpdateCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/TextFile.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {

TEST(UpdateCounter, OnlyAWholeNumberIsReadAndCountedOn) {
  PvxTest::TempFolder temp;
  const struct Case {
    const char* what;
    std::string text;  // the file's bytes before the counter is made
    uint64_t read;     // what ReadUpdateCounter gives
  } cases[] = {
      {"as written", "41\n", 41},
      {"without line end", "41", 41},
      {"largest", "18446744073709551615\n", 18446744073709551615ull},
      {"past the type", "18446744073709551616\n", 0},
      {"trailing letters", "12abc", 0},
      {"trailing letters after line end", "12\nabc", 0},
      {"two line ends", "12\n\n", 0},
      {"leading blank", " 12\n", 0},
      {"negative", "-1\n", 0},
      {"empty", "", 0},
      {"overlong", std::string(40, '1'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp / "update-seq";
    TestPeers::WriteFile(path, c.text, 0644);
    EXPECT_EQ(Platform::ReadUpdateCounter(path), c.read);
    // A counter goes on from the number it read, or starts afresh.
    Platform::CUpdateCounter counter(path);
    ASSERT_TRUE(counter.Pulse().ok());
    EXPECT_EQ(counter.Value(), c.read + 1);
    EXPECT_EQ(Platform::ReadTextFile(path), std::to_string(c.read + 1) + "\n");
  }
  EXPECT_EQ(Platform::ReadUpdateCounter(temp / "missing"), 0u);
}

}  // namespace
