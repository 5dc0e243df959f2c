// The network port a connection takes on this machine, so that two connections never claim one.
#pragma once

#include <cstdint>
#include <optional>

#include "connections/ConnectionSettings.h"

enum class ENetProtocol { Tcp, Udp };

struct SLocalPort {
  ENetProtocol protocol = ENetProtocol::Tcp;
  uint16_t port = 0;
  bool operator==(const SLocalPort&) const = default;
};

// The port a UDP connection binds: its local port when it has one or lists no host, else its
// first host's port.
uint16_t UdpLocalPort(const CConnectionSettings& settings);

// A server's TCP listening port or a UDP connection's bound port (on every address); nullopt for a
// client, which takes no fixed port, and for port 0, which the connection itself refuses.
std::optional<SLocalPort> LocalPortOf(EConnectionType kind, const CConnectionSettings& settings);
