// A recording serial port and network link for the Telnet session's tests, and byte helpers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/telnet/TelnetLink.h"
#include "engine/telnet/TelnetPort.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    for (const uint8_t b : p) out.push_back(b);
  }
  return out;
}

inline std::string Show(std::span<const uint8_t> bytes) {
  std::string out;
  for (const uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += std::to_string(b);
  }
  return out;
}

// IAC SB 44 payload IAC SE, payload given as written (escape 255 yourself).
inline Bytes Sb(std::initializer_list<uint8_t> payload) {
  Bytes out{255, 250, 44};
  for (const uint8_t b : payload) out.push_back(b);
  out.push_back(255);
  out.push_back(240);
  return out;
}

// A port whose settings and lines live in members; every change is also logged as text.
class FakeTelnetPort : public ITelnetPort {
 public:
  bool real = true;
  bool open = true;
  bool held = true;  // an application holds it (a virtual port)
  uint32_t baud = 9600;
  CTelnetLineControl lc{};
  CTelnetHandFlow hf{0x01, 0x40, 2048, 512};
  std::optional<uint8_t> modem;
  bool dtr = true, rts = true, dcd = false, ring = false;
  Bytes data;
  std::vector<std::string> log;

  bool IsOpen() const override { return open; }
  bool IsHeldOpen() override { return open && (real || held); }
  bool IsReal() const override { return real; }
  uint32_t GetBaudRate() override { return baud; }
  bool SetBaudRate(uint32_t b) override {
    baud = b;
    log.push_back("baud " + std::to_string(b));
    return true;
  }
  CTelnetLineControl GetLineControl() override { return lc; }
  bool SetLineControl(const CTelnetLineControl& l) override {
    lc = l;
    log.push_back("lc " + std::to_string(l.wordLength) + std::to_string(l.parity) + std::to_string(l.stopBits));
    return true;
  }
  CTelnetHandFlow GetHandFlow() override { return hf; }
  bool SetHandFlow(const CTelnetHandFlow& h) override {
    hf = h;
    log.push_back("hf " + std::to_string(h.controlHandShake) + "/" + std::to_string(h.flowReplace));
    return true;
  }
  std::optional<uint8_t> GetModemStatus() override { return modem; }
  bool GetLine(ETelnetLine line) override { return Ref(line); }
  void SetLine(ETelnetLine line, bool on) override {
    Ref(line) = on;
    static const char* const kNames[] = {"dtr", "rts", "dcd", "ring"};
    log.push_back(std::string(kNames[static_cast<int>(line)]) + (on ? " on" : " off"));
  }
  void SetBreak(bool on) override { log.push_back(on ? "break on" : "break off"); }
  void Purge(bool receive, bool transmit) override {
    log.push_back(std::string("purge") + (receive ? " rx" : "") + (transmit ? " tx" : ""));
  }
  void WriteData(std::span<const uint8_t> d) override { data.insert(data.end(), d.begin(), d.end()); }

 private:
  bool& Ref(ETelnetLine line) {
    switch (line) {
      case ETelnetLine::kDtr: return dtr;
      case ETelnetLine::kRts: return rts;
      case ETelnetLine::kDcd: return dcd;
      default: return ring;
    }
  }
};

// Keeps each message apart; fails every write once `failAfter` writes went through.
class RecordingLink : public ITelnetLink {
 public:
  std::vector<Bytes> messages;
  int failAfter = -1;

  bool WriteMessage(std::span<const uint8_t> message) override {
    if (failAfter >= 0 && static_cast<int>(messages.size()) >= failAfter) return false;
    messages.emplace_back(message.begin(), message.end());
    return true;
  }
  // Everything sent, one message per line, and forgets it.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    for (const Bytes& m : messages) out.push_back(Show(m));
    messages.clear();
    return out;
  }
};
