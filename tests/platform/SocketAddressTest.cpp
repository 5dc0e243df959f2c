/*
 * Checks that ResolveAddress turns numeric IPv4 and IPv6 hosts into addresses that keep their port
 * and their own host text, and which of them count as IPv4 broadcast.
 */
#include "platform/SocketAddress.h"

#include <gtest/gtest.h>

namespace {

// A datagram to an address ending in .255 needs SO_BROADCAST; only IPv4 has such addresses.
TEST(SocketAddress, BroadcastIsAnIpv4AddressEndingIn255) {
  struct Case {
    const char* host;
    bool broadcast;
  };
  const Case cases[] = {
      {"192.168.1.255", true}, {"10.255.255.255", true}, {"192.168.1.254", false},
      {"255.0.0.1", false},    {"::ffff", false},        {"::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto address = Platform::ResolveAddress(c.host, 5001, 2, true);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->IsIpv4Broadcast(), c.broadcast);
    EXPECT_EQ(address->Port(), 5001);
    EXPECT_EQ(address->HostText(), c.host);
  }
  // A host that is not a numeric address resolves to nothing.
  EXPECT_FALSE(Platform::ResolveAddress("not-a-number", 1, 2, true));
  // A default address is no broadcast and shows <unknown> as its host.
  EXPECT_FALSE(Platform::SocketAddress().IsIpv4Broadcast());
  EXPECT_EQ(Platform::SocketAddress().HostText(), "<unknown>");
}

}  // namespace
