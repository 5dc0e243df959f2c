// PortApplication: a local application on a virtual port: opens the port's link in raw mode and
// writes and reads bytes within bounded waits.
#pragma once

#include <string>

namespace PvxTest {

// Opens `path` (the port's link in the virtual-port folder) read-write, raw, 8 data bits; closes
// it when destroyed. Ok() is false when the open failed.
class PortApplication {
 public:
  explicit PortApplication(const std::string& path);
  ~PortApplication();
  PortApplication(const PortApplication&) = delete;
  PortApplication& operator=(const PortApplication&) = delete;

  bool Ok() const { return fd_ >= 0; }
  bool Write(const std::string& bytes) const;
  // Reads until `count` bytes came or timeoutMs passed without any byte.
  std::string Read(size_t count, int timeoutMs = 10000) const;
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace PvxTest
