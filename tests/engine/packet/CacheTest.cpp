/*
 * Checks that CCache keeps only the newest bytes up to its limit. A table of cases adds blocks in
 * order, then expects Size to match, Take to return the kept bytes, and the cache to be empty
 * afterwards. Separate tests cover reuse after Take, lowering the limit with SetLimit, and Add
 * calls from two threads at once.
 */
#include "engine/packet/Cache.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes and Text convert between strings and byte vectors, so cases and results can be written as
// plain text.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

struct CacheCase {
  const char* name;
  int32_t limit;
  std::vector<std::string> blocks;
  std::string kept;
};

// Prints only the case name, so failure messages show which row failed rather than its raw fields.
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class CacheTable : public ::testing::TestWithParam<CacheCase> {};

// For ThreeBlocksOfFourInTen, 12 bytes go in against a limit of 10, so the oldest two ("ab") are
// dropped and "cdefghijkl" is kept.
TEST_P(CacheTable, KeepsTheNewestBytesUpToTheLimit) {
  const CacheCase& c = GetParam();
  CCache cache(c.limit);
  for (const auto& block : c.blocks) {
    cache.Add(Bytes(block));
  }
  EXPECT_EQ(cache.Size(), c.kept.size());
  EXPECT_EQ(Text(cache.Take()), c.kept);
  EXPECT_EQ(cache.Size(), 0u);
  // A second Take on an emptied cache must return an empty vector.
  EXPECT_TRUE(cache.Take().empty());
}

// The lambda names each instance after its case, so every name must be unique and a valid test
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Cache, CacheTable,
    ::testing::Values(
        CacheCase{"LimitZeroKeepsNothing", 0, {"abcd", "ef"}, ""},
        CacheCase{"NegativeLimitKeepsNothing", -5, {"abcd", "ef"}, ""},
        CacheCase{"MostNegativeLimitKeepsNothing", INT32_MIN, {"abcdef"}, ""},
        CacheCase{"BlocksBelowLimitAppend", 10, {"abc", "def"}, "abcdef"},
        CacheCase{"ThreeBlocksOfFourInTen", 10, {"abcd", "efgh", "ijkl"}, "cdefghijkl"},
        CacheCase{"TotalOneBelowLimit", 6, {"abc", "de"}, "abcde"},
        CacheCase{"TotalExactlyAtLimit", 6, {"abc", "def"}, "abcdef"},
        CacheCase{"TotalOneOverLimit", 6, {"abc", "defg"}, "bcdefg"},
        CacheCase{"BlockExactlyTheLimit", 4, {"xy", "abcd"}, "abcd"},
        CacheCase{"BlockLongerThanLimitKeepsItsTail", 4, {"xy", "abcdefg"}, "defg"},
        CacheCase{"LimitSmallerThanOneBlock", 1, {"abc", "de"}, "e"},
        CacheCase{"EmptyBlockChangesNothing", 4, {"ab", ""}, "ab"},
        CacheCase{"NothingAdded", 4, {}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The first Add keeps only the last 5 of 8 bytes, "defgh". After Take, "xy" must come back alone,
// with nothing older mixed in.
TEST(Cache, TakeEmptiesAndTheNextAddsStartAfresh) {
  CCache cache(5);
  cache.Add(Bytes("abcdefgh"));
  EXPECT_EQ(Text(cache.Take()), "defgh");
  cache.Add(Bytes("xy"));
  EXPECT_EQ(Text(cache.Take()), "xy");
}

// SetLimit(3) trims 8 kept bytes to 3. A negative limit drops all of them, and later Adds keep
// nothing.
TEST(Cache, LoweringTheLimitDropsTheOldestAndOffDropsAll) {
  CCache cache(10);
  cache.Add(Bytes("abcdefgh"));
  cache.SetLimit(3);
  EXPECT_EQ(cache.Size(), 3u);
  cache.SetLimit(-1);
  EXPECT_EQ(cache.Size(), 0u);
  cache.Add(Bytes("abc"));
  EXPECT_TRUE(cache.Take().empty());
}

TEST(Cache, ConcurrentAddsKeepWholeBlocksInOrder) {
  // Two writers add blocks of one repeated letter; every Add is atomic, so the kept bytes are whole
  // blocks except the oldest, which may be cut at its front.
  CCache cache(64);
  auto writer = [&cache](char letter) {
    const std::vector<uint8_t> block(8, static_cast<uint8_t>(letter));
    for (int i = 0; i < 2000; ++i) {
      cache.Add(block);
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const std::string kept = Text(cache.Take());
  ASSERT_EQ(kept.size(), 64u);
  // Since 64 is exactly eight 8-byte blocks, each aligned slice must hold a single letter. A slice
  // with two letters would mean two Adds interleaved their bytes.
  for (size_t i = 0; i + 8 <= kept.size(); i += 8) {
    EXPECT_EQ(kept.substr(i, 8), std::string(8, kept[i])) << kept;
  }
}

}  // namespace
