// CMirrorListener: what the manager needs of the listener for mirror requests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CMirrorListener {
 public:
  // Receives a request's text and the peer's host text, on the listener's thread.
  using Callback = std::function<void(const std::string& text, const std::string& peer)>;

  virtual ~CMirrorListener() = default;
  // Starts listening on the TCP port; false when the listener's thread cannot be made.
  virtual bool Start(uint16_t port, Callback callback) = 0;
  // Closes the listening socket and returns only when the listener's thread has ended, so that no
  // callback runs afterwards. Idempotent.
  virtual void Stop() = 0;
};
