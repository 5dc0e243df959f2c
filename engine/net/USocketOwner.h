// CUSocketOwner: what a socket protocol reports to the protocol that holds it.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "platform/Socket.h"
#include "platform/SocketAddress.h"

class CUSocketProtocol;

// Implemented by the protocols. Every call comes from a socket thread (reader, accept, connect) or
// from the timer queue, never after the socket's DetachOwner has returned. A handler may close the
// socket that calls it.
class CUSocketOwner {
 public:
  virtual ~CUSocketOwner() = default;

  // A connection is established; false refuses it.
  virtual bool OnSocketConnected(CUSocketProtocol& socket) = 0;
  virtual void OnSocketDisconnected(CUSocketProtocol& socket) = 0;
  // count bytes are waiting; the handler reads them with Recv. It holds socket for the handling.
  virtual void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) = 0;
  // A connection reached a listening socket; true when the owner took it.
  virtual bool OnAccept(CUSocketProtocol& listener, Platform::SocketPtr socket,
                        const Platform::SocketAddress& address) = 0;
  // The peer closed, the connection failed or it was broken for inactivity.
  virtual void OnSocketClosed(CUSocketProtocol& socket) = 0;
  // The socket's send queue, which had passed its limit (CUSocket::HasRoom false), is down to half
  // of it: an owner that stopped feeding it may go on. Reader thread. The default does nothing.
  virtual void OnSocketRoom(CUSocketProtocol& /*socket*/) {}
  // An outgoing connect of the socket failed (CUSocket::OnConnectFailed): the code and what the
  // proxy answered. Connect thread. The default does nothing.
  virtual void OnSocketConnectFailed(CUSocketProtocol& /*socket*/, int /*error*/,
                                     const std::string& /*answer*/) {}
  // A failure text for the connection's log.
  virtual void Report(const std::string& text) = 0;
  // The name of the connection the owner belongs to; empty when none.
  virtual std::string ConnectionName() const = 0;
};
