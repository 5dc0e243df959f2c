// CTelnetServer: the protocol of a Telnet server connection: one client at a time, with Telnet and
// the COM-port control option between it and the serial port.
#pragma once

#include <mutex>
#include <vector>

#include "engine/protocol/RawServer.h"
#include "engine/telnet/TelnetProtocol.h"

// Listening, security, keep-alive and inactivity work as in the raw server; the differences: one
// client (a second is refused without a report), no access modes (everything received goes
// through the Telnet session to the port, port data goes to the one client), a real port under
// the port-open condition is opened at once for a client (which is refused when it cannot be),
// and every message on the wire is a whole Telnet message built by the session. Port data while
// no client is connected waits in the listening socket's cache as plain bytes and goes to the
// next client once it has been offered the options, escaped like any data, ahead of any newer port
// data (the client's listing, its session's start and the cache take one turn of the transfer
// lock, as every send of port data does). Control messages are never cached: a message that cannot
// be sent is lost with its connection. The port data a client's socket could not send (its queue
// when it is dropped or leaves, a block that failed) it keeps as plain bytes (CTelnetPeerSocket),
// and they go to the next client as a raw server's leftovers do.
//
// A client's session starts (the offers go out) before its reader starts, so a client whose own
// requests come first finds them answered as answers, never offered to again; and only the
// leaving of the client a session was started for resets it.
//
// Threads: the session serialises everything Telnet (its own lock), taken after the server's
// locks are released; port events reach it on the port's threads, received bytes on the client's
// reader thread. sessionMutex_ orders a session's start against the reset when its client leaves;
// it is taken before the session's lock.
class CTelnetServer : public CTelnetProtocol<CRawServer> {
 public:
  explicit CTelnetServer(CProtocolOwner* connection,
                         CPacketScheduler::Queues queues = CPacketScheduler::Queues::Default(),
                         CInactivityQueue* inactivity = nullptr);
  ~CTelnetServer() override;

  // The raw server's with one client and every access mode open; then the Telnet flags.
  bool ApplyPortSettings(const CConnectionSettings& settings) override;
  bool ApplyNetworkSettings(const CConnectionSettings& settings) override;

  void OnSocketDisconnected(CUSocketProtocol& socket) override;
  void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) override;
  int SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) override;

 protected:
  // With the port-open condition on a real port that is closed, the port is opened here and now,
  // once a close of its tty by this process that still runs has ended (CComPortReal::OpenNow; the
  // client's bytes wait in the kernel meanwhile); when it cannot be, the client is refused with
  // "Error: cannot open/create port <name>", and when the connection stops meanwhile, without a
  // word.
  bool OpenPortForClient(CComPortReal& port) override;
  void OnClientReady(CUSocketProtocol& client) override;
  // A client beyond the one is turned away without a word.
  void OnRefusedFull() override;
  void SendCached(CUSocketProtocol& client, const std::vector<uint8_t>& bytes) override;
  // A Telnet peer socket: what it keeps is plain port data.
  SocketPtr MakeClientSocket(CInactivityQueue* inactivity) override;

 private:
  bool WriteMessage(std::span<const uint8_t> message) override;

  std::mutex sessionMutex_;
  const CUSocketProtocol* sessionClient_ = nullptr;  // guarded by sessionMutex_: not counted,
                                                     // compared only
};
