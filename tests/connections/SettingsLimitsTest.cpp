// One-line texts and the host limit, as a control message or a mirror request delivers them.
#include "connections/SettingsLimits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "connections/ConnectionElement.h"

namespace {

using Common::CCommandBuilder;
using Common::CCommandParser;

struct SField {
  const char* what;
  std::function<void(CConnectionSettings&, const std::string&)> set;
};

const SField kFields[] = {
    {"connection name", [](auto& s, const auto& t) { s.name = "a" + t + "b"; }},
    {"COM port name", [](auto& s, const auto& t) { s.comPort = "COM" + t + "1"; }},
    {"remote host name", [](auto& s, const auto& t) { s.hosts = {{"ok", 1}, {"h" + t + "x", 2}}; }},
    {"proxy host", [](auto& s, const auto& t) { s.useProxy = true, s.proxyType = EProxyType::Socks5, s.proxyHost = "p" + t; }},
    {"proxy user", [](auto& s, const auto& t) {
       s.useProxy = true, s.proxyType = EProxyType::Socks5, s.proxyHost = "p", s.proxyAuth = true, s.proxyUser = t + "u";
     }},
    {"proxy password", [](auto& s, const auto& t) {
       s.useProxy = true, s.proxyType = EProxyType::Socks5, s.proxyHost = "p", s.proxyAuth = true, s.proxyUser = "u",
       s.proxyPassword = "pw" + t;
     }},
    {"authentication password", [](auto& s, const auto& t) { s.authenticate = true, s.authPassword = "pw" + t; }},
};

const struct {
  const char* what;
  std::string text;
} kBreaks[] = {
    {"LF", "\n"},          {"CR", "\r"},           {"CR LF", "\r\n"},       {"TAB", "\t"},
    {"NEL", "\xC2\x85"},   {"U+2028", "\xE2\x80\xA8"}, {"U+2029", "\xE2\x80\xA9"},
};

CConnectionSettings Base() {
  CConnectionSettings s;
  s.name = "n";
  s.comPort = "COM1";
  s.hosts = {{"h", 5001}};
  return s;
}

// The settings as the service reads them from an ADD request and from a MIRROR request.
std::pair<GUIConnections::SConnectionRead, GUIConnections::SConnectionRead> ReadBack(const CConnectionSettings& s) {
  auto add = CCommandBuilder::Create("ADD");
  auto mirror = CCommandBuilder::Create("MIRROR");
  EXPECT_TRUE(GUIConnections::AddConnection(*add, EConnectionType::Client, s));
  EXPECT_TRUE(GUIConnections::AddConnection(*mirror, EConnectionType::Client, s));
  const auto addParser = CCommandParser::Parse(add->GetText());
  const auto mirrorParser = CCommandParser::Parse(mirror->GetText());
  EXPECT_TRUE(addParser && mirrorParser);
  if (!addParser || !mirrorParser) return {};
  CConnectionSettings a, m;
  return {GUIConnections::ReadConnection(addParser->GetCurrentNode().child("connection"), a),
          GUIConnections::ReadMirrorConnection(*mirrorParser, m)};
}

TEST(SettingsLimits, EveryOneLineTextRefusesEveryLineBreak) {
  for (const SField& field : kFields) {
    for (const auto& line : kBreaks) {
      CConnectionSettings s = Base();
      field.set(s, line.text);
      const auto [added, mirrored] = ReadBack(s);
      const std::string expected =
          std::string("The ") + field.what + " must not contain line breaks or other control characters";
      EXPECT_FALSE(added) << field.what << " / " << line.what;
      EXPECT_EQ(added.error, expected) << field.what << " / " << line.what;
      if (std::string_view(field.what) != "connection name") {  // a mirror request's name is not read
        EXPECT_FALSE(mirrored) << field.what << " / " << line.what;
        EXPECT_EQ(mirrored.error, expected) << field.what << " / " << line.what;
      }
    }
    // The same field with ordinary text beyond ASCII passes.
    CConnectionSettings s = Base();
    field.set(s, "K\xC3\xBC" "che \xE2\x82\xAC");
    const auto [added, mirrored] = ReadBack(s);
    EXPECT_TRUE(added) << field.what << ": " << added.error;
    EXPECT_TRUE(mirrored) << field.what << ": " << mirrored.error;
  }
}

TEST(SettingsLimits, HostsUpToTheLimitPassOneMoreIsRefused) {
  using GUIConnections::kMaxHosts;
  for (const size_t count : {kMaxHosts, kMaxHosts + 1, size_t{1000}}) {
    CConnectionSettings s = Base();
    s.hosts.assign(count, {"10.0.0.1", 5001});
    const auto [added, mirrored] = ReadBack(s);
    const bool pass = count <= kMaxHosts;
    EXPECT_EQ(bool(added), pass) << count;
    EXPECT_EQ(bool(mirrored), pass) << count;
    if (!pass) {
      EXPECT_EQ(added.error, "A connection may list at most 100 remote hosts") << count;
      EXPECT_EQ(mirrored.error, added.error) << count;
    }
  }
}

}  // namespace
