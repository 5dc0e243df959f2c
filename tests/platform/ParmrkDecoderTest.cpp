/*
 * Checks that ParmrkDecoder turns input marked with 0xFF escapes into plain data, counting breaks
 * and gathering error bits, even when a mark is split over reads. One decoder takes each case's
 * reads in turn. Decode rewrites each read in place and returns how many leading bytes are data,
 * with the breaks and errors it met. PassRaw first lets a given number of bytes through unmarked.
 */
#include "platform/ParmrkDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DecodeCase {
  const char* what;
  std::vector<std::string> reads;  // marked input, as the reads deliver it
  std::string data;                // data expected over all reads
  uint32_t breaks;
  uint32_t errors;
  // Example: raw 3 with reads FF 00 FF then FF 00 00 FF FF gives the first three bytes as data,
  // then a break, then FF FF as one FF: four bytes and one break.
  size_t raw = 0;  // bytes received before marking began (PassRaw)
};

TEST(ParmrkDecoder, DecodesMarksAcrossReads) {
  const DecodeCase cases[] = {
      {"plain", {"abc"}, "abc", 0, 0},
      {"escaped 0xFF", {std::string("a\xff\xff" "b", 4)}, "a\xff" "b", 0, 0},
      {"break", {std::string("a\xff\0\0b", 5)}, "ab", 1, 0},
      {"byte in error kept", {std::string("\xff\0x", 3)}, "x", 0, 0x08},
      {"escape split", {"a\xff", std::string("\xff" "b", 2)}, "a\xff" "b", 0, 0},
      {"break split twice", {"\xff", std::string("\0", 1), std::string("\0z", 2)}, "z", 1, 0},
      {"two breaks", {std::string("\xff\0\0\xff\0\0", 6)}, "", 2, 0},
      {"0xFF 0x00 pairs as data", {std::string("\xff\xff\0", 3)}, std::string("\xff\0", 2), 0, 0},
      {"unmarked lead", {std::string("\xff\0\xff\xff", 4)}, std::string("\xff\0\xff\xff", 4), 0, 0, 4},
      {"unmarked lead, then marks",
       {std::string("\xff\0\xff", 3), std::string("\xff\0\0\xff\xff", 5)},
       std::string("\xff\0\xff\xff", 4), 1, 0, 3},
      {"unmarked lead split", {std::string("a\xff", 2), std::string("\0\xff\xff", 3)},
       std::string("a\xff\0\xff", 4), 0, 0, 3},
  };
  for (const DecodeCase& c : cases) {
    Platform::ParmrkDecoder decoder;
    decoder.PassRaw(c.raw);
    std::string data;
    uint32_t breaks = 0;
    uint32_t errors = 0;
    // Taken by value, since Decode rewrites the bytes it is given.
    for (std::string chunk : c.reads) {
      std::span<uint8_t> buf(reinterpret_cast<uint8_t*>(chunk.data()), chunk.size());
      const auto d = decoder.Decode(buf);
      data.append(chunk.data(), d.count);
      breaks += d.breaks;
      // Breaks add up over reads; error bits are ORed.
      errors |= d.errors;
    }
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(breaks, c.breaks) << c.what;
    EXPECT_EQ(errors, c.errors) << c.what;
  }
}

}  // namespace
