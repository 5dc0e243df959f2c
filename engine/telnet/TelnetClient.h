// CTelnetClient: the protocol of a Telnet client connection: one outgoing socket to the first
// configured host, with Telnet and the COM-port control option between it and the serial port.
#pragma once

#include <mutex>
#include <vector>

#include "engine/protocol/RawClient.h"
#include "engine/telnet/TelnetProtocol.h"

// Connecting, reconnecting, the proxy, security, the port-open condition, keep-alive and
// inactivity work as in the raw client; the differences: only the first host is used (no hosts:
// the settings fail), no access modes (everything received goes through the Telnet session to the
// port, port data goes to the one host), and every message on the wire is a whole Telnet message
// built by the session.
//
// A connection starts a fresh session: the offers go out before the reader runs, then the port
// data cached while the host was away (plain bytes, escaped like any data), then the rest in
// order. The COM-port settings and lines go once the server agrees to the option, on every
// connection anew. Control messages are never cached: one that cannot be sent is lost with its
// connection; the port data the host socket could not send (its queue when the connection ends,
// a block that failed) it keeps as plain bytes for the next connection (CTelnetPeerSocket). A message only partly sent (the host stopped taking bytes for the
// socket's send time-out) leaves the stream unusable: the socket is shut down, and the reader's
// close reconnects it.
//
// Threads: sendMutex_ guards live_ and orders port data against the start of a session, so
// cached bytes go before newer ones; it is taken before the session's lock, and never with the
// raw client's lock held. Port events reach the session on the port's threads, received bytes on
// the host's reader thread.
class CTelnetClient : public CTelnetProtocol<CRawClient> {
 public:
  explicit CTelnetClient(CProtocolOwner* connection,
                         CPacketScheduler::Queues queues = CPacketScheduler::Queues::Default(),
                         CInactivityQueue* inactivity = nullptr);
  ~CTelnetClient() override;

  // False without a host (nothing stored); else the raw client's with every access mode open,
  // then the Telnet flags.
  bool ApplyPortSettings(const CConnectionSettings& settings) override;
  // False without a host; else the raw client's for the first host.
  bool ApplyNetworkSettings(const CConnectionSettings& settings) override;

  // Starts the session (false when its offers cannot be sent: the connection is refused) and sends
  // the cache through it, then the raw client's steps.
  bool OnSocketConnected(CUSocketProtocol& socket) override;
  void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) override;
  // Port data for the host: through the session while connected, else into its cache. Returns
  // the bytes taken by the session, 0 when cached or dropped.
  int SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) override;

 protected:
  SocketPtr MakeHostSocket() override;
  std::vector<CHostEntry> HostsToUse(const CConnectionSettings& settings) const override;
  void OnHostDisconnected(CUSocketProtocol& socket) override;
  // Never: the cache goes through the session when it starts.
  bool CacheGoesTo(const CUSocketProtocol& socket) const override;

 private:
  bool WriteMessage(std::span<const uint8_t> message) override;
  SocketPtr Host() const;

  CInactivityQueue* const inactivity_;
  std::mutex sendMutex_;
  bool live_ = false;  // guarded by sendMutex_: a session runs on the host's connection
};
