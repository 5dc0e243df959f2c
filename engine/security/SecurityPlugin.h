// CSecurityPlugin: the cipher and authentication plug-in libraries bound to one socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "engine/security/SecurityHooks.h"
#include "engine/security/SecurityPluginApi.h"
#include "platform/Result.h"
#include "platform/SharedLibrary.h"

// Binds the plug-ins a security text names and makes the calls of CSecurityHooks on them.
//
// Security text: "<cipher>:<authentication>^<parameter>", either part may be missing (":" alone,
// "veil.dll:", ":vouch.dll^secret"); empty or "none" (any case) names no plug-in. Plug-in names
// are bare names resolved in the plug-in folder (Platform::PluginPath).
//
// Threads: Load and Unload run while no connection uses the holder (before the socket connects,
// and at its end). The hooks may then run on the socket's threads at once; the cipher context is
// guarded by contextMutex_, held shared by PreSendData and PostRecvData and exclusively by
// CloseConnection, so a context is never ended under a call that uses it. BeginConnection and
// Authenticate may talk to the peer: each is bounded by the handshake time-out, after which the
// socket is shut down and the call counts as failed. When the bound cannot be set (its watcher
// thread cannot be made) the call fails without talking to the peer.
class CSecurityPlugin : public CSecurityHooks {
 public:
  static constexpr int kDefaultHandshakeTimeoutMs = 10000;
  // What the description shows in place of the authentication parameter.
  static constexpr const char* kHiddenParameter = "*****";

  CSecurityPlugin();
  ~CSecurityPlugin() override;
  CSecurityPlugin(const CSecurityPlugin&) = delete;
  CSecurityPlugin& operator=(const CSecurityPlugin&) = delete;

  // Unloads what was bound, then binds what text names. Fails for a plug-in that cannot be
  // resolved, checked or loaded, a cipher lacking one of its four exports, an authentication
  // plug-in lacking its export, a missing or empty parameter, and a text whose parameter or
  // pieces would be cut (a further ':' piece, a '^' inside the parameter). A failure may leave the
  // holder partly bound; its message never holds the parameter.
  Platform::Result Load(const std::string& text);
  // Clears both bindings; a loaded cipher library first gets CloseConnection(-1, context).
  void Unload();

  // What is bound, for display: "<cipher>:<authentication>^*****"; never the parameter.
  std::string Description() const { return description_; }
  // The bound of BeginConnection and Authenticate in ms (0: none).
  void SetHandshakeTimeout(int ms) { handshakeMs_.store(ms); }

  bool CipherBound() const override { return cipherBound_; }
  bool AuthBound() const override { return authBound_; }
  bool HasContext() const override;
  int BeginConnection(int socket) override;
  void CloseConnection(int socket) override;
  int PreSendData(const uint8_t* data, int length, uint8_t* out, int& outLength) override;
  int PostRecvData(const uint8_t* data, int length, uint8_t* out, int& outLength) override;
  // BeginConnectionAuth(socket, parameter) when bound, else 0.
  int Authenticate(int socket) override;

 private:
  Platform::Result LoadCipher(const std::string& name);
  Platform::Result LoadAuth(const std::string& part);

  bool cipherBound_ = false;
  bool authBound_ = false;
  std::u16string parameter_;
  std::string description_;
  Platform::SharedLibrary cipherLib_;
  Platform::SharedLibrary authLib_;
  PvxBeginConnectionFn begin_ = nullptr;
  PvxCloseConnectionFn close_ = nullptr;
  PvxPreSendDataFn preSend_ = nullptr;
  PvxPostRecvDataFn postRecv_ = nullptr;
  PvxBeginConnectionAuthFn auth_ = nullptr;

  mutable std::shared_mutex contextMutex_;
  PvxCipherContext context_ = 0;  // guarded by contextMutex_

  std::atomic<int> handshakeMs_{kDefaultHandshakeTimeoutMs};
};
