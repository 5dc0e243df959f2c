// CConnectionSettings: the plain value record that describes one connection as the user configures it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The kind of a connection; the values are stored and sent as they stand.
enum class EConnectionType : int32_t {
  Server = 0,
  Client = 1,
  Udp = 2,
};

// The kind of proxy a client connects through; the values are stored and sent as they stand.
enum class EProxyType : int32_t {
  None = 0,
  Socks4 = 1,
  Socks5 = 2,
  Http = 3,
};

// The XML words "SERVER", "CLIENT", "UDP"; a value outside the enumeration gives the empty text.
std::string_view ConnectionTypeWord(EConnectionType type);
// Reads a word without regard to case; another text gives no value.
std::optional<EConnectionType> ConnectionTypeFromWord(std::string_view word);

// The XML words "NONE", "SOCKS4", "SOCKS5", "HTTP"; a value outside the enumeration gives the empty text.
std::string_view ProxyTypeWord(EProxyType type);
// Reads a word without regard to case; another text gives no value.
std::optional<EProxyType> ProxyTypeFromWord(std::string_view word);

// One packet-forming rule. Modes: 1 pause of `param` ms after a packet, 2 wait `param` ms before
// sending, 3 send when a block of `param` bytes is complete, 4 send when the byte `param` arrives.
struct CSendMode {
  int32_t mode = 0;
  int32_t param = 0;
  bool operator==(const CSendMode&) const = default;
};

// One remote host: a host name or address and its port.
struct CHostEntry {
  std::string name;
  int32_t port = 0;
  bool operator==(const CHostEntry&) const = default;  // names compare exactly, case counts
};

// The levels of the three control lines a connection drives (or lets a Telnet peer change).
struct CControlLines {
  bool dtr = false;
  bool rts = false;
  bool dcd = false;
  bool operator==(const CControlLines&) const = default;
};

// The complete description of one connection. A plain value: copies are deep, no field is shared,
// and nothing here locks; whoever holds a copy guards it. Texts are UTF-8. Passwords are held plain
// in memory and must never be logged or shown.
class CConnectionSettings {
 public:
  CConnectionSettings() = default;

  // True only when every field is equal: texts exactly (case counts), the host and send-mode lists
  // element by element in order.
  bool operator==(const CConnectionSettings& other) const = default;

  // The COM settings text, e.g. "9600,N,8,1" or "115200,E,7,2,P". A parity or stop-bits value out of
  // range writes nothing for its piece (the commas stay).
  std::string FormatComSettings() const;
  // Sets baudRate, parity, dataBits, stopBits and flowControl from a COM settings text by its plain
  // meaning: flowControl becomes 2 first; blanks around a piece are layout; letters in either case;
  // an empty piece is its default (9600, N, 8, 1, none); pieces missing from the end leave their
  // fields as they were; pieces after the fifth are ignored. What has no meaning reads as the
  // writer's numbering does (no digits give baud 0, an unknown letter parity N or stop bits 1):
  // ComSettingsRefusal says whether a port can take the text.
  void ParseComSettings(std::string_view text);

  std::string name;
  std::string comPort;
  bool isVirtual = false;
  bool strictBaudrate = false;
  bool nagleDisabled = false;
  bool reconnect = true;
  int32_t reconnectTimeout = 5000;  // ms
  int32_t baudRate = 9600;
  int32_t dataBits = 8;
  int32_t flowControl = 2;  // 0 XON/XOFF, 1 hardware, 2 none
  int32_t parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int32_t stopBits = 0;     // 0 one, 1 one and a half, 2 two
  bool portOpenCondition = false;
  int32_t maxConnections = 25;
  uint16_t localPort = 5001;
  int32_t readAccess = 4;   // 0 none, 1 only the first, 2 only the last, 3 the last active, 4 all
  int32_t writeAccess = 4;  // same values
  bool hasLocalPort = false;
  bool isRaw = true;  // false: Telnet with COM-port control
  bool telnetDynamic = true;
  bool telnetPaired = true;
  bool portBuffer = false;
  int32_t portBufferMax = 0;
  std::vector<CSendMode> sendModes;
  CControlLines linesDisconnected{false, false, false};
  CControlLines linesConnected{true, true, true};
  CControlLines telnetLines{true, true, true};
  bool useProxy = false;
  EProxyType proxyType = EProxyType::None;
  std::string proxyHost;
  uint16_t proxyPort = 3128;
  bool proxyDns = false;
  bool proxyAuth = false;
  std::string proxyUser;
  std::string proxyPassword;
  bool encrypt = false;
  bool authenticate = false;
  std::string authPassword;
  std::string cryptDll = "veil.dll";
  std::string authDll = "vouch.dll";
  bool keepAlive = false;
  int32_t keepAliveTime = 7000;      // ms
  int32_t keepAliveInterval = 1000;  // ms
  bool inactivityBreak = false;
  int32_t inactivityTimeout = 10000;  // ms
  std::vector<CHostEntry> hosts;
};

// Why no serial port can take a COM settings text, as a refusal that starts with the text "Error:
// incorrect COM port parameters" and names the text: the baud rate a whole number from 1 to
// 2147483647, the parity one of N O E M S, the data bits 5 to 8, the stop bits 1, 1.5 or 2, the
// flow control X or P, letters in either case and blanks around each piece. An empty piece is its
// default and pieces may be left out from the end (ParseComSettings keeps their values); empty
// pieces after the fifth are layout, a sixth piece holding anything is refused. The empty text
// when a port takes it (the empty text itself included).
std::string ComSettingsRefusal(std::string_view text);

// The stored form of a password: its UTF-8 bytes, each combined by exclusive-or with one fixed mask,
// as two lower-case hex digits. This only keeps a password from being read at a glance; it is NOT
// protection, and stores holding it must be readable by their owner only.
std::string ScramblePassword(std::string_view password);
// Back from the stored form. A text of odd length gives the empty password; a pair that is not hex
// reads as 0; bytes that are not valid UTF-8 are replaced (U+FFFD), so the result is always UTF-8.
std::string UnscramblePassword(std::string_view stored);
