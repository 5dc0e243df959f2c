// Fuzz target: any received Telnet stream is parsed the same whole or split, never yields a
// subnegotiation over the bound, and drives a client and a server session without harm; data
// encoded for the wire always parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/telnet/TelnetParser.h"
#include "engine/telnet/TelnetSession.h"
#include "engine/telnet/TelnetWire.h"
#include "tests/engine/telnet/TelnetTestPeers.h"

namespace {

class Collect : public ITelnetParserHandler {
 public:
  std::string text;
  Bytes data;
  void OnTelnetData(std::span<const uint8_t> d) override {
    data.insert(data.end(), d.begin(), d.end());
    text.append(d.begin(), d.end());
  }
  void OnTelnetNegotiation(uint8_t command, uint8_t option) override {
    text += "\x01N" + std::to_string(command) + "," + std::to_string(option);
  }
  void OnTelnetSubnegotiation(uint8_t option, std::span<const uint8_t> payload) override {
    if (payload.size() > CTelnetParser::kMaxSubnegotiation) std::abort();
    text += "\x01S" + std::to_string(option) + ":" + std::string(payload.begin(), payload.end());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::span<const uint8_t> input(bytes, size);

  Collect whole;
  CTelnetParser parser;
  parser.Feed(input, whole);
  const size_t cut = size ? bytes[0] % size : 0;
  Collect split;
  CTelnetParser parser2;
  parser2.Feed(input.first(cut), split);
  parser2.Feed(input.subspan(cut), split);
  if (whole.text != split.text) std::abort();

  Collect back;
  CTelnetParser parser3;
  parser3.Feed(Telnet::EncodeData(input), back);
  if (back.data != Bytes(input.begin(), input.end()) || back.text.size() != size) std::abort();

  for (const ETelnetRole role : {ETelnetRole::kClient, ETelnetRole::kServer}) {
    FakeTelnetPort port;
    port.modem = 0x30;
    port.real = size % 2 == 0;
    RecordingLink link;
    CTelnetSession session(role, port, link);
    session.Start();
    session.Receive(Bytes{255, 253, 44, 255, 251, 44});
    session.Receive(input);
    session.OnModemStatus(static_cast<uint8_t>(size));
    session.OnBreak();
    // Every message sent parses back as whole Telnet messages with no stray data.
    Collect sent;
    CTelnetParser parser4;
    for (const Bytes& m : link.messages) parser4.Feed(m, sent);
    if (!sent.data.empty()) std::abort();
  }
  return 0;
}
