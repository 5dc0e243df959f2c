// CTelnetParser: splits a received Telnet byte stream into data, negotiations and subnegotiations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What the parser found, in stream order. Data arrives in runs (never split around an event it
// precedes); a subnegotiation's payload comes with its doubled 255s undone and without IAC SE.
class ITelnetParserHandler {
 public:
  virtual ~ITelnetParserHandler() = default;
  virtual void OnTelnetData(std::span<const uint8_t> data) = 0;
  // command is WILL, WONT, DO or DONT.
  virtual void OnTelnetNegotiation(uint8_t command, uint8_t option) = 0;
  virtual void OnTelnetSubnegotiation(uint8_t option, std::span<const uint8_t> payload) = 0;
};

// The receive side of Telnet as a state machine that keeps its state between blocks, so a message
// may be split anywhere. Rules:
// - IAC IAC is one data byte 255; IAC WILL/WONT/DO/DONT x is a negotiation; other commands (NOP,
//   GA, ...) and a stray IAC SE are dropped.
// - IAC SB opt ... IAC SE is a subnegotiation of any option; its bytes are never data. A payload
//   longer than kMaxSubnegotiation is dropped whole (the parser skips to its IAC SE). An IAC
//   followed by anything but IAC or SE inside it ends the subnegotiation unreported, and the byte
//   is read as the command it is.
// Not thread-safe: one reader feeds it.
class CTelnetParser {
 public:
  static constexpr size_t kMaxSubnegotiation = 100;

  // Runs the bytes through the state machine, reporting to `handler` as it goes; collected data is
  // reported before each event and at the end of the block.
  void Feed(std::span<const uint8_t> bytes, ITelnetParserHandler& handler);
  // Back to plain data, forgetting any message in progress.
  void Reset();

 private:
  enum class State {
    kData,
    kIac,         // after IAC
    kOption,      // after IAC WILL/WONT/DO/DONT
    kSbOption,    // after IAC SB
    kSbPayload,   // collecting a subnegotiation
    kSbIac,       // IAC inside a subnegotiation
    kSkip,        // an oversized subnegotiation, dropped up to its IAC SE
    kSkipIac,
  };

  void FlushData(ITelnetParserHandler& handler);
  void AfterIac(uint8_t byte);
  void Step(uint8_t byte, ITelnetParserHandler& handler);

  State state_ = State::kData;
  uint8_t command_ = 0;
  uint8_t sbOption_ = 0;
  std::vector<uint8_t> payload_;
  std::vector<uint8_t> data_;
};
