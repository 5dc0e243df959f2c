// CSecurityHooks: the cipher and authentication calls a socket protocol makes on its plug-ins.
#pragma once

#include <cstdint>

// One per socket. The holder of the loaded plug-ins implements it; it keeps the cipher context
// that BeginConnection makes. Results: 0 is success. The calls may come from several threads at
// once (sending and receiving).
class CSecurityHooks {
 public:
  virtual ~CSecurityHooks() = default;

  virtual bool CipherBound() const = 0;
  virtual bool AuthBound() const = 0;
  // True while a cipher context made by BeginConnection exists.
  virtual bool HasContext() const = 0;

  // Begins the cipher on a connected socket descriptor and keeps its context.
  virtual int BeginConnection(int socket) = 0;
  // Ends the cipher context (socket -1 when there is none any more) and forgets it.
  virtual void CloseConnection(int socket) = 0;
  // Encodes (PreSendData) or decodes (PostRecvData) a block. With out null, outLength receives the
  // size needed; otherwise out receives the result and outLength its size.
  virtual int PreSendData(const uint8_t* data, int length, uint8_t* out, int& outLength) = 0;
  virtual int PostRecvData(const uint8_t* data, int length, uint8_t* out, int& outLength) = 0;
  // Authenticates the peer of a connected socket descriptor; 0 accepts it.
  virtual int Authenticate(int socket) = 0;
};
