// The local web server of the front end: serves the embedded pages on 127.0.0.1 to the one browser
// that holds the launch token, and keeps one bridge session (WebSocket) per page document.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "gui/core/PageDocument.h"
#include "gui/core/ResourceTable.h"
#include "platform/Result.h"

namespace Gui {

class BridgeSession;

class BridgeServer {
 public:
  // Receives each page's events in the order the page sent them, on the server's thread:
  // {"ev": "ready"|"click"|"navigate"|"key"|..., ...}, plus {"ev": "open"} when a page's session
  // has completed its handshake and {"ev": "closed"} when that session ends (a session whose
  // handshake failed reports neither). Must not block (post to the UI loop).
  using EventSink = std::function<void(const std::string& page, const Json& event)>;

  struct Options {
    std::string landing = "/shell.html";  // where the launch URL leads
    std::chrono::milliseconds idleTimeout{30000};  // an HTTP request must arrive within this
  };

  BridgeServer(ResourceTable resources, EventSink sink, Options options);
  BridgeServer(ResourceTable resources, EventSink sink)
      : BridgeServer(std::move(resources), std::move(sink), Options()) {}
  ~BridgeServer();  // Stop()
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Listens on 127.0.0.1 at an ephemeral port and starts the server's thread.
  Platform::Result Start();
  // Closes every session and joins the thread. Idempotent.
  void Stop();

  uint16_t Port() const { return port_; }
  std::string Origin() const;     // "http://127.0.0.1:PORT"
  // The URL to open once: it trades the one-time token for the session cookie.
  std::string LaunchUrl() const;

  // The session of a page document ("/welcome.html") once its handshake has completed, until it
  // ends; null otherwise. Any thread.
  std::shared_ptr<BridgeSession> SessionFor(const std::string& page) const;

  // --- for the server's own sessions (server thread)
  // Host must name this server; Origin, when present or `originRequired`, must be ours.
  bool HostAndOriginOk(std::string_view host, std::string_view origin, bool originRequired) const;
  bool CookieOk(std::string_view cookieHeader) const;
  // Consumes the one-time token; true exactly once for the right token.
  bool RedeemToken(std::string_view token);
  std::string CookieHeader() const;  // the Set-Cookie value given for the token
  const ResourceTable& Resources() const { return resources_; }
  const Options& Settings() const { return options_; }
  // Claims the page for a new session; false when another session holds it (from its upgrade
  // on, its handshake included).
  bool Claim(const std::string& page, const std::shared_ptr<BridgeSession>& session);
  void Release(const std::string& page, const BridgeSession* session);
  void Deliver(const std::string& page, const Json& event);

 private:
  void Accept();

  ResourceTable resources_;  // read-only after construction
  EventSink sink_;
  Options options_;
  std::string token_;   // one-time launch token
  std::string cookie_;  // session cookie value
  uint16_t port_ = 0;

  mutable std::mutex mutex_;  // guards tokenUsed_ and sessions_
  bool tokenUsed_ = false;
  std::map<std::string, std::weak_ptr<BridgeSession>> sessions_;

  // Declared last: destroyed first, so pending handlers die while the members above still exist.
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::thread thread_;
};

}  // namespace Gui
