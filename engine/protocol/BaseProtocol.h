// CBaseProtocol: the object between a connection's serial port and its sockets: port-side counters,
// control-line policy, start order, port events and the path of the bytes in both directions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/CSLock.h"
#include "Common/RefCounter.h"
#include "connections/ConnectionSettings.h"
#include "connections/StatusElement.h"
#include "engine/port/ComPortOwner.h"
#include "engine/port/ComPortReal.h"
#include "engine/packet/PackageTransfer.h"
#include "engine/security/SecurityHooks.h"
#include "engine/net/USocketOwner.h"
#include "engine/protocol/ProtocolOwner.h"
#include "engine/protocol/Undelivered.h"
#include "platform/Result.h"

// Owned by its connection (one counted reference); it is the owner of the connection's port and of
// every socket it makes. The connection is reached through a plain pointer that the connection
// clears (DetachConnection) before it goes; connectionMutex_ guards it and is held only while a
// report, a port lookup or the last-error text passes through.
//
// Threads: port events on the port's threads, socket events on the sockets' threads, settings,
// Start and Stop on the control thread, packet timers on the timer pool. controlLines_ serialises
// SetControlLines and guards the six line flags. Lock order (docs/THREADS.md): transfer lock, the
// concrete protocol's peer lock, controlLines_, the port's locks, the sockets' send locks,
// connectionMutex_; the packet scheduler's lock is taken under the transfer lock alone.
//
// A concrete protocol calls StopTransfer first thing in its destructor, then lets go of its sockets
// (DetachOwner and close), so that no timer or socket reaches a half-destroyed object.
class CBaseProtocol : public Common::CRefCounter,
                     public CPackageTransfer,
                     public CComPortOwner,
                     public CUSocketOwner {
 public:
  explicit CBaseProtocol(CProtocolOwner* connection,
                         CPacketScheduler::Queues queues = CPacketScheduler::Queues::Default());
  ~CBaseProtocol() override;

  // The port part shared by every protocol: the port's COM settings text (real port) or strict
  // mode (virtual port), its dynamic flag, and the security text. A concrete protocol checks its
  // own values, then calls it, then takes what it uses of the settings. Refusals throw
  // CRunTimeException code 103, before anything is stored: security settings the text cannot
  // carry ("Error: incorrect security parameters"), and plug-ins that cannot be loaded (reported
  // to the log first; the user text is kSecurityLoadFailed and the loader's reason). Returns true.
  virtual bool ApplyPortSettings(const CConnectionSettings& settings);
  // Copies the six control-line levels and drives the lines for the current peer state.
  virtual bool ApplyControlLines(const CConnectionSettings& settings);
  virtual bool ApplyNetworkSettings(const CConnectionSettings& settings) = 0;
  // Any peer connected.
  virtual bool IsConnected() const = 0;

  // Port settings, then network settings, then the control lines. Throws CRunTimeException for
  // settings the protocol refuses, before any value is stored, so a refused update leaves a
  // running protocol as it was: the part's own exception, or code 103 without a user text for a
  // part that returned false.
  void ApplySettings(const CConnectionSettings& settings);

  // Starts network and port in the order the port-open condition asks for; false when the
  // network cannot start.
  virtual bool Start();
  virtual bool StartNetwork() = 0;
  // Closes every socket; the connection has cleared the port's owner before.
  virtual bool Stop() = 0;
  // A stop of the service begins (for good): the protocol takes no byte from the network any
  // more: the sockets whose bytes go to the port are read no more (CUSocket::StopReading), and a
  // kind that listens or connects takes no new connection; packet forming holds back nothing from
  // now on. What was taken still goes out: the port's bytes to the network, the network's to the
  // port (the connection stops the port's own reading). Stop follows. The stopping thread.
  virtual void StopTaking();
  // Whether StopTaking was called. Any thread.
  bool Draining() const { return draining_.load(); }
  // The port's bytes kept for peers that are away (the port buffer's network side), each peer's
  // under its name ("host:port"; a server's listening socket: empty).
  struct SKeptForPeer {
    std::string peer;
    std::vector<uint8_t> bytes;
  };
  // Takes out what is kept for the peers; the control thread, the protocol stopped. Base: none.
  virtual std::vector<SKeptForPeer> TakeKeptForPeers() { return {}; }
  // Keeps bytes taken from the protocol this one replaces (an UPDATE of the same port), in front
  // of everything it keeps later, for the peers of the same names, within its own port buffer
  // (the newest stay). The control thread, before Start. Base: nothing.
  virtual void KeepForPeers(std::vector<SKeptForPeer> /*kept*/) {}
  // What the connection has taken and not delivered yet: the port's part and the network's (the
  // sockets of ReadingSockets, which are those the port's bytes go to). Any thread that holds
  // none of the protocol's locks.
  SUndelivered Undelivered() const;
  // Fills the kind's part of the status (peers, server state).
  virtual void WriteStatistics(GUIConnections::SStatusReport& report) const;
  virtual int GetClientCount() const { return 0; }

  // Port events (CComPortOwner). Port data is taken only while CanSendMore says so; otherwise it
  // stays in the port, which stops reading its device once its receive buffer is full, so the
  // device's own flow control (or the pty) slows the writer, until a socket's OnSocketRoom, a peer
  // coming or going, or new settings have the port offer it again.
  void OnPortData(CComPort& port, size_t count) override;
  void OnBreak(CComPort&) override {}
  void OnCtsChanged(CComPort&, bool) override {}
  void OnDsrChanged(CComPort&, bool) override {}
  void OnDcdChanged(CComPort&, bool) override {}
  void OnRingChanged(CComPort&, bool) override {}
  void OnPortOpened(CComPort& port, bool opened) override;
  void OnPortLost(CComPort& port) override;
  void OnVirtualPortCreated(CComPort& port) override;
  // The port's write queue has room again: every socket paused for it reads again.
  void OnPortWriteRoom(CComPort& port) override;

  // Socket events (CUSocketOwner): a server takes connections, the others refuse them.
  bool OnAccept(CUSocketProtocol& listener, Platform::SocketPtr socket,
                const Platform::SocketAddress& address) override;
  // A peer's send queue has room again: the port offers what it holds.
  void OnSocketRoom(CUSocketProtocol& socket) override;

  // Whether the network takes port bytes now: false while every peer the write access mode sends
  // to is connected and its send queue is full (CUSocket::HasRoom). The base (datagrams, which
  // never queue): true. Any thread.
  virtual bool CanSendMore() const { return true; }

  // What a plug-in that cannot be loaded is reported with, before the loader's reason.
  static constexpr const char* kSecurityLoadFailed = "cannot load the security plug-ins: ";

  // Hands the text to the connection's log ("<name>: <text>"); nothing once detached.
  void Report(const std::string& text) override;
  std::string ConnectionName() const override;
  // The connection goes: no report reaches it afterwards.
  void DetachConnection();

  int64_t BytesFromPort() const { return sent_.load(); }
  // Bytes read from the port that went out to no peer (a datagram every send of which failed):
  // taken off BytesFromPort, which then says what went out. Any thread.
  void UncountFromPort(int64_t bytes) { sent_.fetch_sub(bytes); }
  // Bytes the port's device has taken (not those still queued or cached for it).
  int64_t BytesToPort() const;
  // The cipher plug-in's name (empty when encryption is off), ":", and the authentication
  // plug-in's name and password joined by "^" (nothing when authentication is off). Holds a
  // secret: never logged.
  std::string SecurityText() const;
  bool SecurityWanted() const;
  // Whether the protocol's sockets run the security plug-ins, so ApplyPortSettings loads them to
  // see that they can be used; the security text is checked either way. UDP carries none.
  virtual bool UsesSecurityPlugins() const { return true; }
  // The longest a socket's cipher begin and peer authentication may take, in ms (tests shorten it).
  void SetHandshakeTimeout(int ms) { handshakeMs_.store(ms); }

 protected:
  // The connection's port; null when there is none or the connection has gone.
  Common::Ptr<CComPortReal> GetComPort() const;
  // Starts the port's open-and-retry thread (CComPortReal::StartOpenThread); when that thread
  // cannot be made (the thread limit), reports that the port cannot be opened and returns false.
  bool StartPortOpen(CComPortReal& port);
  void SetLastErrorText(const std::string& text);
  // Drives DTR, RTS and DCD to the levels for `connected`, when the port is real or an
  // application holds the virtual port.
  void SetControlLines(bool connected);
  // After the port was closed: what it had read from its device and not handed on goes on as
  // port data read now (with no peer connected, into the listening socket's cache, the port
  // buffer). The thread that closed it, before the port can open again.
  void PassOnLeftByClose(CComPortReal& port) { OnPortData(port, port.GetInQueue()); }
  // The last peer has left a real port that the port-open condition opened for the peers: the
  // bytes they sent drain to the device first (CComPort::DrainWrites: while they move on, and at
  // most its bound once they do not; what is left then is thrown away with one log line), then
  // the port closes, and what it had read and not handed on goes on as bytes that come while no
  // peer is connected (PassOnLeftByClose). On the leaving peer's thread, under the concrete
  // protocol's port-use lock, so that a peer that comes meanwhile opens the port only after the
  // close; inside a port handler the drain waits for nothing (the close keeps the bytes in the
  // port buffer, when that is on).
  void CloseAfterLastPeer(CComPortReal& port);
  // Has the port offer the bytes it holds again (CComPort::OfferReceived): a peer has room now,
  // a peer came, one the port waited for has gone, or the settings changed whom it sends to.
  void OfferPortData();
  // Hands bytes from the network to the port, whole and without waiting: an open port queues them
  // for its device, a closed one keeps them in its cache. The caller then calls PauseIfPortFull
  // for the socket they came from.
  void WriteToPort(const uint8_t* data, size_t length);
  // Called on a socket's reader thread after a read's bytes went to the port. While the port's
  // write queue is over its limit, the socket stops being read (TCP slows its peer) once the queue
  // holds ReadAhead bytes past the limit (at once with none), until the port has room again,
  // closes or goes (each resumes every socket of ReadingSockets).
  void PauseIfPortFull(CUSocketProtocol& socket);
  // How many bytes past the port's write queue limit a socket goes on being read, its bytes
  // queued for the device behind the others. The base: none.
  virtual size_t ReadAhead() const { return 0; }
  // The sockets whose bytes go to the port, and which the port's bytes go to; each may have been
  // paused by PauseIfPortFull.
  virtual std::vector<boost::intrusive_ptr<CUSocketProtocol>> ReadingSockets() const;
  // A read found the port's write queue over its limit (said after every such read), and the port
  // has room again (it drained to half, was purged, closed or went): a protocol may tell its peer
  // (Telnet's flow-control suspend and resume). Reader thread and port wait thread; a room may
  // come without a full before it. The defaults do nothing.
  virtual void OnPortFull() {}
  virtual void OnPortRoom() {}
  // The most one read of a socket takes.
  static constexpr int kReadChunk = 64 * 1024;
  // One read of what `socket` reported waiting (`count` bytes, kept within 1..kReadChunk): the
  // bytes read (none: nothing was waiting, an empty datagram, or nothing left after decoding), or
  // nullopt when the read failed.
  static std::optional<std::vector<uint8_t>> ReadSocket(CUSocketProtocol& socket, int count);
  // ReadSocket for a stream: a failed read (the peer closed or the stream broke) goes to
  // OnSocketClosed and gives no bytes.
  std::vector<uint8_t> ReadStream(CUSocketProtocol& socket, int count);
  // The plug-ins of the current security text, loaded for one socket; null when the text names
  // none. A load failure is in `failure` (its message never holds the password).
  std::unique_ptr<CSecurityHooks> MakeSecurity(Platform::Result& failure) const;

  std::atomic<bool> portOpenCondition_{false};
  std::atomic<bool> keepAlive_{false};

 private:
  // Resumes every socket of ReadingSockets and tells OnPortRoom.
  void ResumeReading();

  std::atomic<int64_t> sent_{0};      // bytes read from the port
  // The socket of ReadingSockets whose turn comes first at the port's next room; guarded by the
  // port's callback lock, under which every OnPortWriteRoom runs.
  size_t nextPull_ = 0;
  std::atomic<bool> draining_{false};  // StopTaking was called
  // Goes up by one as OnPortData has read a block from the port and by one more once it has
  // handed it on: odd while a block is in neither place (see Undelivered).
  std::atomic<uint64_t> passages_{0};

  mutable std::mutex connectionMutex_;
  CProtocolOwner* connection_;  // guarded by connectionMutex_; not counted

  const Common::Ptr<CCSLock> controlLines_;
  CControlLines linesDisconnected_{false, false, false};  // guarded by controlLines_
  CControlLines linesConnected_{true, true, true};        // guarded by controlLines_

  mutable std::mutex securityMutex_;
  std::string securityText_;     // guarded by securityMutex_
  bool securityWanted_ = false;  // guarded by securityMutex_
  std::atomic<int> handshakeMs_;
};
