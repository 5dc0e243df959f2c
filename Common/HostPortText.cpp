// HostPortText: IPv6 hosts in brackets before their port.
#include "Common/HostPortText.h"

std::string LogHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos || host.starts_with('[')) return std::string(host);
  return "[" + std::string(host) + "]";
}

std::string LogHostPort(std::string_view host, int port) {
  return LogHost(host) + ":" + std::to_string(port);
}
