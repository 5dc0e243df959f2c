// Keys of the older per-value layout: each setter's readings, refusals, and a converted key loaded
// at start.
#include "service/RegConverter.h"

#include <gtest/gtest.h>

#include <map>

#include "service/ConnectionStore.h"
#include "service/Manager.h"
#include "support/CapturedLog.h"
#include "support/FakeConnection.h"
#include "support/TempFolder.h"

namespace {

using Values = std::map<std::string, std::string>;

// Each test gets a temporary folder with a key store under it; Key writes old-layout values under
// Config\<name>, and Convert runs the converter on that key.
class RegConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.UseForLocations();
    store_ = std::make_shared<Platform::CKeyStore>(temp_ / "registry");
  }
  // Writes the old values into Config\<name>.
  void Key(const std::string& name, const Values& values) {
    // The key is created first, so a key with no values at all still exists for the "no old
    // values" case.
    ASSERT_TRUE(store_->CreateKey("Config\\" + name).ok());
    for (const auto& [value, text] : values) ASSERT_TRUE(store_->SetString("Config\\" + name, value, text).ok());
  }
  Platform::Result Convert(const std::string& name) {
    // The same converter_ is reused across the loop's cases; Settings() is read right after each
    // Convert.
    return converter_.Convert(name, *store_, "Config\\" + name);
  }

  PvxTest::TempFolder temp_;
  std::shared_ptr<Platform::CKeyStore> store_;
  LegacyParser::CRegConverter converter_;
};

TEST_F(RegConverterTest, SettersReadTheOldTexts) {
  using S = CConnectionSettings;
  // The stored password is scrambled; the checks expect the plain text back, which contains a
  // non-ASCII letter and a colon, the same character that separates these values' fields.
  const std::string password = LegacyParser::ScrambleLegacyPassword("pässw:rd");
  const struct Case {
    std::string what;
    Values values;
    std::function<void(const S&)> check;
  } cases[] = {
      {"proxy NONE", {{"ConnectionType", "CLIENT"}, {"ProxySettings", "NONE"}},
       [](const S& s) { EXPECT_FALSE(s.useProxy); }},
      {"proxy SOCKS5 with user",
       {{"ConnectionType", "CLIENT"}, {"ProxySettings", "SOCKS5:px:1080:1:bob:1:" + password}},
       [](const S& s) {
         EXPECT_TRUE(s.useProxy);
         EXPECT_EQ(s.proxyType, EProxyType::Socks5);
         EXPECT_EQ(s.proxyHost, "px");
         EXPECT_EQ(s.proxyPort, 1080);
         EXPECT_TRUE(s.proxyDns);
         EXPECT_EQ(s.proxyUser, "bob");
         EXPECT_TRUE(s.proxyAuth);
         EXPECT_EQ(s.proxyPassword, "pässw:rd");
       }},
      {"proxy: a bad number keeps what was read", {{"ConnectionType", "CLIENT"}, {"ProxySettings", "HTTPS:px:x:1"}},
       [](const S& s) {
         EXPECT_EQ(s.proxyType, EProxyType::Http);
         EXPECT_EQ(s.proxyHost, "px");
         // The port field "x" does not parse, so the port stays 3128 and the field after it is not
         // read (proxyDns stays false); type and host, read before the bad field, are kept.
         EXPECT_EQ(s.proxyPort, 3128);
         EXPECT_FALSE(s.proxyDns);
       }},
      {"client: two host groups",
       {{"ConnectionType", "CLIENT"}, {"NetSettings", "h1:4001:1:1:9000:2000:1|h2:4002:0:0:1:1:0"}},
       [](const S& s) {
         // Host groups are separated by '|'; the flags and times checked here match the first
         // group, not the second group's different fields.
         EXPECT_EQ(s.hosts, (std::vector<CHostEntry>{{"h1", 4001}, {"h2", 4002}}));
         EXPECT_FALSE(s.nagleDisabled);
         EXPECT_TRUE(s.keepAlive);
         EXPECT_EQ(s.keepAliveTime, 9000);
         EXPECT_EQ(s.keepAliveInterval, 2000);
         EXPECT_TRUE(s.inactivityBreak);
       }},
      {"raw client protocol", {{"ConnectionType", "CLIENT"}, {"ProtocolSetttings", "RAW:0:5000:2:1"}},
       [](const S& s) {
         EXPECT_TRUE(s.isRaw);
         EXPECT_TRUE(s.reconnect);
         EXPECT_EQ(s.reconnectTimeout, 5000);
         EXPECT_EQ(s.readAccess, 4);
         EXPECT_EQ(s.writeAccess, 1);
       }},
      {"telnet server protocol and port",
       {{"ConnectionType", "SERVER"},
        {"PortSettings", "real:ttyS0:19200,E,7,2:1"},
        {"NetSettings", "6000:0:1:3000:500:0"},
        {"ProtocolSetttings", "TELNET:1:7:0:9:1:0:1"}},
       [](const S& s) {
         EXPECT_FALSE(s.isVirtual);
         EXPECT_EQ(s.comPort, "ttyS0");
         EXPECT_EQ(s.baudRate, 19200);
         EXPECT_EQ(s.parity, 2);
         EXPECT_EQ(s.dataBits, 7);
         EXPECT_EQ(s.localPort, 6000);
         EXPECT_TRUE(s.nagleDisabled);
         EXPECT_FALSE(s.isRaw);
         EXPECT_TRUE(s.portOpenCondition);
         EXPECT_EQ(s.maxConnections, 7);
         EXPECT_FALSE(s.telnetPaired);
         EXPECT_EQ(s.telnetLines, (CControlLines{true, false, true}));
       }},
      {"udp with its own local port",
       {{"ConnectionType", "UDP"}, {"PortSettings", "Virtual:COM7:1"}, {"NetSettings", "peer:7000:7001"}},
       [](const S& s) {
         EXPECT_TRUE(s.isVirtual);
         EXPECT_TRUE(s.strictBaudrate);
         EXPECT_EQ(s.hosts, (std::vector<CHostEntry>{{"peer", 7000}}));
         EXPECT_EQ(s.localPort, 7001);
         EXPECT_TRUE(s.hasLocalPort);
       }},
      {"security and lines",
       {{"ConnectionType", "SERVER"},
        {"SecuritySettings", "veil.dll^vouch.dll^" + password},
        {"SignLines", "1:0:1:0:1:0"}},
       [](const S& s) {
         EXPECT_TRUE(s.encrypt);
         EXPECT_TRUE(s.authenticate);
         EXPECT_EQ(s.authPassword, "pässw:rd");
         EXPECT_EQ(s.linesDisconnected, (CControlLines{true, false, true}));
         EXPECT_EQ(s.linesConnected, (CControlLines{false, true, false}));
       }},
  };
  for (const auto& c : cases) {
    // Each case's key is named after its index: k0, k1 and so on.
    const std::string name = "k" + std::to_string(&c - cases);
    Key(name, c.values);
    const Platform::Result converted = Convert(name);
    ASSERT_TRUE(converted.ok()) << c.what << ": " << converted.message();
    c.check(converter_.Settings());
    // The written value reads back as the same record, named after the key.
    CConnectionStore connections(store_);
    const auto entry = connections.Read(name);
    ASSERT_EQ(entry.state, CConnectionStore::SEntry::EState::Ok) << c.what;
    CConnectionSettings expected = converter_.Settings();
    expected.name = name;
    EXPECT_EQ(entry.settings, expected) << c.what;
  }
}

TEST_F(RegConverterTest, RefusalsWriteNothingAndSayWhy) {
  const struct Case {
    std::string what;
    Values values;
    std::string reason;
  } cases[] = {
      {"no old values", {}, "it holds neither \"settings\" nor values of the older layout"},
      {"kind in lower case",
       {{"ConnectionType", "server"}},
       "its value \"ConnectionType\" could not be read"},
      {"no kind",
       {{"PortSettings", "Real:COM1"}},
       "its values of the older layout name no connection type"},
      {"net number",
       {{"ConnectionType", "SERVER"}, {"NetSettings", "50x1"}},
       "its value \"NetSettings\" could not be read"},
      {"net port out of range",
       {{"ConnectionType", "SERVER"}, {"NetSettings", "70000"}},
       "its value \"NetSettings\" could not be read"},
      {"client keep-alive time",
       {{"ConnectionType", "CLIENT"}, {"NetSettings", "h:4001:1:1:soon"}},
       "its value \"NetSettings\" could not be read"},
      {"net before kind", {{"NetSettings", "5001"}}, "its value \"NetSettings\" could not be read"},
      {"client reconnect time",
       {{"ConnectionType", "CLIENT"}, {"ProtocolSetttings", "RAW:0:soon"}},
       "its value \"ProtocolSetttings\" could not be read"},
      {"server access mode",
       {{"ConnectionType", "SERVER"}, {"ProtocolSetttings", "RAW:0:5:all"}},
       "its value \"ProtocolSetttings\" could not be read"},
  };
  // Each refusal is compared by its exact message. The "net before kind" case shows that
  // NetSettings cannot be read without a connection type, and that this is reported as a failure
  // to read NetSettings.
  for (const auto& c : cases) {
    const std::string name = "r" + std::to_string(&c - cases);
    Key(name, c.values);
    EXPECT_EQ(Convert(name).message(), c.reason) << c.what;
    // A refused key must not gain a "settings" value.
    EXPECT_FALSE(store_->GetValue("Config\\" + name, "settings")) << c.what;
  }
}

TEST_F(RegConverterTest, AnExistingSettingsValueIsNeverOverwritten) {
  Key("a", {{"ConnectionType", "SERVER"}, {"settings", "kept as it is"}});
  // The converter refuses to overwrite the existing "settings" value, and the old text stays as it
  // was.
  EXPECT_NE(Convert("a").message().find("never overwritten"), std::string::npos);
  EXPECT_EQ(store_->GetString("Config\\a", "settings"), "kept as it is");
}

TEST_F(RegConverterTest, ConvertedKeyLoadsAtStartAndKeepsItsOldValues) {
  Key("old one", {{"ConnectionType", "SERVER"}, {"PortSettings", "Real:COM3"}, {"NetSettings", "6001"}});
  Key("empty", {});
  // Keys that cannot be loaded are skipped, each with its reason, and the keys after them still
  // load.
  Key("a lower", {{"ConnectionType", "server"}});
  Key("a proto", {{"ConnectionType", "CLIENT"}, {"ProtocolSetttings", "RAW:0:soon"}});
  // This key already has a "settings" value that cannot be loaded; the converter must refuse it
  // rather than overwrite that value.
  Key("a sz", {{"settings", "<proto/>"}});
  PvxTest::CapturedLog log;
  PvxTest::CFakeFactory factory;
  SManagerConfig config;
  config.factory = factory.Factory();
  config.store = store_;
  config.controlPath = temp_ / "run/PVX_PIPE6";
  config.updateCounterPath = temp_ / "run/update-seq";
  config.loadPause = std::chrono::milliseconds(0);
  CManager manager(std::move(config));
  ASSERT_TRUE(manager.Start().ok());
  // Only "old one" converts and loads; the "a ..." keys are refused, and "empty" is skipped as
  // well.
  EXPECT_EQ(manager.ConnectionNames(), std::vector<std::string>{"old one"});
  manager.Stop();
  for (const std::string line : {
           "Could not retrieve settings for a lower connection. Could not convert: its value "
           "\"ConnectionType\" could not be read",
           "Could not retrieve settings for a proto connection. Could not convert: its value "
           "\"ProtocolSetttings\" could not be read",
           "Could not retrieve settings for a sz connection. Could not convert: it has a "
           "\"settings\" value already (of another type, or empty), which is never overwritten",
       }) {
    EXPECT_EQ(log.Count(line), 1u) << line;
  }
  // Exactly three failures are logged, one for each "a ..." key, so the "empty" key is skipped
  // without a logged reason.
  EXPECT_EQ(log.Count("Could not retrieve settings"), 3u);
  // Conversion at start adds "settings" but leaves the old per-value layout in place.
  EXPECT_EQ(store_->GetString("Config\\old one", "PortSettings"), "Real:COM3");
  CConnectionStore connections(store_);
  const auto entry = connections.Read("old one");
  ASSERT_EQ(entry.state, CConnectionStore::SEntry::EState::Ok);
  // The server's NetSettings "6001" becomes localPort and "Real:COM3" gives comPort.
  EXPECT_EQ(entry.settings.localPort, 6001);
  EXPECT_EQ(entry.settings.comPort, "COM3");
  // A key with no values gets no "settings" written at start.
  EXPECT_FALSE(store_->GetValue("Config\\empty", "settings"));
}

}  // namespace
