// Tests of the connection settings record: defaults, equality, COM settings text, enum words, scramble.
#include "connections/ConnectionSettings.h"

#include <cctype>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

// A new record has COM settings of 9600 baud, no parity, 8 data bits, 1 stop bit and no flow
// control, access 4 both ways, the raw protocol, and no hosts or send modes.
TEST(ConnectionSettings, DefaultsAreTheDocumentedOnes) {
  const CConnectionSettings s;
  EXPECT_EQ(s.FormatComSettings(), "9600,N,8,1");
  EXPECT_TRUE(s.reconnect);
  EXPECT_EQ(s.reconnectTimeout, 5000);
  EXPECT_EQ(s.maxConnections, 25);
  EXPECT_EQ(s.localPort, 5001);
  EXPECT_EQ(s.readAccess, 4);
  EXPECT_EQ(s.writeAccess, 4);
  EXPECT_TRUE(s.isRaw);
  EXPECT_TRUE(s.telnetDynamic);
  EXPECT_TRUE(s.telnetPaired);
  // Lines are all off while disconnected and all on while connected, and every Telnet line is on.
  EXPECT_EQ(s.linesDisconnected, (CControlLines{false, false, false}));
  EXPECT_EQ(s.linesConnected, (CControlLines{true, true, true}));
  EXPECT_EQ(s.telnetLines, (CControlLines{true, true, true}));
  EXPECT_EQ(s.proxyType, EProxyType::None);
  EXPECT_EQ(s.proxyPort, 3128);
  EXPECT_EQ(s.cryptDll, "veil.dll");
  EXPECT_EQ(s.authDll, "vouch.dll");
  EXPECT_EQ(s.keepAliveTime, 7000);
  EXPECT_EQ(s.keepAliveInterval, 1000);
  EXPECT_EQ(s.inactivityTimeout, 10000);
  EXPECT_TRUE(s.hosts.empty());
  EXPECT_TRUE(s.sendModes.empty());
}

// Each row changes exactly one field of a record that already has hosts and send modes, so a field
// left out of the comparison makes its row fail.
struct FieldChange {
  const char* field;
  std::function<void(CConnectionSettings&)> change;
};

// Two hosts and two send modes let rows change an element by index, swap elements, or shorten and
// lengthen the lists.
CConnectionSettings Populated() {
  CConnectionSettings s;
  s.hosts = {{"alpha", 1}, {"beta", 2}};
  s.sendModes = {{1, 10}, {4, 13}};
  return s;
}

TEST(ConnectionSettings, EqualityNoticesEveryField) {
  // Case counts: a DLL name or host name that differs only in case makes the records unequal.
  const std::vector<FieldChange> rows = {
      {"name", [](auto& s) { s.name = "a"; }},
      {"comPort", [](auto& s) { s.comPort = "COM3"; }},
      {"isVirtual", [](auto& s) { s.isVirtual = true; }},
      {"strictBaudrate", [](auto& s) { s.strictBaudrate = true; }},
      {"nagleDisabled", [](auto& s) { s.nagleDisabled = true; }},
      {"reconnect", [](auto& s) { s.reconnect = false; }},
      {"reconnectTimeout", [](auto& s) { s.reconnectTimeout = 1; }},
      {"baudRate", [](auto& s) { s.baudRate = 1200; }},
      {"dataBits", [](auto& s) { s.dataBits = 7; }},
      {"flowControl", [](auto& s) { s.flowControl = 0; }},
      {"parity", [](auto& s) { s.parity = 2; }},
      {"stopBits", [](auto& s) { s.stopBits = 2; }},
      {"portOpenCondition", [](auto& s) { s.portOpenCondition = true; }},
      {"maxConnections", [](auto& s) { s.maxConnections = 1; }},
      {"localPort", [](auto& s) { s.localPort = 1; }},
      {"readAccess", [](auto& s) { s.readAccess = 0; }},
      {"writeAccess", [](auto& s) { s.writeAccess = 0; }},
      {"hasLocalPort", [](auto& s) { s.hasLocalPort = true; }},
      {"isRaw", [](auto& s) { s.isRaw = false; }},
      {"telnetDynamic", [](auto& s) { s.telnetDynamic = false; }},
      {"telnetPaired", [](auto& s) { s.telnetPaired = false; }},
      {"portBuffer", [](auto& s) { s.portBuffer = true; }},
      {"portBufferMax", [](auto& s) { s.portBufferMax = 1; }},
      {"sendModes param", [](auto& s) { s.sendModes[1].param = 10; }},
      {"sendModes mode", [](auto& s) { s.sendModes[0].mode = 2; }},
      {"sendModes length", [](auto& s) { s.sendModes.pop_back(); }},
      {"linesDisconnected.dtr", [](auto& s) { s.linesDisconnected.dtr = true; }},
      {"linesDisconnected.rts", [](auto& s) { s.linesDisconnected.rts = true; }},
      {"linesDisconnected.dcd", [](auto& s) { s.linesDisconnected.dcd = true; }},
      {"linesConnected.dtr", [](auto& s) { s.linesConnected.dtr = false; }},
      {"linesConnected.rts", [](auto& s) { s.linesConnected.rts = false; }},
      {"linesConnected.dcd", [](auto& s) { s.linesConnected.dcd = false; }},
      {"telnetLines.dtr", [](auto& s) { s.telnetLines.dtr = false; }},
      {"telnetLines.rts", [](auto& s) { s.telnetLines.rts = false; }},
      {"telnetLines.dcd", [](auto& s) { s.telnetLines.dcd = false; }},
      {"useProxy", [](auto& s) { s.useProxy = true; }},
      {"proxyType", [](auto& s) { s.proxyType = EProxyType::Http; }},
      {"proxyHost", [](auto& s) { s.proxyHost = "h"; }},
      {"proxyPort", [](auto& s) { s.proxyPort = 8080; }},
      {"proxyDns", [](auto& s) { s.proxyDns = true; }},
      {"proxyAuth", [](auto& s) { s.proxyAuth = true; }},
      {"proxyUser", [](auto& s) { s.proxyUser = "u"; }},
      {"proxyPassword", [](auto& s) { s.proxyPassword = "p"; }},
      {"encrypt", [](auto& s) { s.encrypt = true; }},
      {"authenticate", [](auto& s) { s.authenticate = true; }},
      {"authPassword", [](auto& s) { s.authPassword = "p"; }},
      {"cryptDll case", [](auto& s) { s.cryptDll = "VEIL.dll"; }},
      {"authDll", [](auto& s) { s.authDll = "other.dll"; }},
      {"keepAlive", [](auto& s) { s.keepAlive = true; }},
      {"keepAliveTime", [](auto& s) { s.keepAliveTime = 1; }},
      {"keepAliveInterval", [](auto& s) { s.keepAliveInterval = 1; }},
      {"inactivityBreak", [](auto& s) { s.inactivityBreak = true; }},
      {"inactivityTimeout", [](auto& s) { s.inactivityTimeout = 1; }},
      {"hosts order", [](auto& s) { std::swap(s.hosts[0], s.hosts[1]); }},
      {"hosts name case", [](auto& s) { s.hosts[0].name = "ALPHA"; }},
      {"hosts port", [](auto& s) { s.hosts[1].port = 3; }},
      {"hosts length", [](auto& s) { s.hosts.push_back({"gamma", 3}); }},
  };
  const CConnectionSettings base = Populated();
  // Two separately built records compare equal, so equality depends on the values only.
  EXPECT_TRUE(base == Populated());
  EXPECT_TRUE(CConnectionSettings() == CConnectionSettings());
  for (const auto& row : rows) {
    CConnectionSettings changed = base;
    row.change(changed);
    // Both operand orders are checked, so a comparison that looks at a field from one side only is
    // caught.
    EXPECT_FALSE(changed == base) << row.field;
    EXPECT_FALSE(base == changed) << row.field;
    CConnectionSettings copy = changed;  // copies are deep and complete
    // The copy must equal its source, so copying keeps every field, list elements included.
    EXPECT_TRUE(copy == changed) << row.field;
  }
}

TEST(ConnectionSettings, FormatComSettings) {
  struct Row {
    int32_t baud, parity, dataBits, stopBits, flow;
    const char* text;
  };
  // Parity 0 to 4 writes N, O, E, M, S; stop bits 0, 1, 2 write 1, 1.5, 2; flow 0 writes X, 1
  // writes P, and 2 or any other value writes no fifth piece. For example 115200, 2, 7, 2, 1 gives
  // 115200,E,7,2,P.
  const Row rows[] = {
      {9600, 0, 8, 0, 2, "9600,N,8,1"},
      {115200, 2, 7, 2, 1, "115200,E,7,2,P"},
      {300, 1, 5, 1, 0, "300,O,5,1.5,X"},
      {1200, 3, 6, 0, 2, "1200,M,6,1"},
      {1200, 4, 8, 0, 2, "1200,S,8,1"},
      {1200, 5, 8, 3, 2, "1200,,8,"},   // out of range: the piece is empty, the commas stay
      {1200, -1, 8, -1, 7, "1200,,8,"},
  };
  for (const Row& r : rows) {
    CConnectionSettings s;
    s.baudRate = r.baud;
    s.parity = r.parity;
    s.dataBits = r.dataBits;
    s.stopBits = r.stopBits;
    s.flowControl = r.flow;
    EXPECT_EQ(s.FormatComSettings(), r.text);
  }
}

// A present but empty piece takes its default (9600, N, 8, 1), and a missing piece keeps its
// field. Flow control becomes 2 unless the fifth piece is X or P, even for empty text. Numbers use
// the leading digits after blanks and a sign, clamped to the 32-bit range. A stop-bits piece of
// 1.5 gives 1, and unknown letters or stop values give 0.
TEST(ConnectionSettings, ParseComSettings) {
  struct Row {
    const char* text;
    int32_t baud, parity, dataBits, stopBits, flow;
  };
  // Each row starts from a record holding 1, 3, 1, 1, 0 so that untouched fields show.
  const Row rows[] = {
      {"19200,O,7,1.5", 19200, 1, 7, 1, 2},
      {"19200,o,7,1.5,X", 19200, 1, 7, 1, 0},  // letters in either case
      {"19200,o,7,2", 19200, 1, 7, 2, 2},
      {"9600, E, 7, 1", 9600, 2, 7, 0, 2},      // blanks around the pieces
      {"9600,,8,1", 9600, 0, 8, 0, 2},          // an empty piece is its default
      {"4800,E,7,", 4800, 2, 7, 0, 2},
      {"9600,N,,1", 9600, 0, 8, 0, 2},
      {",E", 9600, 2, 1, 1, 2},
      {"115200,E,7,2,P", 115200, 2, 7, 2, 1},
      {"115200,E,7,2,p", 115200, 2, 7, 2, 1},
      {"115200,N,8,1,x", 115200, 0, 8, 0, 0},
      {"", 1, 3, 1, 1, 2},                      // empty text: only the flow control changes
      {"4800", 4800, 3, 1, 1, 2},               // missing pieces keep their fields
      {"4800,S", 4800, 4, 1, 1, 2},
      {"abc,Q,x,3", 0, 0, 0, 0, 2},             // no digits give 0; unknown letters give 0
      {"9600,N,8,1,X,P,extra", 9600, 0, 8, 0, 0},  // pieces after the fifth are ignored
      {"9600,N,8,1,,X", 9600, 0, 8, 0, 2},  // an empty fifth piece: no flow control
      {"9600x,N,8,1", 9600, 0, 8, 0, 2},        // leading digits
      {" 9600,N,8,1", 9600, 0, 8, 0, 2},
      {",,,,", 9600, 0, 8, 0, 2},
      {"99999999999,N,8,1", 2147483647, 0, 8, 0, 2},  // clamped, not wrapped
      {"-99999999999,N,-8,1", -2147483647 - 1, 0, -8, 0, 2},
      {"\t+300,N, 7,1", 300, 0, 7, 0, 2},  // blanks and a sign before the digits
  };
  // The starting values 1, 3, 1, 1, 0 differ from the defaults and from most parsed values, so a
  // field the parser skipped shows.
  for (const Row& r : rows) {
    CConnectionSettings s;
    s.baudRate = 1;
    s.parity = 3;
    s.dataBits = 1;
    s.stopBits = 1;
    s.flowControl = 0;
    s.ParseComSettings(r.text);
    EXPECT_EQ(s.baudRate, r.baud) << r.text;
    EXPECT_EQ(s.parity, r.parity) << r.text;
    EXPECT_EQ(s.dataBits, r.dataBits) << r.text;
    EXPECT_EQ(s.stopBits, r.stopBits) << r.text;
    EXPECT_EQ(s.flowControl, r.flow) << r.text;
  }
}

// Covers 45 combinations of parity 0 to 4, stop bits 0 to 2 and flow 0 to 2; data bits cycle
// through 5 to 8, and the baud rate follows the parity.
TEST(ConnectionSettings, FormatThenParseGivesBackTheValues) {
  for (int32_t parity = 0; parity <= 4; ++parity) {
    for (int32_t stopBits = 0; stopBits <= 2; ++stopBits) {
      for (int32_t flow = 0; flow <= 2; ++flow) {
        CConnectionSettings s;
        s.baudRate = 57600 + parity;
        s.dataBits = 5 + (parity + stopBits + flow) % 4;
        s.parity = parity;
        s.stopBits = stopBits;
        s.flowControl = flow;
        CConnectionSettings back;
        // Parsing the formatted text into a default record must rebuild every field, flow control
        // included.
        back.ParseComSettings(s.FormatComSettings());
        EXPECT_EQ(back, s) << s.FormatComSettings();
        // What the editors and a backup write from such a record, the service takes.
        EXPECT_EQ(ComSettingsRefusal(s.FormatComSettings()), "") << s.FormatComSettings();
      }
    }
  }
}

TEST(ConnectionSettings, ComSettingsRefusalNamesTheTextAndWhatIsWrong) {
  // A refusal is this prefix, then the offending text in quotes, then what is wrong with one
  // piece; an empty result means the text is accepted.
  const std::string refused = "Error: incorrect COM port parameters: <settings> ";
  // Stricter than ParseComSettings: a sign before the baud rate, a baud rate of 0 or above
  // 2147483647, data bits outside 5 to 8, an unknown parity letter or stop value, and a non-empty
  // piece after the fifth are all refused. A leading zero such as 08 is accepted. A control
  // character is shown escaped, and text longer than 64 characters is cut to 64 followed by three
  // dots.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},  // nothing changes: the defaults
      {"9600", ""},
      {"115200,E,7", ""},
      {"300,S,5,1.5,X", ""},
      {"2147483647,N,8,2,P", ""},
      // What the writer leaves for a value out of range, letters in either case, blanks around
      // pieces, empty pieces after the fifth: each has a plain meaning.
      {"9600,N,8,1,", ""},
      {"9600,,8,1", ""},
      {"4800,E,7,", ""},
      {" 9600,N,8,1", ""},
      {"9600,n,8,1", ""},
      {"19200,o,7,2", ""},
      {"9600, E, 7, 1", ""},
      {"115200,N,8,1,x", ""},
      {"9600,N,08,1", ""},
      {"9600,N,8,1,X,,", ""},
      {"9600,N,9,1", refused + "\"9600,N,9,1\": data bits \"9\" are none of 5, 6, 7, 8"},
      {"abc", refused + "\"abc\": baud rate \"abc\" is not a whole number"},
      {"0,N,8,1", refused + "\"0,N,8,1\": baud rate \"0\" is below 1"},
      {"9600,N,8,1,X,1", refused + "\"9600,N,8,1,X,1\": more than five pieces (baud,parity,data,stop,flow): "
                                   "\"1\" means nothing"},
      {"9600,Q,8,1", refused + "\"9600,Q,8,1\": parity \"Q\" is none of N, O, E, M, S"},
      {"+9600", refused + "\"+9600\": baud rate \"+9600\" is not a whole number"},
      {"2147483648", refused + "\"2147483648\": baud rate \"2147483648\" is above 2147483647"},
      {"9600,N,4", refused + "\"9600,N,4\": data bits \"4\" are none of 5, 6, 7, 8"},
      {"9600,N,8,1\n", refused + "\"9600,N,8,1\\x0A\": stop bits \"1\\x0A\" are none of 1, 1.5, 2"},
      {std::string(100, '7'), refused + "\"" + std::string(64, '7') + "...\": baud rate \"" +
                                  std::string(64, '7') + "...\" is above 2147483647"},
  };
  for (const auto& [text, refusal] : rows) {
    EXPECT_EQ(ComSettingsRefusal(text), refusal) << text;
  }
}

TEST(ConnectionSettings, EnumerationWords) {
  // Words are written in upper case; an enum value outside the known ones gives an empty word.
  EXPECT_EQ(ConnectionTypeWord(EConnectionType::Server), "SERVER");
  EXPECT_EQ(ConnectionTypeWord(EConnectionType::Client), "CLIENT");
  EXPECT_EQ(ConnectionTypeWord(EConnectionType::Udp), "UDP");
  EXPECT_EQ(ConnectionTypeWord(static_cast<EConnectionType>(3)), "");
  // Reading ignores case but needs the whole word, so SERVERS, an empty word and https match
  // nothing.
  EXPECT_EQ(ConnectionTypeFromWord("udp"), EConnectionType::Udp);
  EXPECT_EQ(ConnectionTypeFromWord("Client"), EConnectionType::Client);
  EXPECT_EQ(ConnectionTypeFromWord("SERVERS"), std::nullopt);
  EXPECT_EQ(ConnectionTypeFromWord(""), std::nullopt);

  EXPECT_EQ(ProxyTypeWord(EProxyType::None), "NONE");
  EXPECT_EQ(ProxyTypeWord(EProxyType::Socks4), "SOCKS4");
  EXPECT_EQ(ProxyTypeWord(EProxyType::Socks5), "SOCKS5");
  EXPECT_EQ(ProxyTypeWord(EProxyType::Http), "HTTP");
  EXPECT_EQ(ProxyTypeWord(static_cast<EProxyType>(-1)), "");
  EXPECT_EQ(ProxyTypeFromWord("socks5"), EProxyType::Socks5);
  EXPECT_EQ(ProxyTypeFromWord("https"), std::nullopt);
}

TEST(PasswordScramble, RoundTrip) {
  // Passwords include an empty one, non-ASCII letters and an embedded NUL byte, so the round trip
  // is checked byte by byte.
  const std::string passwords[] = {"", "a", "secret", "pässwörd", "пароль", "密码🔑", std::string("a\0b", 3)};
  for (const std::string& p : passwords) {
    const std::string stored = ScramblePassword(p);
    // Each byte becomes two lower-case hex digits.
    EXPECT_EQ(stored.size(), p.size() * 2);
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos) << stored;
    EXPECT_EQ(UnscramblePassword(stored), p);
  }
  // The stored form is fixed: stored connections and peers rely on it.
  EXPECT_EQ(ScramblePassword("ab"), "3b38");
  // Upper-case digits are read as well.
  std::string upper = ScramblePassword("pässwörd");
  // Upper-casing the stored form changes only the hex letters a to f.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(UnscramblePassword(upper), "pässwörd");
}

TEST(PasswordScramble, MalformedStoredForms) {
  const std::string stored = ScramblePassword("ab");
  // An odd-length stored form, including a single digit, gives an empty password.
  EXPECT_EQ(UnscramblePassword(stored.substr(0, 3)), "");  // odd length
  EXPECT_EQ(UnscramblePassword("0"), "");
  // A pair that is not hex reads as 0, i.e. decodes to the mask byte itself: the same as the
  // scramble of that byte's pair "00".
  const std::string zero = UnscramblePassword("00");
  EXPECT_EQ(UnscramblePassword("zz"), zero);
  // A non-hex second pair decodes like 00 in that position, while the first pair still decodes
  // normally.
  EXPECT_EQ(UnscramblePassword(stored.substr(0, 2) + "g1"), UnscramblePassword(stored.substr(0, 2) + "00"));
  // Bytes that are not UTF-8 come back as U+FFFD, never as malformed text.
  const std::string bad = ScramblePassword(std::string("\xff\xc3", 2));
  // Each of the two bytes comes back as its own replacement character.
  EXPECT_EQ(UnscramblePassword(bad), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
