// VirtualPty: a virtual serial port made of a pseudo-terminal: the slave is the port that
// applications open through the link <vport>/NAME, the master is the service's end of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/OpenWatcher.h"
#include "platform/Result.h"
#include "platform/SerialDevice.h"
#include "platform/SerialTypes.h"
#include "platform/WakeEvent.h"

namespace Platform {

// The application's settings as the engine keeps them.
struct VirtualSettings {
  uint32_t baud = 9600;
  SerialLineControl lineControl;
  SerialHandFlow handFlow;
  bool operator==(const VirtualSettings&) const = default;
};

// One created port. The master is in packet mode and the slave's modes carry EXTPROC, so every
// settings change an application makes wakes the master with a status byte. The device reads that
// byte in turn with the data (the kernel hands it over ahead of what the master has not read yet,
// so a change counts after the bytes read before it); each change it finds is kept with the values
// it set, in order, until the port tells it (TakeChange), so none is lost or laid over another,
// and Settings() gives the values told so far. The slave was opened
// and closed once at creation, so "an application holds the port" is exactly "the master shows no
// hang-up". The process's one OpenWatcher wakes the device when anyone opens or closes the slave,
// so a port costs two descriptors (the master and its notice event) and no inotify instance.
//
// Shared (std::shared_ptr) by the process's table of ports and by the device of the port object
// that uses it; it outlives port objects that detach from it. Thread-safe: mutex_ guards the
// recorded settings and the application's name; the descriptors never change.
class VirtualPty : public std::enable_shared_from_this<VirtualPty> {
 public:
  struct Created {
    std::shared_ptr<VirtualPty> pty;  // set on success
    Result result;
  };
  // Makes the pty (raw 9600 8N1) and, last, the link <dir>/<name> to its slave, so nobody opens a
  // half-made port. Fails with EINVAL for an invalid name and EEXIST when <dir>/<name> exists
  // (nothing there is replaced), and with the system's reason when the pty, its notice event or
  // its watch cannot be made. The slave is made 0660 for the group "dialout" when it exists.
  // `watcher` tells the port of opens and closes (the process's one by default).
  static Created Create(const std::string& dir, const std::string& name,
                        std::shared_ptr<OpenWatcher> watcher = OpenWatcher::Shared());
  // Removes the link when it still points at this slave, then closes the master: an application
  // still holding the port reads end of file.
  ~VirtualPty();
  VirtualPty(const VirtualPty&) = delete;
  VirtualPty& operator=(const VirtualPty&) = delete;

  const std::string& SlavePath() const { return slave_; }
  const std::string& LinkPath() const { return link_; }

  // A device over the master for one open of the port object; it holds this pty. Its first wait
  // reports an application that already holds the port as an open.
  std::unique_ptr<SerialDevice> MakeDevice();

  // Whether an application holds the slave open now.
  bool IsHeld() const;
  // The application's settings as told: those of the last change taken (TakeChange), or set by us.
  VirtualSettings Settings() const;
  // The name of the process that held the port when its open was seen; empty when none holds it.
  std::string ApplicationName() const;
  // Whether an application held the port at the device's last look (what its events said).
  bool ApplicationHeld() const;

  // Removes links in `dir` that point into /dev/pts (left by an earlier run) unless their names
  // are in `keep`; other entries are never touched. Creates `dir` (0755) when it is missing.
  static Result PrepareFolder(const std::string& dir, const std::set<std::string>& keep);

 private:
  friend class VirtualPtyDevice;
  VirtualPty() = default;
  // Reads the slave's modes through the master; false when that fails.
  bool ReadSettings(VirtualSettings& out) const;
  // Records the settings read now; with `report`, a change from the last ones read is kept for
  // TakeChange, with its kSerialEv*Set bits (without it, the change was our own: the values told
  // become the ones in force, and the changes still kept tell them too).
  void RecordSettings(bool report);
  // A change kept and not reported by a Read yet: one at a time.
  bool HasUnmarked() const;
  bool TakeUnmarked();
  uint32_t TakeChange();
  // Records (or forgets) the name of the application holding the slave.
  void SetApplication(bool held);
  // Drops what we wrote that no application has read, so the next one starts clean.
  void FlushToApplication() const;

  int master_ = -1;
  std::shared_ptr<OpenWatcher> watcher_;
  uint64_t watch_ = 0;  // the watch on the slave, when made
  WakeEvent notice_;    // signalled by the watcher after an open or close of the slave
  std::string slave_;
  std::string link_;

  mutable std::mutex mutex_;
  // A change of the application's, as the device found it.
  struct Change {
    uint32_t bits = 0;  // kSerialEv*Set
    VirtualSettings settings;
  };
  VirtualSettings settings_;  // guarded by mutex_: as told
  VirtualSettings seen_;      // guarded by mutex_: as last read
  std::deque<Change> changes_;  // guarded by mutex_: found, not told yet, oldest first
  size_t unmarked_ = 0;  // guarded by mutex_: the newest of changes_ no Read has reported yet
  std::string application_;   // guarded by mutex_
  bool held_ = false;         // guarded by mutex_
};

}  // namespace Platform
