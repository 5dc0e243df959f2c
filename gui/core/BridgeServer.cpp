// The local web server of the front end: listener, launch token, cookie, page session registry.
#include "gui/core/BridgeServer.h"

#include <random>

#include <boost/asio/post.hpp>

#include "gui/core/BridgeSession.h"
#include "gui/core/HttpSession.h"

namespace Gui {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Gives two lowercase hex digits per random byte, so RandomHex(32) returns 64 characters.
std::string RandomHex(size_t bytes) {
  std::random_device rd;
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = rd() & 0xffu;
    out += kDigits[v >> 4];
    out += kDigits[v & 0xf];
  }
  return out;
}

// OR-s together the differences of every byte instead of stopping at the first mismatch, so the
// time taken does not depend on where the strings differ. Only a length difference returns early.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

constexpr std::string_view kCookieName = "pvx_session";

}  // namespace

BridgeServer::BridgeServer(ResourceTable resources, EventSink sink, Options options)
    : resources_(std::move(resources)),
      sink_(std::move(sink)),
      options_(std::move(options)),
      token_(RandomHex(32)),
      cookie_(RandomHex(32)) {}

BridgeServer::~BridgeServer() { Stop(); }

Platform::Result BridgeServer::Start() {
  if (io_)
    return Platform::Result::Fail("bridge server already started");
  // The io_context is given a concurrency hint of 1 because only thread_ runs it.
  io_ = std::make_unique<net::io_context>(1);
  acceptor_ = std::make_unique<tcp::acceptor>(*io_);
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port. The real port is read from local_endpoint once listen
  // succeeds.
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  acceptor_->open(ep.protocol(), ec);
  if (!ec)
    acceptor_->bind(ep, ec);
  if (!ec)
    acceptor_->listen(net::socket_base::max_listen_connections, ec);
  // On any failure both the acceptor and the context are reset, leaving io_ null so Start can be
  // called again.
  if (ec) {
    acceptor_.reset();
    io_.reset();
    return Platform::Result::Fail("bridge server cannot listen on 127.0.0.1: " + ec.message(),
                                  ec.value());
  }
  port_ = acceptor_->local_endpoint().port();
  // The first accept is queued before the thread starts. Without pending work, io_->run() would
  // return at once.
  Accept();
  thread_ = std::thread([this] { io_->run(); });
  return Platform::Result::Ok();
}

void BridgeServer::Stop() {
  if (!io_)
    return;
  // The shutdown steps run on the server thread. The session map is copied under the lock and the
  // sessions are closed outside it, so mutex_ is not held while they close.
  net::post(*io_, [this] {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    std::map<std::string, std::weak_ptr<BridgeSession>> sessions;
    {
      std::lock_guard lock(mutex_);
      sessions = sessions_;
    }
    for (auto& [page, weak] : sessions)
      if (auto s = weak.lock())
        s->Close();
    io_->stop();
  });
  // Joining waits for the posted handler to stop the context and for run() to return. Only then
  // can the acceptor and context be destroyed from this thread.
  if (thread_.joinable())
    thread_.join();
  acceptor_.reset();
  io_.reset();  // destroys the sessions still waiting on handlers
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::string BridgeServer::Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string BridgeServer::LaunchUrl() const { return Origin() + "/launch?t=" + token_; }

std::shared_ptr<BridgeSession> BridgeServer::SessionFor(const std::string& page) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(page);
  if (it == sessions_.end())
    return nullptr;
  auto s = it->second.lock();
  // Returns a session only if it still exists and is Live. Otherwise the result is nullptr, which
  // BridgePage reports as kNoDocument.
  return s && s->Live() ? s : nullptr;
}

bool BridgeServer::HostAndOriginOk(std::string_view host, std::string_view origin,
                                   bool originRequired) const {
  const std::string expectedHost = "127.0.0.1:" + std::to_string(port_);
  if (host != expectedHost)
    return false;
  if (origin.empty())
    return !originRequired;
  return origin == Origin();
}

bool BridgeServer::CookieOk(std::string_view header) const {
  // "a=b; pvx_session=SECRET; c=d"
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos)
      end = header.size();
    std::string_view pair = header.substr(pos, end - pos);
    while (!pair.empty() && pair.front() == ' ')
      pair.remove_prefix(1);
    // After leading blanks are dropped, a pair must be "pvx_session=" followed by the secret. In
    // "a=b; pvx_session=X", the second pair is the one checked.
    if (pair.size() > kCookieName.size() && pair.substr(0, kCookieName.size()) == kCookieName &&
        pair[kCookieName.size()] == '=' && SameSecret(pair.substr(kCookieName.size() + 1), cookie_))
      return true;
    pos = end + 1;
  }
  return false;
}

bool BridgeServer::RedeemToken(std::string_view token) {
  std::lock_guard lock(mutex_);
  // The launch token can be redeemed only once: after the first success, even the right token is
  // refused.
  if (tokenUsed_ || !SameSecret(token, token_))
    return false;
  tokenUsed_ = true;
  return true;
}

std::string BridgeServer::CookieHeader() const {
  return std::string(kCookieName) + "=" + cookie_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool BridgeServer::Claim(const std::string& page, const std::shared_ptr<BridgeSession>& session) {
  std::lock_guard lock(mutex_);
  auto& slot = sessions_[page];
  // A new session takes over the page's slot unless the current one still exists and Holds().
  if (auto existing = slot.lock(); existing && existing->Holds())
    return false;
  slot = session;
  return true;
}

void BridgeServer::Release(const std::string& page, const BridgeSession* session) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(page);
  if (it == sessions_.end())
    return;
  auto s = it->second.lock();
  // The entry is erased only when it points to this session or to one already gone. This keeps an
  // old session that releases after a reload from removing its successor.
  if (!s || s.get() == session)
    sessions_.erase(it);
}

void BridgeServer::Deliver(const std::string& page, const Json& event) {
  if (sink_)
    sink_(page, event);
}

void BridgeServer::Accept() {
  // Each accepted socket gets its own HttpSession. The next accept is queued only after a success,
  // so an error, such as the acceptor being closed in Stop, ends the loop.
  auto accepted = [this](boost::system::error_code ec, tcp::socket socket) {
    if (ec)
      return;  // closed: the server is stopping
    std::make_shared<HttpSession>(std::move(socket), *this)->Run();
    Accept();
  };
  acceptor_->async_accept(io_->get_executor(), accepted);
}

}  // namespace Gui
