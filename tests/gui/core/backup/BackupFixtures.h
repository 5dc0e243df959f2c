// A small configuration of one connection of each kind, used by the backup tests.
#pragma once

#include "gui/core/ConfigBackup.h"

namespace PvxTest {

// Builds one server, one client and one UDP connection. The ports are parameters so that tests
// against a live service can pass free ones; the defaults must stay as they are for the golden
// backup file to match.
inline Gui::BackupList GoldenConfiguration(uint16_t serverPort = 5101, uint16_t udpPort = 5102,
                                           uint16_t clientTarget = 5103) {
  CConnectionSettings server;
  server.name = "Server COM3";
  server.comPort = "COM3";
  server.localPort = serverPort;
  server.baudRate = 115200;
  server.maxConnections = 4;
  server.isRaw = false;

  CConnectionSettings client;
  // The client's name carries characters that are special in XML, so it tests escaping in the
  // backup.
  client.name = "Client <COM4> & \"quotes\"";
  client.comPort = "COM4";
  client.isVirtual = true;
  client.hosts = {{"127.0.0.1", clientTarget}, {"::1", clientTarget}};
  client.useProxy = true;
  client.proxyType = EProxyType::Socks5;
  client.proxyHost = "127.0.0.1";
  client.proxyPort = 1080;
  client.proxyAuth = true;
  client.proxyUser = "me";
  client.proxyPassword = "s3cret";
  client.keepAlive = true;

  CConnectionSettings udp;
  // This name holds bytes outside ASCII, so it checks that such text survives encoding and
  // decoding.
  udp.name = "UDP COM5 \xC3\xA9t\xC3\xA9";
  udp.comPort = "COM5";
  udp.localPort = udpPort;
  udp.hasLocalPort = true;
  // The UDP target is the local port plus 10, which is 5112 with the defaults.
  udp.hosts = {{"127.0.0.1", static_cast<int32_t>(udpPort + 10)}};

  return {{EConnectionType::Server, server}, {EConnectionType::Client, client}, {EConnectionType::Udp, udp}};
}

}  // namespace PvxTest
