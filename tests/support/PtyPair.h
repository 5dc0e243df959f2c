// PtyPair: a pseudo-terminal whose slave stands in for a real serial port under a test's port
// folder.
#pragma once

#include <string>
#include <vector>

namespace PvxTest {

// The test holds the master side; the slave is reached as a real port through a symlink in the
// port folder. The slave descriptor made by openpty is closed at once, so the port opens it alone.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slave_; }
  // Points <dir>/<name> at the slave (replacing an older link).
  bool Link(const std::string& dir, const std::string& name) const;
  bool Write(const std::string& bytes) const;
  // Reads until `count` bytes came or timeoutMs passed without any byte.
  std::string Read(size_t count, int timeoutMs = 5000) const;
  // The slave's settings as `stty -a` prints them (stty reads them through the master, which
  // works while the port holds the slave exclusively); empty when stty fails.
  std::string Stty() const;
  // Hangs the line up as an unplugged device would: its links go first (those still pointing at
  // the slave). The kernel gives the slave's number to the next pty made anywhere on the system,
  // which a port still opening the old link would otherwise reach.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slave_;
  mutable std::vector<std::string> links_;  // made by Link
};

}  // namespace PvxTest
