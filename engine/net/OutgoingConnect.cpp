// CUSocket's outgoing side: the proxy settings and Connect, which dials, installs the connection
// and reports it through OnConnected.
#include <cerrno>

#include "engine/proxy/ProxyHandshake.h"
#include "engine/net/USocket.h"
#include "platform/SocketAddress.h"

void CUSocket::SetProxy(uint16_t port, bool dns, EProxyType kind, std::string host,
                        std::string user, std::string password) {
  std::lock_guard<std::mutex> guard(mutex_);
  proxy_ = ProxySettings{kind, std::move(host), port, dns, std::move(user), std::move(password)};
}

ProxySettings CUSocket::Proxy() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return proxy_;
}

void CUSocket::SetReplaceOnConnect(bool replace) {
  std::lock_guard<std::mutex> guard(mutex_);
  replaceOnConnect_ = replace;
}

bool CUSocket::ReplaceOnConnect() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return replaceOnConnect_;
}

CStopEventPtr CUSocket::ConnectingStop() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connectingStop_;
}

void CUSocket::SetConnectWaits(const ConnectWaits& waits) {
  std::lock_guard<std::mutex> guard(mutex_);
  connectWaits_ = waits;
}

bool CUSocket::Connect(uint16_t port, const std::string& host, Kind kind,
                       const CStopEventPtr& stop) {
  DialFailure failure;
  const bool connected = ConnectAttempt(port, host, kind, stop, failure);
  // Told once the attempt has let go of everything it held.
  if (failure.error != 0 && failure.error != ECANCELED) {
    OnConnectFailed(failure.error, failure.answer);
  }
  return connected;
}

bool CUSocket::ConnectAttempt(uint16_t port, const std::string& host, Kind kind,
                              const CStopEventPtr& stop, DialFailure& failure) {
  std::unique_lock<std::mutex> inFlight(connecting_, std::defer_lock);
  if (!stop) {
    inFlight.lock();
  } else {
    // The attempt before this one is normally being stopped: wait for it, but stop with ours.
    while (!inFlight.try_lock()) {
      if (stop->WaitFor(20)) {
        lastError_.store(ECANCELED);
        return false;
      }
    }
  }

  if (stop && stop->IsSignalled()) {
    // Stopped while it waited its turn: a host never sees a connection that is dropped at once.
    lastError_.store(ECANCELED);
    return false;
  }
  // The attempt's stop event is on record while it is in flight, however it ends.
  struct InFlight {
    CUSocket& socket;
    InFlight(CUSocket& s, const CStopEventPtr& stop) : socket(s) {
      std::lock_guard<std::mutex> guard(socket.mutex_);
      socket.connectingStop_ = stop;
    }
    ~InFlight() {
      std::lock_guard<std::mutex> guard(socket.mutex_);
      socket.connectingStop_.reset();
    }
  } record(*this, stop);

  bool held;
  bool replace;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held = static_cast<bool>(main_);
    replace = replaceOnConnect_;
  }
  if (held) {
    if (!replace) {
      return true;
    }
    CloseSockets(false);
  }
  ProxySettings proxy;
  ProxyHandshake::Limits limits;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (main_) {
      return false;
    }
    kind_ = kind;
    proxy = proxy_;
    limits.waits = connectWaits_;
  }
  limits.stopFd = stop ? stop->Fd() : -1;

  if (kind == Kind::Tcp && !host.empty()) {
    ProxyHandshake::Outcome out = ProxyHandshake::Dial(proxy, host, port, limits);
    if (!out.socket) {
      lastError_.store(out.error);
      failure = DialFailure{out.error, std::move(out.answer)};
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (main_) {
        // A connection was attached meanwhile; it stays, this one goes.
        out.socket->Shutdown();
        lastError_.store(EISCONN);
        return false;
      }
      main_ = out.socket;
      kind_ = Kind::Tcp;
      remoteHost_ = host;
      remotePort_ = port;
    }
    if (!OnConnected(out.socket)) {
      CloseSockets(false);
      return false;
    }
    return true;
  }
  if (kind == Kind::Udp) {
    const std::optional<Platform::SocketAddress> to =
        Platform::ResolveAddress(host, port, static_cast<int>(Kind::Udp), false);
    std::lock_guard<std::mutex> guard(mutex_);
    remoteHost_ = host;
    remotePort_ = port;
    if (to) {
      peer_ = *to;
    }
    return true;
  }
  return false;
}
