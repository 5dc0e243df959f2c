// HostName: gethostname() with a bounded, always terminated buffer.
#include "platform/HostName.h"

#include <unistd.h>

#include <array>

namespace Platform {

std::string LocalHostName() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  buffer.back() = '\0';
  return std::string(buffer.data());
}

}  // namespace Platform
