// CTelnetOptions: the option negotiation of Telnet by the Q method of RFC 1143, both directions.
#include "engine/telnet/TelnetOptions.h"

#include "engine/telnet/TelnetCodes.h"

using namespace Telnet;

// Options absent from the list stay false in accepted_, so a peer's WILL or DO for them is refused
// and our own Request to enable them sends nothing.
CTelnetOptions::CTelnetOptions(std::initializer_list<uint8_t> accepted) {
  for (const uint8_t option : accepted) accepted_[option] = true;
}

// Only the per-option states and queued wishes are cleared; accepted_ is kept, so the same options
// can be negotiated again afterwards.
void CTelnetOptions::Reset() { options_.fill(Option{}); }

bool CTelnetOptions::Enabled(Side side, uint8_t option) const {
  const Option& o = options_[option];
  return (side == Side::kUs ? o.us : o.him).state == Q::kYes;
}

// Only WantYes with no queued opposite wish becomes Yes. Any other state is left as it is, so
// WantNo stays WantNo and the call returns false.
bool CTelnetOptions::AgreeByUse(Side side, uint8_t option) {
  Direction& d = side == Side::kUs ? options_[option].us : options_[option].him;
  if (d.state == Q::kWantYes && !d.opposite) d.state = Q::kYes;
  return d.state == Q::kYes;
}

std::optional<uint8_t> CTelnetOptions::Request(Side side, uint8_t option, bool enable) {
  Direction& d = side == Side::kUs ? options_[option].us : options_[option].him;
  const uint8_t yes = side == Side::kUs ? kWill : kDo;
  const uint8_t no = side == Side::kUs ? kWont : kDont;
  // The acceptance check applies only to enabling. A wish to disable always goes through the state
  // machine.
  if (enable && !accepted_[option]) return std::nullopt;
  switch (d.state) {
    case Q::kNo:
      if (!enable) return std::nullopt;
      d.state = Q::kWantYes;
      return yes;
    case Q::kYes:
      if (enable) return std::nullopt;
      d.state = Q::kWantNo;
      return no;
    // While an answer is awaited, no message is sent and only the queued wish is set. For example,
    // WantNo followed by an enable request sets opposite, and OnNo later sends the yes command.
    case Q::kWantNo:
      d.opposite = enable;
      return std::nullopt;
    case Q::kWantYes:
      d.opposite = !enable;
      return std::nullopt;
  }
  return std::nullopt;
}

// The peer asks for (or agrees to) the option: WILL for him, DO for us.
std::optional<uint8_t> CTelnetOptions::OnYes(Direction& d, bool accept, uint8_t yes, uint8_t no) {
  switch (d.state) {
    case Q::kNo:
      // The peer asked unprompted. If the option is not accepted, it is refused and the state
      // stays No; otherwise agreeing echoes the yes command.
      if (!accept) return no;
      d.state = Q::kYes;
      return yes;
    case Q::kYes:
      return std::nullopt;
    case Q::kWantNo:
      // Our disabling was answered by an enabling: take it; a queued wish to enable is met.
      d.state = d.opposite ? Q::kYes : Q::kNo;
      d.opposite = false;
      return std::nullopt;
    case Q::kWantYes:
      // We offered yes and then queued a no. The peer's yes lands, so we move straight to WantNo
      // and send the no.
      if (d.opposite) {
        d.state = Q::kWantNo;
        d.opposite = false;
        return no;
      }
      d.state = Q::kYes;
      return std::nullopt;
  }
  return std::nullopt;
}

// The peer refuses or ends the option: WONT for him, DONT for us.
std::optional<uint8_t> CTelnetOptions::OnNo(Direction& d, uint8_t yes, uint8_t no) {
  switch (d.state) {
    case Q::kNo:
      return std::nullopt;
    case Q::kYes:
      d.state = Q::kNo;
      return no;
    case Q::kWantNo:
      // Our no was answered, and a queued wish to enable now goes out as a fresh yes.
      if (d.opposite) {
        d.state = Q::kWantYes;
        d.opposite = false;
        return yes;
      }
      d.state = Q::kNo;
      return std::nullopt;
    case Q::kWantYes:
      d.state = Q::kNo;
      d.opposite = false;
      return std::nullopt;
  }
  return std::nullopt;
}

// A command other than WILL, WONT, DO or DONT returns a default Outcome: side kUs, no reply,
// nothing changed.
CTelnetOptions::Outcome CTelnetOptions::Receive(uint8_t command, uint8_t option) {
  Option& o = options_[option];
  Outcome out;
  Direction* d = nullptr;
  if (command == kWill || command == kWont) {
    out.side = Side::kHim;
    d = &o.him;
  } else if (command == kDo || command == kDont) {
    out.side = Side::kUs;
    d = &o.us;
  } else {
    return out;
  }
  const bool before = d->state == Q::kYes;
  const uint8_t yes = out.side == Side::kUs ? kWill : kDo;
  const uint8_t no = out.side == Side::kUs ? kWont : kDont;
  if (command == kWill || command == kDo) {
    out.reply = OnYes(*d, accepted_[option], yes, no);
  } else {
    out.reply = OnNo(*d, yes, no);
  }
  out.enabled = d->state == Q::kYes;
  // Only crossings into or out of Yes count as a change. WantYes to Yes is a change, but WantNo to
  // No is not, since it was not Yes before.
  out.changed = out.enabled != before;
  return out;
}
