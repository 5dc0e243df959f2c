// Tests of the growable byte buffer: growth, appends, refusals and concurrent appends.
#include "Common/SyncBuffer.h"

#include <climits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SyncBuffer, GrowthTable) {
  struct Step {
    int32_t request;
    int32_t size;
    int32_t capacity;
  };
  // One buffer through the steps: growth by a fifth, shrinking keeps the block, refusals change nothing.
  const Step steps[] = {
      {0, 0, 0},   {1, 1, 1},    {10, 10, 12}, {12, 12, 12}, {13, 13, 15},
      {4, 4, 15},  {0, 0, 15},   {-1, 0, 15},  {100, 100, 120},
  };
  CSyncBuffer buffer;
  for (const Step& s : steps) {
    EXPECT_EQ(buffer.Resize(s.request), s.size) << s.request;
    EXPECT_EQ(buffer.Size(), s.size) << s.request;
    EXPECT_EQ(buffer.Capacity(), s.capacity) << s.request;
  }
}

TEST(SyncBuffer, GrownCapacityNeverOverflows) {
  struct Row {
    int32_t request;
    int32_t capacity;
  };
  const Row rows[] = {
      {0, 0}, {1, 1}, {4, 4}, {5, 6}, {10, 12}, {100, 120}, {1000000, 1200000},
      {1789569706, 2147483647},  // 6/5 of it is 2147483647.2
      {1789569707, INT_MAX},     // 6/5 of it is beyond INT32_MAX: kept at the maximum
      {INT_MAX, INT_MAX},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CSyncBuffer::GrownCapacity(r.request), r.capacity) << r.request;
  }
}

TEST(SyncBuffer, ResizeKeepsBytesInUse) {
  CSyncBuffer buffer;
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(buffer.Append(10, bytes), 10);
  ASSERT_EQ(buffer.Resize(13), 13);  // grows into a new block
  auto hold = buffer.Hold();
  EXPECT_EQ(std::vector<uint8_t>(buffer.Data(), buffer.Data() + 10),
            std::vector<uint8_t>(bytes, bytes + 10));
}

TEST(SyncBuffer, AppendResults) {
  CSyncBuffer buffer;
  const uint8_t three[] = {'a', 'b', 'c'};
  const uint8_t five[] = {'d', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(buffer.AppendByte('x'), 0);  // its position, the same value as a failure
  EXPECT_EQ(buffer.AppendByte('y'), 1);
  EXPECT_EQ(buffer.Resize(0), 0);
  EXPECT_EQ(buffer.Append(3, three), 3);
  EXPECT_EQ(buffer.Append(5, five), 8);
  EXPECT_EQ(buffer.Append(0, five), 0);  // nothing to append
  EXPECT_EQ(buffer.Append(-2, five), 0);
  EXPECT_EQ(buffer.Append(2, nullptr), 0);
  // A total beyond INT32_MAX is refused before anything is allocated or copied.
  EXPECT_EQ(buffer.Append(INT_MAX, five), 0);
  EXPECT_EQ(buffer.Size(), 8);
  auto hold = buffer.Hold();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), 8), "abcdefgh");
}

TEST(SyncBuffer, ConcurrentAppendsLandWhole) {
  constexpr int kThreads = 4;
  constexpr int kBlocks = 500;
  constexpr int kBlockSize = 7;
  CSyncBuffer buffer;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&buffer, t] {
      uint8_t block[kBlockSize];
      for (int b = 0; b < kBlocks; ++b) {
        for (int i = 0; i < kBlockSize; ++i) block[i] = static_cast<uint8_t>(t * 16 + (b % 16));
        buffer.Append(kBlockSize, block);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto hold = buffer.Hold();
  ASSERT_EQ(buffer.Size(), kThreads * kBlocks * kBlockSize);
  const uint8_t* data = buffer.Data();
  for (int at = 0; at < buffer.Size(); at += kBlockSize) {
    for (int i = 1; i < kBlockSize; ++i) {
      ASSERT_EQ(data[at + i], data[at]) << "block at " << at << " was torn";
    }
  }
}

}  // namespace
