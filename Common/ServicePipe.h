// CServicePipe: the client end of the service's control socket: one request written, its reply read
// up to "</proto>".
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "Common/MessageFramer.h"
#include "platform/Result.h"
#include "platform/UnixClient.h"

// Used by the console commands (one client per command) and the front end (one client, reconnected
// when it has been closed). Any thread; one transaction at a time: the transaction lock guards
// every member and is held while the reply callback runs, so the callback must not call back into
// this client.
class CServicePipe {
 public:
  // The reply through its "</proto>"; the view lives until the callback returns.
  using OnReply = std::function<void(std::string_view reply)>;

  static constexpr size_t kReadChunk = 4000;
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // path: the control socket (Platform::ControlPipePath() by default); wait: the bound on every
  // single wait of a transaction.
  explicit CServicePipe(std::string path = DefaultPath(), std::chrono::milliseconds wait = kDefaultWait);

  // Opens the connection afresh (closing an open one, forgetting unread bytes). Fails at once when
  // the service is not running or is serving another client. Before anything is sent, the process
  // serving the socket must run as root or as the service's user (Platform::CheckServiceUser);
  // another one fails the connect with EPERM and the message saying so, and gets nothing.
  Platform::Result Connect();
  bool IsConnected();
  void Close();

  // Writes the request and reads until a whole reply has come, then calls onReply on this thread.
  // A connection the service has closed meanwhile (it drops a client that stays silent) is opened
  // again first, once, as Connect does. False, with the connection closed, when that fails, when
  // the write or a read fails, when any single wait passes the bound, or when the reply grows past
  // the framer's cap; the caller connects anew. Bytes after a reply's end start the next reply.
  bool Transact(std::string_view request, const OnReply& onReply);
  // True when the last Transact failed because the service was serving another client: it
  // answers such a client with BusyReply and closes it.
  bool Refused();
  // How the last Transact failed: `sent` when its whole request had gone out (only the reply did
  // not come), and the errno of the step that failed: ETIMEDOUT (a wait passed the bound),
  // ECONNRESET (the service closed the connection), EMSGSIZE (the reply grew past the cap), ...
  struct SFailure {
    bool sent = false;
    int error = 0;
  };
  SFailure LastFailure();

  // The service's answer to a client that comes while another is served: an ERROR reply.
  static const std::string& BusyReply();

 private:
  static std::string DefaultPath();
  Platform::Result ConnectLocked();
  void CloseLocked();
  bool FailLocked(int error);  // closes; notes the failure, and a refusal among the bytes already there

  const std::string path_;
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;                 // the transaction lock: guards everything below
  Platform::CUnixClient client_;
  Common::CMessageFramer framer_;
  bool refused_ = false;
  SFailure failure_;
};
