// CRawUdp: the protocol of a UDP connection: one datagram end point bound to the local port
// exchanges datagrams with the configured peers (and senders it did not know) by the access modes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Texts.h"
#include "engine/protocol/BaseProtocol.h"
#include "engine/net/USocketProtocol.h"

// The end point is bound to `localPort` when the settings have one, else to the first host's
// port, separately on IPv4 and IPv6 (so an IPv4 sender is always seen as IPv4). Each configured
// host is resolved once, when the settings are applied, to every address it has; a host that does
// not resolve is left out. A datagram's sender matches a configured peer when it equals any of
// the peer's addresses (family, address and port).
//
// Read access modes (datagrams to the port): 0 drop all; 1 only the first listed peer (any sender
// when none is listed); 2 only the last; 3 the first sender, listed or not, becomes current and
// the others are dropped; other values pass all. A passing listed sender becomes current; an
// unlisted one gets a record of its own (not listed) that becomes current. Write access modes
// (port data, sent at once, never cached): 1 the first listed peer, 2 the last, 3 the current
// peer (none: dropped), 4 every listed peer in order, others nothing. An empty datagram is
// dropped; it never closes anything. A send waits for room in the socket's send buffer, so port
// data is not lost to a sender faster than the kernel; a datagram that still cannot go is lost,
// reported once per run of losses, and a block that went to no peer is not counted as sent. A
// port block larger than a datagram can be goes as several (kMaxDatagram each), in order.
//
// peersMutex_ guards the peer list and the current peer: a settings change replaces both while
// the reader thread and the port's thread use them; sends go to counted copies outside the lock.
// Lock order: transfer lock, peersMutex_, then the base's locks.
class CRawUdp : public CBaseProtocol {
 public:
  // One peer: configured (host, port, resolved addresses) or an unlisted sender (its address).
  class CUdpClientProperty {
   public:
    using TimePoint = std::chrono::system_clock::time_point;
    // A configured peer; `addresses` empty means it did not resolve.
    CUdpClientProperty(std::string host, uint16_t port,
                       std::vector<Platform::SocketAddress> addresses);
    // An unlisted sender.
    explicit CUdpClientProperty(const Platform::SocketAddress& sender);

    bool Matches(const Platform::SocketAddress& source) const;
    // Sends one datagram on the bound socket of the right family (waiting for room in a full
    // send buffer, CUSocket::SendDatagramTo): a configured peer tries its addresses in order
    // until one send succeeds. The bytes sent, 0 on failure (logged at level 4 for an unlisted
    // peer; LastError then holds the errno).
    int SendTo(CUSocket& socket, const uint8_t* data, size_t length);
    int LastError() const { return lastError_.load(); }
    // A run of lost datagrams: Lose adds a failed datagram's bytes and tells whether it begins a
    // run; Delivered ends a run and gives the bytes it lost (0: there was none). Any thread.
    bool Lose(int64_t bytes);
    int64_t Delivered();

    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }
    bool Listed() const { return listed_; }
    int64_t Sent() const { return sent_.load(); }
    int64_t Received() const { return received_.load(); }
    void AddReceived(int64_t bytes) { received_.fetch_add(bytes); }
    TimePoint Created() const { return created_; }

   private:
    const std::string host_;
    const uint16_t port_ = 0;
    const bool listed_ = true;
    const std::vector<Platform::SocketAddress> addresses_;
    std::atomic<int64_t> sent_{0};
    std::atomic<int64_t> received_{0};
    std::atomic<int> lastError_{0};
    std::atomic<int64_t> lostRun_{-1};  // bytes lost in the current run; -1: none running
    const TimePoint created_ = std::chrono::system_clock::now();
  };
  using PeerPtr = std::shared_ptr<CUdpClientProperty>;

  static constexpr const char* kBindFailed = Texts::kCannotBind.data();
  // The largest datagram sent: what IPv4 carries (65535 less the IP and UDP headers); IPv6
  // carries 20 bytes more. A larger port block goes as several datagrams of this size at most.
  static constexpr size_t kMaxDatagram = 65507;
  static constexpr const char* kDatagramsLost = "Error: datagrams to %s are lost: %s";
  static constexpr const char* kDatagramsGoAgain =
      "Datagrams to %s go out again; %s bytes were lost";

  explicit CRawUdp(CProtocolOwner* connection,
                   CPacketScheduler::Queues queues = CPacketScheduler::Queues::Default());
  ~CRawUdp() override;

  // The access modes only: every port read is sent at once, and the port opens at the start.
  bool ApplyPortSettings(const CConnectionSettings& settings) override;
  // Datagrams carry no cipher or authentication: the plug-ins are never loaded.
  bool UsesSecurityPlugins() const override { return false; }
  // A UDP connection always shows the connected line levels.
  bool ApplyControlLines(const CConnectionSettings& settings) override;
  // The local port; the peers made afresh (resolved now) and the current peer forgotten.
  bool ApplyNetworkSettings(const CConnectionSettings& settings) override;
  bool IsConnected() const override;

  // Binds and starts reading; a failure is reported and the connection does not start.
  bool StartNetwork() override;
  // Closes the end point; when it returns its port is free for the next bind.
  bool Stop() override;
  void WriteStatistics(GUIConnections::SStatusReport& report) const override;

  void OnPortOpened(CComPort& port, bool opened) override;
  void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) override;
  bool OnSocketConnected(CUSocketProtocol&) override { return true; }
  void OnSocketDisconnected(CUSocketProtocol&) override {}
  void OnSocketClosed(CUSocketProtocol& socket) override;

  int SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) override;

  uint16_t LocalPort() const { return localPort_.load(); }
  // The listed peers (copies of the list).
  std::vector<PeerPtr> Peers() const;

 protected:
  std::vector<boost::intrusive_ptr<CUSocketProtocol>> ReadingSockets() const override;

 private:
  // Sends one port block to one peer; the first datagram of a run that cannot go (no room came
  // in time, or the system refused it) is reported with the reason, the run's end with the bytes
  // it lost: two lines per run, however long. The bytes sent.
  int SendToPeer(CUdpClientProperty& peer, const uint8_t* data, size_t length);
  // The peer a datagram from `source` reaches the port through, or null to drop it. Caller holds
  // peersMutex_.
  PeerPtr Filter(const Platform::SocketAddress& source, int64_t length);

  const boost::intrusive_ptr<CUSocketProtocol> socket_;
  std::atomic<bool> opening_{false};
  std::atomic<uint16_t> localPort_{0};

  mutable std::mutex peersMutex_;
  std::vector<PeerPtr> peers_;  // guarded by peersMutex_
  PeerPtr current_;             // guarded by peersMutex_
  int32_t readAccess_ = 4;      // guarded by peersMutex_
  int32_t writeAccess_ = 4;     // guarded by peersMutex_
};
