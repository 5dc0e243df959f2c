// HostPortText: an IPv6 host is bracketed before its port, so host and port read apart.
#include <gtest/gtest.h>

#include "Common/HostPortText.h"

TEST(HostPortText, Ipv6HostsInBracketsOthersAsGiven) {
  const struct {
    const char* host;
    int port;
    const char* text;
  } cases[] = {
      {"::1", 38611, "[::1]:38611"},
      {"fe80::1%eth0", 7, "[fe80::1%eth0]:7"},
      {"[::1]", 5000, "[::1]:5000"},
      {"127.0.0.1", 5000, "127.0.0.1:5000"},
      {"host.example", 23, "host.example:23"},
      {"", 0, ":0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogHostPort(c.host, c.port), c.text) << c.host;
  }
}
