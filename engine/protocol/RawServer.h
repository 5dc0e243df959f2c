// CRawServer: the protocol of a raw server connection: listens on one TCP port, serves up to the
// maximum number of clients and moves bytes between them and the serial port by the access modes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "Timers/BurstCounter.h"
#include "engine/protocol/BaseProtocol.h"
#include "engine/net/USocketProtocol.h"

// Read access modes (network to port): 0 drop all, 1 only the oldest client, 2 only the newest,
// 3 the first sender until it leaves, other values all. Write access modes (port to network): 0
// nothing, 1 the oldest client, 2 the newest, 3 the current client, 4 every client, others nothing.
// While no client is connected port bytes go into the listening socket's cache (its limit is the
// port buffer size) and every newly accepted client receives them first: it is listed and given
// them under the transfer lock, which every send of port data holds, so no newer block overtakes
// them and none falls between the two. A failed send to a client is kept by that client's socket
// alone (CUSocketProtocol::Send, up to the port buffer size), never again here. The last client is
// unlisted under the transfer lock too, and what it did not take (its send queue, a block sent
// while it was closing) goes to the listening socket's cache, ahead of every newer block: a block
// goes to a client or to the cache, never to neither.
// Several clients: port bytes are taken while at least one of the targets has room in its send
// queue, so a client that reads slower than the others falls behind them, and once it is further
// behind than its queue's bound its connection ends with one log line (CUSocket); a lone client
// slows the port instead.
//
// Each accepted client's socket holds a counted reference to this protocol until the socket goes,
// so the listed clients keep it alive until Stop closes them (the connection always stops it).
//
// With security plug-ins each accepted client gets its own plug-in holder, and the cipher begin and
// peer authentication run on a handshake thread of that client, bounded by the handshake
// time-out, so a silent peer never holds up the accept thread. Clients in their handshake count
// towards the maximum; Stop shuts their sockets down and waits for their threads. A client whose
// handshake or reader thread cannot be made (the thread limit) is turned away with one log line.
//
// A client whose peer has closed its side no longer counts towards the maximum, though it stays
// listed until its reader has read what it sent: a peer that closes and connects again at once
// finds its place free. The accept waits a moment (kLeaveWait) for such clients to leave, so the
// new client normally meets none of them. A peer's close may also come after its new connection
// (they are separate flows, which a loaded host or network may deliver in either order): the first
// connection of a burst that a full server would refuse waits as long for any client to leave, and
// the others of the burst are refused at once. Connections refused because the server is full are
// reported once per burst: the first with kMaximumReached, the others as one count (kMoreRejected)
// when the burst has ended, when a client is accepted again or at Stop, and each minute meanwhile.
//
// serverMutex_ (recursive) guards the client list, the current client and the two access modes.
// Sockets are closed and sent to outside it, on counted references, since their threads call back
// in and take it. Lock order: portUseMutex_ (see there), transfer lock, serverMutex_, then the
// base's locks; an accept or handshake thread takes the transfer lock only to list a new client
// and hand it the cache.
class CRawServer : public CBaseProtocol {
 public:
  static constexpr const char* kMaximumReached =
      "Maximum connection was reached. Incoming connection was rejected.";
  static constexpr const char* kMoreRejected =
      "Maximum connection was reached. %d more incoming connections were rejected.";
  // The longest an accept waits for clients whose peers have closed to leave the list.
  static constexpr std::chrono::milliseconds kLeaveWait{500};
  // The first letter is a Cyrillic capital Es (U+0421), as the system has always written it.
  static constexpr const char* kListenFailedText = "\xD0\xA1" "annot start TCP port listening. ";

  // `inactivity` null: the process's inactivity queue.
  explicit CRawServer(CProtocolOwner* connection,
                      CPacketScheduler::Queues queues = CPacketScheduler::Queues::Default(),
                      CInactivityQueue* inactivity = nullptr);
  ~CRawServer() override;

  // Takes the port-open condition, the maximum (throws CRunTimeException code 102 when it is 0 or
  // less), the access modes (a changed mode forgets the current client) and the send modes.
  bool ApplyPortSettings(const CConnectionSettings& settings) override;
  // No-delay, keep-alive, inactivity and cache limit for the listener and every client; closes
  // the newest clients beyond a lowered maximum.
  bool ApplyNetworkSettings(const CConnectionSettings& settings) override;
  bool IsConnected() const override;
  int GetClientCount() const override;

  // Listens on the port; a failure is reported and sets the connection's last-error text.
  bool StartNetwork() override;
  bool Stop() override;
  // The listening socket's cache, under the empty name.
  std::vector<SKeptForPeer> TakeKeptForPeers() override;
  void KeepForPeers(std::vector<SKeptForPeer> kept) override;
  // Stops listening (so accepts nothing) and takes no new client, then the base's steps.
  void StopTaking() override;
  void WriteStatistics(GUIConnections::SStatusReport& report) const override;

  void OnPortOpened(CComPort& port, bool opened) override;
  bool OnAccept(CUSocketProtocol& listener, Platform::SocketPtr socket,
                const Platform::SocketAddress& address) override;
  bool OnSocketConnected(CUSocketProtocol& socket) override;
  void OnSocketDisconnected(CUSocketProtocol& socket) override;
  void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) override;
  void OnSocketClosed(CUSocketProtocol& socket) override;

  int SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) override;
  // False while clients are connected and every one the write access mode sends to has a full
  // send queue; with no client (the listening socket's cache takes the bytes) or no target, true.
  bool CanSendMore() const override;

  uint16_t ListenPort() const { return port_.load(); }

 protected:
  using SocketPtr = boost::intrusive_ptr<CUSocketProtocol>;

  // A client joins a server whose real port is open only while it has clients: opens the port for
  // it when it is closed, under the port-use lock. Raw: starts the port's open thread (the
  // client's bytes wait for the open) and returns true. False turns the client away.
  virtual bool OpenPortForClient(CComPortReal& port);
  // A new client is listed, its reader not started yet (so the handler sees none of its bytes
  // before it returns); the listening socket's cache goes to it next. Runs under the transfer
  // lock, as SendCached does: no port data reaches the client in between.
  virtual void OnClientReady(CUSocketProtocol& /*client*/) {}
  // Sends what the port gave while no client was connected (raw: as it stands), before any newer
  // port data. Transfer lock held.
  virtual void SendCached(CUSocketProtocol& client, const std::vector<uint8_t>& bytes);
  // The socket of an accepted client; it holds this protocol as long as it lives. What it keeps
  // of the blocks it could not send must be the port's bytes as they stand (they go to the next
  // client when it leaves last). Raw: a plain socket.
  virtual SocketPtr MakeClientSocket(CInactivityQueue* inactivity);
  // The newest client, or null.
  SocketPtr NewestClient() const;
  // A connection turned away because the server is full (accept thread). Raw: the first of a
  // burst is reported, the others counted (see above).
  virtual void OnRefusedFull();
  CUSocketProtocol& ListeningSocket() const { return *listener_; }
  // Accepted clients still in their security handshake.
  size_t Handshaking() const;
  // A connection found the server full with no listed client known to be leaving, before it waits
  // or is turned away (accept thread, no lock held). Nothing here; a test's step.
  virtual void OnFullAtAccept() {}
  // The last client has left and the port's part of its leave is done, before the lines go to
  // their state without clients (the leaver's thread, no lock held). Nothing here; a test's step.
  virtual void OnClientsLeft() {}
  std::vector<SocketPtr> ReadingSockets() const override;

 private:
  // Takes a client that is turned away while it attaches off the list, without a report, and
  // closes the port that it alone had open when `portUse` says the caller holds the port-use
  // lock (LockPortUse).
  void ForgetClient(CUSocketProtocol& socket, const Common::Ptr<CComPortReal>& port, bool portUse);
  // Locked when the port-open condition governs `port` (a real one): see portUseMutex_.
  std::unique_lock<std::mutex> LockPortUse(const Common::Ptr<CComPortReal>& port);
  struct Client {
    SocketPtr socket;
    std::chrono::system_clock::time_point connectedAt;
  };
  // The clients as they are now, oldest first (counted copies).
  std::list<Client> Clients() const;

  // Listens and reports the outcome; false on failure.
  bool Listen();
  // Whether data from `socket` passes the read access mode; a passing client becomes current.
  // Takes serverMutex_.
  bool PassesReadFilter(CUSocketProtocol* socket);
  void ApplyToClient(CUSocketProtocol& client);
  // What a client's socket keeps of the blocks it could not send, for the next client once it
  // leaves last: the port buffer's size.
  int32_t ClientKeepLimit() const;
  // Closes clients, newest first, until at most `keep` remain; outside serverMutex_.
  void CloseNewestBeyond(size_t keep);
  bool VirtualPortWaiting() const;
  // Whether one more client fits under the maximum. Clients whose peers have closed their side do
  // not count; when the new one fits only without them, or every listed client is such a one (the
  // last of them hands what it did not take to the next client only when none is listed after it),
  // waits up to kLeaveWait for them to leave. Full without them: the first connection of a burst
  // (none turned away for being full in the burst's quiet time, nor since a client was taken)
  // waits up to kLeaveWait for any client to leave; the others are turned away at once.
  // `grace` false: full, it turns the connection away at once (the look after that wait).
  // Accept thread, no lock held.
  bool RoomForClient(bool grace = true);
  // Puts in force the control lines for `connected` (as the caller's change of the list left it),
  // then again for the list as it stands when a client came or went meanwhile: each caller looks
  // again after its own setting, so the last setting made is that of the list as it stands (a
  // leaver's setting never comes after a joiner's and holds). No lock held.
  void SetLinesForClients(bool connected);
  // Takes an accepted socket into the client (with its security handshake, when one is set) and
  // serves it; false when it was refused.
  bool AcceptClient(const SocketPtr& client, Platform::SocketPtr socket);
  // Runs AcceptClient on a thread of its own; false when no thread could be made.
  bool StartHandshake(const SocketPtr& client, Platform::SocketPtr socket);

  CInactivityQueue* const inactivity_;
  std::atomic<bool> relisten_{true};
  std::atomic<int32_t> maxConnections_{25};
  std::atomic<bool> noDelay_{false};
  std::atomic<uint32_t> inactivityMs_{0};
  std::atomic<uint16_t> port_{0};

  const SocketPtr listener_;

  // With the port-open condition on a real port: held by a joining client from the port's open to
  // its listing, and by a leaving one from its unlisting to the port's close, so that the count of
  // clients and the port's state change together: a client that comes while the last one leaves
  // is listed either before that one counts what is left (and the port stays open) or after the
  // close (and opens it again). Taken before every other lock of the protocol and of its port; no
  // port event takes it.
  std::mutex portUseMutex_;
  mutable std::recursive_mutex serverMutex_;
  std::condition_variable_any left_;      // a client left clients_; waited for under serverMutex_
  std::list<Client> clients_;             // guarded by serverMutex_; oldest first
  CUSocketProtocol* current_ = nullptr;   // guarded by serverMutex_; not counted
  // guarded by serverMutex_: when a connection was last turned away for the server being full,
  // none since a client was taken
  std::optional<std::chrono::steady_clock::time_point> turnedAway_;
  int32_t readAccess_ = 4;                // guarded by serverMutex_
  int32_t writeAccess_ = 4;               // guarded by serverMutex_

  mutable std::mutex handshakeMutex_;
  std::condition_variable handshakeDone_;
  std::vector<Platform::SocketPtr> handshaking_;  // guarded by handshakeMutex_
  bool stopping_ = false;                         // guarded by handshakeMutex_

  // Last, so it goes first: no count is told into a protocol being taken apart.
  Timers::CBurstCounter refusals_;  // connections refused while full
};
