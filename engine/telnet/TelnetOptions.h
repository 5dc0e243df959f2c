// CTelnetOptions: the option negotiation of Telnet by the Q method of RFC 1143, both directions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

// One state per option and direction ("us": this side performs the option, agreed by WILL/DO;
// "him": the peer performs it, agreed by DO/WILL), with a one-deep queue of a wish that changed
// while an answer was awaited. Negotiation cannot loop: a received request that matches the state
// is ignored, and a refusal is never answered. Only the options named at construction may become
// enabled; every other request is refused.
// Not thread-safe: the owner serialises calls.
class CTelnetOptions {
 public:
  enum class Side { kUs, kHim };

  // What a received negotiation did.
  struct Outcome {
    std::optional<uint8_t> reply;  // command to send back for the same option, if any
    bool changed = false;          // the option's state in that direction flipped
    Side side = Side::kUs;
    bool enabled = false;          // the state after the message
  };

  CTelnetOptions(std::initializer_list<uint8_t> accepted);

  // Our wish for an option in one direction. Returns the command to send (WILL/WONT for us, DO/DONT
  // for him) or nothing when no message is due (already there, or queued behind an answer).
  std::optional<uint8_t> Request(Side side, uint8_t option, bool enable);
  // A WILL, WONT, DO or DONT from the peer.
  Outcome Receive(uint8_t command, uint8_t option);

  bool Enabled(Side side, uint8_t option) const;
  // The peer uses an option we offered without having said so (its answer crossed its own request
  // and it sent neither): while our offer awaits its answer, take it as agreed. True when the
  // option is now enabled in that direction.
  bool AgreeByUse(Side side, uint8_t option);
  // Every option back to disabled with nothing pending.
  void Reset();

 private:
  enum class Q : uint8_t { kNo, kYes, kWantNo, kWantYes };
  struct Direction {
    Q state = Q::kNo;
    bool opposite = false;  // queued: the other wish once the pending answer has come
  };
  struct Option {
    Direction us;
    Direction him;
  };

  // The Q method for one direction; `enableCommand` is DO or WILL as received.
  static std::optional<uint8_t> OnYes(Direction& d, bool accept, uint8_t yes, uint8_t no);
  static std::optional<uint8_t> OnNo(Direction& d, uint8_t yes, uint8_t no);

  std::array<Option, 256> options_{};
  std::array<bool, 256> accepted_{};
};
