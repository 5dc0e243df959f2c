// CConnection: one connection outside the engine (name, settings, last status) and its XML groups.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "Common/RefCounter.h"
#include "connections/ConnectionSettings.h"
#include "connections/RemoteHostStat.h"
#include "platform/Result.h"

namespace GUIConnections {

// Change bits that ReadStatus sets; the owner reads and clears them.
enum EChange : uint32_t {
  kChangeState = 0x1,    // connection state
  kChangePort = 0x2,     // port state, name or COM settings text
  kChangeHosts = 0x8,    // remote hosts, active count, configured host count or maximum
  kChangeTraffic = 0x10, // traffic counters
};

// The base of the three kinds. The group writers write the object's own settings below a parent
// node; the group readers fill the record they are given (not the object's settings), leave a field
// alone when its element or attribute is absent (unless a rule says otherwise), and fail when a port
// is outside 0..65535. The `dll` attributes are written but never read: a message never chooses a
// plug-in library.
//
// Thread safety: name and settings are fixed at construction. The status fields and the remote-host
// list are guarded by the object's lock, so one thread may read status while others copy it.
class CConnection : public Common::CRefCounter {
 public:
  CConnection(std::string name, CConnectionSettings settings);
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;
  ~CConnection() override = default;

  virtual EConnectionType GetType() const = 0;

  // Reads a `status` element (common part, then the kind's part). Fails when a traffic counter is
  // not a number; what was read before the failure stays.
  virtual Platform::Result ReadStatus(pugi::xml_node status);

  virtual void WriteNetwork(pugi::xml_node parent) const;
  virtual void WritePort(pugi::xml_node parent, std::optional<std::string_view> portName = {},
                         std::optional<bool> isVirtual = {}) const;
  virtual void WriteProtocol(pugi::xml_node parent) const = 0;
  virtual void WriteSecurity(pugi::xml_node parent) const;
  virtual void WriteControlLines(pugi::xml_node parent) const;  // connected lines only
  virtual void WriteProxy(pugi::xml_node parent) const;

  // Each reads its group from the `connection` node.
  virtual Platform::Result ReadNetwork(pugi::xml_node node, CConnectionSettings& s) const;
  virtual Platform::Result ReadPort(pugi::xml_node node, CConnectionSettings& s) const;
  virtual Platform::Result ReadProtocol(pugi::xml_node node, CConnectionSettings& s) const;
  virtual Platform::Result ReadSecurity(pugi::xml_node node, CConnectionSettings& s) const;
  virtual Platform::Result ReadProxy(pugi::xml_node node, CConnectionSettings& s) const;
  virtual Platform::Result ReadControlLines(pugi::xml_node node, CConnectionSettings& s) const;

  // A copy of the remote-host list, taken under the lock.
  std::vector<CRemoteHostStat> GetRemoteHosts() const;

  const std::string& GetName() const { return name_; }
  const CConnectionSettings& GetSettings() const { return settings_; }

  // Status as last read (each under the lock).
  int64_t GetReceivedBytes() const;
  int64_t GetSentBytes() const;
  int32_t GetConnectionState() const;
  int32_t GetPortState() const;
  int32_t GetActiveConnections() const;
  std::string GetPortName() const;
  std::string GetAppName() const;
  std::string GetComSettingsText() const;
  uint32_t GetChangeFlags() const;
  // Clears the given change bits and returns the bits that were set among them.
  uint32_t TakeChangeFlags(uint32_t mask = 0xFFFFFFFFu);

 protected:
  // The client and server network group (the UDP kind has its own).
  void WriteTcpNetwork(pugi::xml_node parent) const;
  // The kind's part of ReadStatus, called with the lock held.
  virtual Platform::Result ReadKindStatus(pugi::xml_node status) = 0;
  // Client and UDP, at the end of their part, with the lock held: sets kChangeHosts and keeps the
  // configured host count when the active count differs from `activeBefore` or the number of hosts
  // in the settings differs from the one last seen.
  void NoteHostCounts(int32_t activeBefore);

  const std::string name_;
  const CConnectionSettings settings_;

  mutable std::mutex lock_;  // guards every member below
  int64_t receivedBytes_ = 0;
  int64_t sentBytes_ = 0;
  int32_t connectionState_ = 0;
  int32_t portState_ = 3;
  int32_t activeConnections_ = 0;
  int32_t lastMaxConnections_ = 0;
  int32_t lastHostCount_ = 0;
  std::string portName_;
  uint32_t changeFlags_ = 0;
  std::string appName_;
  std::string comSettingsText_;
  std::vector<CRemoteHostStat> remoteHosts_;
};

}  // namespace GUIConnections
