// CServicePipe: the client end of the service's control socket.
#include "Common/ServicePipe.h"

#include <cerrno>

#include "Common/CommandBuilder.h"
#include "platform/Paths.h"
#include "platform/ServiceAccess.h"

// A default argument is evaluated on each call, so every CServicePipe built without a path asks
// Platform::ControlPipePath() anew.
std::string CServicePipe::DefaultPath() { return Platform::ControlPipePath(); }

CServicePipe::CServicePipe(std::string path, std::chrono::milliseconds wait)
    : path_(std::move(path)), wait_(wait) {}

// A function-local static is built once, even with concurrent first callers, and the returned
// reference stays valid for the rest of the process.
const std::string& CServicePipe::BusyReply() {
  static const std::string reply =
      Common::CCommandBuilder::MakeErrorReply("The service is serving another client");
  return reply;
}

namespace {

// BusyReply as the framer hands it on.
bool IsBusyReply(const std::string& message) {
  // The busy text is passed once through a fresh framer, so the comparison uses the same form
  // Transact's framer yields. If the framer yields no message from it, the raw text is used
  // instead.
  static const std::string framed = [] {
    Common::CMessageFramer framer;
    (void)framer.Feed(CServicePipe::BusyReply());
    return framer.Next().value_or(CServicePipe::BusyReply());
  }();
  return message == framed;
}

}  // namespace

Platform::Result CServicePipe::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ConnectLocked();
}

Platform::Result CServicePipe::ConnectLocked() {
  // Unread bytes and the refusal flag of an earlier connection are dropped here, so they can never
  // be taken for this connection's reply.
  framer_.Reset();
  refused_ = false;
  Platform::Result connected = client_.Connect(path_, Platform::SocketKind::Stream);
  if (!connected) return connected;
  const auto peer = client_.PeerUid();
  // A peer whose user id cannot be read is treated like an untrusted one: EPERM, and the socket is
  // closed before anything is written to it.
  Platform::Result trusted =
      peer ? Platform::CheckServiceUser(*peer, path_)
           : Platform::Result::Fail("the control socket's server cannot be identified", EPERM);
  if (!trusted) client_.Close();
  return trusted;
}

bool CServicePipe::IsConnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_.IsOpen();
}

void CServicePipe::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void CServicePipe::CloseLocked() {
  client_.Close();
  framer_.Reset();
}

bool CServicePipe::Refused() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

CServicePipe::SFailure CServicePipe::LastFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

// The error is stored, but failure_.sent is left as the caller set it. The method always returns
// false, so callers can return its result directly.
bool CServicePipe::FailLocked(int error) {
  failure_.error = error;
  // A refused client may find its send failing (the service has closed its end already): the
  // refusal is still there to read.
  while (!refused_) {
    // A framed reply that is not the busy text is discarded, and the scan goes on to the next one.
    if (auto reply = framer_.Next()) {
      refused_ = IsBusyReply(*reply);
      continue;
    }
    // The zero wait reads only bytes that are already there. The loop stops at the first read or
    // feed that fails.
    auto read = client_.Receive(kReadChunk, std::chrono::milliseconds(0));
    if (!read.result.ok() || !framer_.Feed(read.data).ok()) break;
  }
  CloseLocked();
  return false;
}

bool CServicePipe::Transact(std::string_view request, const OnReply& onReply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The failure state is reset for each transaction. ENOTCONN stands if the socket is not open at
  // all.
  refused_ = false;
  failure_ = {false, ENOTCONN};
  if (!client_.IsOpen()) return false;
  // Dropped while it was not used: nothing of this request has gone out yet.
  if (client_.PeerClosed()) {
    // The connection is reopened once only. On failure the request was never sent, so
    // failure_.sent stays false.
    if (const Platform::Result connected = ConnectLocked(); !connected) {
      failure_.error = connected.error();
      CloseLocked();
      return false;
    }
  }
  if (const Platform::Result sent = client_.Send(request, wait_); !sent.ok()) return FailLocked(sent.error());
  // From here on, every failure reports sent = true: the service may already have acted on the
  // request.
  failure_.sent = true;
  while (true) {
    if (auto reply = framer_.Next()) {
      if (IsBusyReply(*reply)) {
        refused_ = true;
        CloseLocked();
        return false;
      }
      // onReply runs while mutex_ is held. Bytes after this reply stay in framer_ and start the
      // next Transact's reply.
      onReply(*reply);
      return true;
    }
    // Each Receive is bounded separately, so a reply that arrives in several chunks may take
    // longer than wait_ in total.
    auto read = client_.Receive(kReadChunk, wait_);
    if (!read.result.ok()) return FailLocked(read.result.error());
    if (const Platform::Result fed = framer_.Feed(read.data); !fed.ok()) return FailLocked(fed.error());
  }
}
