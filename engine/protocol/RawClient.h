// CRawClient: the protocol of a raw client connection: one outgoing TCP socket per configured host,
// connected directly or through the proxy and reconnected, and the bytes moved between them and
// the serial port by the access modes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/protocol/BaseProtocol.h"
#include "engine/proxy/ProxySettings.h"
#include "engine/net/StopEvent.h"
#include "engine/net/USocketProtocol.h"

// Read access modes (network to port): 0 drop all, 1 only the first host's socket, 2 only the
// last host's, 3 the first sender until it disconnects, other values all. Write access modes (port
// to network): 0 nothing, 1 the first host, 2 the last host, 3 the current socket (the one that
// last passed the read filter; none: dropped), 4 every host in list order, others nothing. Bytes a
// host cannot take (it is down, or the send fails or times out) go into that host socket's cache
// (its limit is the port buffer size, 0 keeps nothing) and are sent first when it connects, if the
// write mode targets it then (4, or 1 and the first host, or 2 and the last host). This holds in
// every write mode, 4 included: a host that is down gets the blocks it missed, as far as its cache
// holds them, when it comes up, and before any newer block: the socket holds what is sent to a new
// connection behind its cache until OnSocketConnected hands the cache over
// (CUSocketProtocol::HoldUntilHandOver).
//
// Connecting: every host socket has a series of its own (CThreadConnectContext with its own stop
// event): at most one series, and so one attempt, per socket at a time. A lost host starts only its
// own series again, after the reconnect wait, so a host that comes and goes never delays another
// host's retries. StartNetwork, a changed proxy and an application opening the virtual port (with
// the port-open condition) start every host's series anew and connect at once. A series whose
// thread cannot be made (the thread limit) is reported (kConnectNotStarted); the host's next loss,
// the port's next open or a settings change starts it again. A connection whose reader thread
// cannot be made is reported (kErrorOnRecv) and turned away as a lost host, so it is connected
// again after the reconnect wait: no host stays connected with nothing reading it.
//
// A failed connect (a refused or unreachable host, a proxy's refusal) shows in the host's status
// entry (WriteStatistics: the code, the reason with the proxy's answer and its time, until the host
// connects) and in one log line per host (kCannotConnect) until it connects, whose
// "Established connection" line tells the recovery; every retry in between is silent.
//
// Ownership: the host sockets are made here and hold this protocol only through their owner link;
// Stop and the destructor detach them (no callback afterwards) and close them. The connection
// always stops the protocol before it goes.
//
// clientMutex_ (recursive) guards the host list, the current socket, the access modes and the
// reconnect settings. Sockets are closed, connected and sent to outside it on counted references,
// since their threads call back in and take it. Lock order: portUseMutex_ (see there), transfer
// lock, clientMutex_, then the base's locks.
//
// The last host's leave ends the session (as a server's last client does): its bytes for the
// port drain as a tty's close drains them and never reach the device in a later session
// (CComPort::EndSession); with the port-open condition on a real port they drain before the port
// closes (CBaseProtocol::CloseAfterLastPeer).
//
// A subclass (the Telnet client) may give its own sockets (MakeHostSocket), choose which hosts it
// keeps (HostsToUse), act when a host connects or goes (OnHostConnected, OnHostDisconnected) and
// override the data handlers; it keeps the connecting, reconnecting and proxy rules of this class.
class CRawClient : public CBaseProtocol {
 public:
  using SocketPtr = boost::intrusive_ptr<CUSocketProtocol>;
  static constexpr const char* kConnectNotStarted =
      "Error: no connection to %s:%d was tried: its connect thread could not be made";
  // A host's first failed connect since it was last connected (or since the start), and a later
  // one that fails otherwise: the host, the way (" through the proxy host:port" or nothing) and
  // the reason with the proxy's answer (ProxyHandshake::FailureText).
  static constexpr const char* kCannotConnect = "Error: cannot connect to %s%s: %s";

  // `inactivity` null: the process's inactivity queue.
  explicit CRawClient(CProtocolOwner* connection,
                      CPacketScheduler::Queues queues = CPacketScheduler::Queues::Default(),
                      CInactivityQueue* inactivity = nullptr);
  ~CRawClient() override;

  // The port-open condition, the access modes (a changed mode forgets the current socket) and the
  // send modes.
  bool ApplyPortSettings(const CConnectionSettings& settings) override;
  // Keep-alive, no-delay, reconnect flag and wait; a changed proxy disconnects every host and
  // connects them again at once; every socket gets the new values; a host not listed yet gets a
  // socket (a socket is never dropped: a changed host list makes a new connection). Switching
  // reconnect on starts connecting the hosts that are down after one reconnect wait.
  bool ApplyNetworkSettings(const CConnectionSettings& settings) override;
  // Some host socket is open.
  bool IsConnected() const override;

  // Connects every host at once (and again after each reconnect wait while it fails). True.
  bool StartNetwork() override;
  // Ends every series, detaches and closes every host socket (without reporting). True.
  bool Stop() override;
  // Each host socket's cache, under "host:port".
  std::vector<SKeptForPeer> TakeKeptForPeers() override;
  void KeepForPeers(std::vector<SKeptForPeer> kept) override;
  // Ends every series and starts none (a connection made meanwhile is not read), then the base's
  // steps.
  void StopTaking() override;
  // One `remotehost` per host socket, in list order.
  void WriteStatistics(GUIConnections::SStatusReport& report) const override;

  void OnPortOpened(CComPort& port, bool opened) override;
  bool OnSocketConnected(CUSocketProtocol& socket) override;
  void OnSocketDisconnected(CUSocketProtocol& socket) override;
  void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) override;
  // Closes the socket (reporting) and, while reconnecting is on, starts its series again.
  void OnSocketClosed(CUSocketProtocol& socket) override;
  // Records the host's failure for its status; logs it when it is the first since the host was
  // connected, or differs from the one before (so a host that keeps failing alike is logged once).
  void OnSocketConnectFailed(CUSocketProtocol& socket, int error,
                             const std::string& answer) override;

  int SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) override;
  // False while some host the write access mode sends to is connected and every connected one of
  // them has a full send queue; hosts that are down take the bytes into their caches.
  bool CanSendMore() const override;

  // connectNow true: every host that is not open starts a new series that connects at once (a
  // running series is stopped first). false: every host that is not open and has no series
  // running starts one that connects after the reconnect wait. True.
  virtual bool Connect(bool connectNow);
  // Ends every series and closes every host socket without reporting. True.
  virtual bool Disconnect();

  // The host sockets, in list order (counted copies).
  std::vector<SocketPtr> HostSockets() const;

 protected:
  // A new socket for one host (host text and port are set by the caller). The base makes a plain
  // CUSocketProtocol owned by this protocol that holds each new connection until its hand-over.
  virtual SocketPtr MakeHostSocket();
  // The hosts this protocol keeps sockets for; the base keeps them all.
  virtual std::vector<CHostEntry> HostsToUse(const CConnectionSettings& settings) const;
  // After a host connected and its reader runs, before its cache is sent.
  virtual void OnHostConnected(CUSocketProtocol& socket);
  // After a host socket was closed, before the loss is reported.
  virtual void OnHostDisconnected(CUSocketProtocol& socket);
  // Whether a newly connected host gets its cache (else the cache stays, and the connection's
  // hold just ends); the base follows the write access mode.
  virtual bool CacheGoesTo(const CUSocketProtocol& socket) const;
  // Sends on one host socket; what it cannot take goes into its cache. The send's result.
  static int SendToHost(CUSocketProtocol& socket, const uint8_t* data, size_t length);
  std::vector<SocketPtr> ReadingSockets() const override { return HostSockets(); }
  // Starts one host's series (see Connect); the caller does not hold clientMutex_.
  void ConnectHost(const SocketPtr& socket, bool connectNow);
  bool ReconnectOn() const;

 private:
  struct Host {
    SocketPtr socket;
    CStopEventPtr series;  // the host's running series; signalled when it ended
    bool retrying = false; // the series was started with reconnecting on
    bool usable = true;    // false: its security plug-ins could not be bound, it never connects
    // Its last failed connect while it is not connected (empty: none since it was connected).
    int32_t failureCode = 0;
    std::string failure;
    std::chrono::system_clock::time_point failureTime;
  };

  // Whether data from `socket` passes the read access mode; a passing socket becomes current.
  // Takes clientMutex_.
  bool PassesReadFilter(const CUSocketProtocol* socket);
  // Applies the no-delay, keep-alive, inactivity and proxy values to one socket.
  void ApplyToSocket(CUSocketProtocol& socket) const;
  // A new socket for the host with this protocol's values.
  Host MakeHost(const CHostEntry& entry);
  // Ends every series; caller does not hold clientMutex_.
  void StopSeries();
  bool AnyHostOpen() const;
  // Whether the port-open condition opens `port` (a real one) for the hosts.
  bool OpensPortForHosts(const Common::Ptr<CComPortReal>& port) const;

  CInactivityQueue* const inactivity_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> noDelay_{false};
  std::atomic<uint32_t> inactivityMs_{0};
  std::atomic<uint32_t> keepAliveTimeMs_{7000};
  std::atomic<uint32_t> keepAliveIntervalMs_{1000};
  std::atomic<int32_t> cacheLimit_{0};

  // Guards joined_. Held by a connected host while it is counted and, with the port-open
  // condition on a real port, has the port opened, and by a host's leave from its count to the
  // port's close when it was the last (after the drain of what the hosts sent,
  // CloseAfterLastPeer), so that a host that connects meanwhile opens the port again after that
  // close, never before it. Taken on the socket's thread (or the port's wait thread for a peer
  // closed there, which then waits for nothing), before every other lock of the protocol and of
  // its port; no port event takes it.
  std::mutex portUseMutex_;
  // The hosts that connected and have not left (OnSocketConnected, OnSocketDisconnected; a
  // Disconnect closes them all without their leaves); not counted.
  std::vector<const CUSocketProtocol*> joined_;
  mutable std::recursive_mutex clientMutex_;
  std::vector<Host> hosts_;              // guarded by clientMutex_; in the order of the settings
  const CUSocketProtocol* current_ = nullptr;  // guarded by clientMutex_; not counted
  int32_t readAccess_ = 0;               // guarded by clientMutex_
  int32_t writeAccess_ = 0;              // guarded by clientMutex_
  bool reconnect_ = true;                // guarded by clientMutex_
  int32_t reconnectWaitMs_ = 5000;       // guarded by clientMutex_
  ProxySettings proxy_;                  // guarded by clientMutex_
};
