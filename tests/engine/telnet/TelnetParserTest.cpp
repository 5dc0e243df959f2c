/*
 * Feeds Telnet byte streams to CTelnetParser and checks the handler events it produces, written as
 * text by EventLog. Each table case is parsed whole, then split into two blocks at every byte, and
 * has to give the same events either way. Further tests check that Reset drops a half-read
 * subnegotiation, and that the Telnet encoders' output parses back to the data and messages they
 * were given.
 */
#include "engine/telnet/TelnetParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "engine/telnet/TelnetWire.h"
#include "TelnetTestPeers.h"

namespace {

// Events as text; adjacent data runs merge, so a block split anywhere reads the same.
class EventLog : public ITelnetParserHandler {
 public:
  std::vector<std::string> events;
  Bytes run;

  // Data only grows the pending run, so data delivered in pieces across a split still reads as one
  // event.
  void OnTelnetData(std::span<const uint8_t> data) override { run.insert(run.end(), data.begin(), data.end()); }
  void OnTelnetNegotiation(uint8_t command, uint8_t option) override {
    Flush();
    events.push_back("N " + std::to_string(command) + " " + std::to_string(option));
  }
  void OnTelnetSubnegotiation(uint8_t option, std::span<const uint8_t> payload) override {
    Flush();
    events.push_back("S " + std::to_string(option) + " [" + Show(payload) + "]");
  }
  std::vector<std::string> Done() {
    Flush();
    return events;
  }

 private:
  // Called before each non-data event and at the end, so a data run appears as one D event between
  // the events around it, and an empty run appears as nothing.
  void Flush() {
    if (!run.empty()) events.push_back("D [" + Show(run) + "]");
    run.clear();
  }
};

struct ParseCase {
  const char* name;
  Bytes input;
  std::vector<std::string> events;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// Payloads count after unescaping: 100 bytes are kept, but 60, one escaped 255 and 60 more make
// 121 and are dropped, and 202 escaped 255s make 101 and are dropped too.
const ParseCase kCases[] = {
    {"plain data", {'a', 'b', 0, 13, 10}, {"D [97 98 0 13 10]"}},
    {"doubled 255 is one data byte", {1, 255, 255, 255, 255, 2}, {"D [1 255 255 2]"}},
    {"negotiations between data", {'x', 255, 251, 44, 'y', 255, 254, 1}, {"D [120]", "N 251 44", "D [121]", "N 254 1"}},
    {"other commands and a stray SE are dropped", {'a', 255, 241, 255, 249, 255, 240, 'b'}, {"D [97 98]"}},
    {"COM-port message with an escaped 255 in its value",
     Cat({Sb({1, 0, 0, 255, 255, 255, 255}), {'z'}}),
     {"S 44 [1 0 0 255 255]", "D [122]"}},
    {"another option's subnegotiation is never data",
     {255, 250, 24, 1, 'v', 't', 255, 240, 'd'},
     {"S 24 [1 118 116]", "D [100]"}},
    {"largest payload kept", Cat({{255, 250, 44}, Repeat(7, 100), {255, 240}}),
     {"S 44 [" + Show(Repeat(7, 100)) + "]"}},
    {"oversized payload dropped whole, data after it kept",
     Cat({{255, 250, 44}, Repeat(7, 60), {255, 255}, Repeat(7, 60), {255, 240, 'k'}}), {"D [107]"}},
    {"oversized payload of escaped 255s dropped", Cat({{255, 250, 44}, Repeat(255, 202), {255, 240, 'k'}}),
     {"D [107]"}},
    {"IAC WILL inside a subnegotiation ends it unreported", {255, 250, 44, 5, 255, 251, 0, 'q'},
     {"N 251 0", "D [113]"}},
    {"SB without an option is no subnegotiation", {255, 250, 255, 255, 'a'}, {"D [255 97]"}},
    {"pyserial client's opening",
     {255, 253, 1, 255, 251, 3, 255, 253, 3, 255, 253, 44, 255, 251, 44, 255, 250, 44, 1, 0, 0, 225, 0, 255, 240,
      255, 250, 44, 2, 7, 255, 240, 255, 250, 44, 3, 3, 255, 240, 255, 250, 44, 4, 2, 255, 240},
     {"N 253 1", "N 251 3", "N 253 3", "N 253 44", "N 251 44", "S 44 [1 0 0 225 0]", "S 44 [2 7]", "S 44 [3 3]",
      "S 44 [4 2]"}},
    {"ser2net's opening",
     {255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 254, 1, 255, 253, 0, 255, 251, 0, 255, 253, 44, 255, 250, 44,
      107, 0, 255, 240},
     {"N 251 3", "N 253 3", "N 251 1", "N 254 1", "N 253 0", "N 251 0", "N 253 44", "S 44 [107 0]"}},
};

class TelnetParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TelnetParserTable, WholeAndSplitAtEveryByte) {
  const ParseCase& c = GetParam();
  {
    CTelnetParser parser;
    EventLog log;
    parser.Feed(c.input, log);
    EXPECT_EQ(log.Done(), c.events);
  }
  // Cuts run from 1 to size minus 1, so both blocks are always non-empty and every boundary,
  // including one inside an IAC pair or a subnegotiation, gets tested.
  for (size_t cut = 1; cut < c.input.size(); ++cut) {
    CTelnetParser parser;
    EventLog log;
    parser.Feed(std::span(c.input).first(cut), log);
    parser.Feed(std::span(c.input).subspan(cut), log);
    EXPECT_EQ(log.Done(), c.events) << "split at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetParserTable, ::testing::ValuesIn(kCases));

TEST(TelnetParser, ResetForgetsAMessageInProgress) {
  CTelnetParser parser;
  EventLog log;
  // The subnegotiation is left open, so after Reset the 3 is plain data and the trailing 255 240
  // is a stray SE, which is dropped.
  parser.Feed(Bytes{255, 250, 44, 1, 2}, log);
  parser.Reset();
  parser.Feed(Bytes{3, 255, 240}, log);
  EXPECT_EQ(log.Done(), std::vector<std::string>{"D [3]"});
}

// Whatever the data, encoding then parsing gives it back, and each message stays whole.
TEST(TelnetWire, EncodedDataAndMessagesRoundTrip) {
  std::mt19937 random(12);
  for (int round = 0; round < 200; ++round) {
    // Up to 63 data bytes, about a quarter of them 255, so escaping gets heavy use.
    Bytes data(random() % 64);
    for (auto& b : data) b = static_cast<uint8_t>(random() % 4 == 0 ? 255 : random());
    // Half the rounds use 0xFFFFFFFF, whose four 255 bytes all need doubling inside the message.
    const uint32_t baud = random() % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(random());
    const Bytes wire = Cat({Telnet::EncodeData(data), Telnet::EncodeComPortBaud(1, baud),
                            Telnet::EncodeComPort(5, 255), Telnet::EncodeNegotiation(251, 44)});
    CTelnetParser parser;
    EventLog log;
    parser.Feed(wire, log);
    std::vector<std::string> want;
    // Empty data gives no D event, matching what Flush does with an empty run.
    if (!data.empty()) want.push_back("D [" + Show(data) + "]");
    want.push_back("S 44 [1 " + Show(Bytes{static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                                          static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)}) +
                   "]");
    want.push_back("S 44 [5 255]");
    want.push_back("N 251 44");
    ASSERT_EQ(log.Done(), want);
  }
}

TEST(TelnetWire, DoublesEvery255InDataAndValues) {
  EXPECT_EQ(Show(Telnet::EncodeData(Bytes{255, 1, 255, 255})), "255 255 1 255 255 255 255");
  // 0x0000FFFF is sent as 0 0 255 255, and each 255 is doubled inside the framing.
  EXPECT_EQ(Show(Telnet::EncodeComPortBaud(101, 0x0000FFFF)), "255 250 44 101 0 0 255 255 255 255 255 240");
}

}  // namespace
