// ProxySettings: how a socket reaches its remote hosts (directly or through which proxy), and the
// waits of an outgoing connect.
#pragma once

#include <cstdint>
#include <string>

#include "connections/ConnectionSettings.h"

// A plain value. user and password are empty without authentication; the password is a secret
// and is never written to a log.
struct ProxySettings {
  EProxyType kind = EProxyType::None;
  std::string host;
  uint16_t port = 0;
  bool dns = false;  // the proxy resolves the target's name
  std::string user;
  std::string password;

  bool operator==(const ProxySettings&) const = default;
};

// The proxy settings of a connection's record: none with useProxy off; user and password only
// with proxyAuth.
ProxySettings ProxySettingsFromRecord(const CConnectionSettings& record);

// How long each step of an outgoing connect may take, in ms. Tests shorten them.
struct ConnectWaits {
  int connectMs = 30000;      // each TCP connect, per resolved address
  int methodReplyMs = 10000;  // SOCKS5 method and authentication replies
  int replyMs = 30000;        // the reply to a SOCKS4, SOCKS5 or HTTP CONNECT request

  bool operator==(const ConnectWaits&) const = default;
};
