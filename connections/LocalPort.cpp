// The network port a connection takes on this machine.
#include "connections/LocalPort.h"

uint16_t UdpLocalPort(const CConnectionSettings& settings) {
  // With no local port of its own, a UDP connection binds its first host's port: hosts {("a",
  // 7000)} give 7000.
  if (settings.hasLocalPort || settings.hosts.empty()) return settings.localPort;
  return static_cast<uint16_t>(settings.hosts.front().port);
}

std::optional<SLocalPort> LocalPortOf(EConnectionType kind, const CConnectionSettings& settings) {
  SLocalPort taken;
  switch (kind) {
    case EConnectionType::Server:
      taken = {ENetProtocol::Tcp, settings.localPort};
      break;
    case EConnectionType::Udp:
      taken = {ENetProtocol::Udp, UdpLocalPort(settings)};
      break;
    // A client lands here, because it takes no fixed local port.
    default:
      return std::nullopt;
  }
  // Port 0 from either kind gives nullopt.
  if (taken.port == 0) return std::nullopt;
  return taken;
}
