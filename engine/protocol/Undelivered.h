// SUndelivered: what a running connection has taken and not delivered yet, as a stop of the
// service counts it.
#pragma once

#include <cstdint>

struct SUndelivered {
  // Bytes from the network for the port: its write queue and what its device holds for sending.
  uint64_t toPort = 0;
  // Bytes from the port for the network: read from the device and not taken by packet forming,
  // held by packet forming, and waiting in the peers' send queues.
  uint64_t toNetwork = 0;
  // Bytes the kernel took for the peers that they have not acknowledged yet: a close while
  // their own bytes wait unread would throw these away (TCP's reset).
  uint64_t unacknowledged = 0;
  // A block was on its way from the port to the network while the bytes were counted (it is in
  // neither count): count again.
  bool moving = false;

  bool Delivered() const { return toPort == 0 && toNetwork == 0 && unacknowledged == 0 && !moving; }
};
