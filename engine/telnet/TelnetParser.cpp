// CTelnetParser: splits a received Telnet byte stream into data, negotiations and subnegotiations.
#include "engine/telnet/TelnetParser.h"

#include "engine/telnet/TelnetCodes.h"

using namespace Telnet;

// command_ and sbOption_ are not cleared; each is written again before it is next read.
void CTelnetParser::Reset() {
  state_ = State::kData;
  payload_.clear();
  data_.clear();
}

void CTelnetParser::Feed(std::span<const uint8_t> bytes, ITelnetParserHandler& handler) {
  for (const uint8_t byte : bytes) Step(byte, handler);
  // Data still collected at the end of a block is reported now rather than held for the next
  // block, so one run may reach the handler over several calls.
  FlushData(handler);
}

void CTelnetParser::FlushData(ITelnetParserHandler& handler) {
  if (data_.empty()) return;
  handler.OnTelnetData(data_);
  data_.clear();
}

// The byte after an IAC outside a subnegotiation.
void CTelnetParser::AfterIac(uint8_t byte) {
  if (byte == kIac) {
    data_.push_back(kIac);
    state_ = State::kData;
  } else if (byte == kSb) {
    state_ = State::kSbOption;
  } else if (byte >= kWill) {
    command_ = byte;
    state_ = State::kOption;
  } else {
    state_ = State::kData;
  }
}

void CTelnetParser::Step(uint8_t byte, ITelnetParserHandler& handler) {
  switch (state_) {
    case State::kData:
      if (byte == kIac) {
        state_ = State::kIac;
      } else {
        data_.push_back(byte);
      }
      return;
    case State::kIac:
      AfterIac(byte);
      return;
    case State::kOption:
      // Data collected before the negotiation is reported first so the handler sees stream order.
      FlushData(handler);
      handler.OnTelnetNegotiation(command_, byte);
      state_ = State::kData;
      return;
    case State::kSbOption:
      if (byte == kIac) {
        // IAC SB IAC is reread as a plain IAC, so IAC SB IAC IAC yields one data byte 255.
        state_ = State::kIac;  // no option: not a subnegotiation
        return;
      }
      sbOption_ = byte;
      payload_.clear();
      state_ = State::kSbPayload;
      return;
    case State::kSbPayload:
      if (byte == kIac) {
        state_ = State::kSbIac;
      } else if (payload_.size() < kMaxSubnegotiation) {
        payload_.push_back(byte);
      } else {
        payload_.clear();
        state_ = State::kSkip;
      }
      return;
    case State::kSbIac:
      if (byte == kSe) {
        FlushData(handler);
        handler.OnTelnetSubnegotiation(sbOption_, payload_);
        payload_.clear();
        state_ = State::kData;
      } else if (byte == kIac) {
        if (payload_.size() < kMaxSubnegotiation) {
          payload_.push_back(kIac);
          state_ = State::kSbPayload;
        } else {
          payload_.clear();
          state_ = State::kSkip;
        }
      } else {
        // Any other byte ends the subnegotiation unreported and is handled as a fresh command; for
        // example, IAC SB x ... IAC WILL y reports a negotiation for y.
        payload_.clear();
        AfterIac(byte);
      }
      return;
    case State::kSkip:
      if (byte == kIac) state_ = State::kSkipIac;
      return;
    case State::kSkipIac:
      if (byte == kSe) {
        state_ = State::kData;
      } else if (byte == kIac) {
        // A doubled 255 inside a skipped payload returns to skipping, so it cannot be taken for
        // the end of the subnegotiation.
        state_ = State::kSkip;
      } else {
        AfterIac(byte);
      }
      return;
  }
}
