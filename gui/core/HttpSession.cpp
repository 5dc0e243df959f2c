// One HTTP connection to the bridge server.
#include "gui/core/HttpSession.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include "gui/core/BridgeServer.h"
#include "gui/core/BridgeSession.h"

namespace Gui {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Requests past these limits fail the read, so OnRead shuts the socket without an answer.
constexpr size_t kHeaderLimit = 8 * 1024;
constexpr size_t kBodyLimit = 16 * 1024;
constexpr const char* kCsp = "default-src 'self'";

// An absent field gives an empty view. The view points into req and is valid only while req lives.
std::string_view Field(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view()
                         : std::string_view(it->value().data(), it->value().size());
}

// "/path?a=b&c=d" -> path and the value of one query parameter (percent-decoded).
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// Example: for "/x?a=1&t=a%2Fb+c" and key "t" the result is "a/b c". The first pair with that key
// and an '=' wins. A bad or cut-off escape in it ends the lookup with nullopt. The key itself is
// compared undecoded.
std::optional<std::string> QueryValue(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string_view::npos)
    return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key && eq != std::string_view::npos) {
      std::string out;
      std::string_view v = pair.substr(eq + 1);
      for (size_t i = 0; i < v.size(); ++i) {
        // The escape needs two characters after the '%'; otherwise the '%' falls to the branch
        // below and the lookup fails.
        if (v[i] == '%' && i + 2 < v.size()) {
          auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
          };
          int hi = hex(v[i + 1]), lo = hex(v[i + 2]);
          if (hi < 0 || lo < 0)
            return std::nullopt;
          out += static_cast<char>(hi * 16 + lo);
          i += 2;
        } else if (v[i] == '%') {
          return std::nullopt;
        } else {
          out += v[i] == '+' ? ' ' : v[i];
        }
      }
      return out;
    }
    if (amp == std::string_view::npos)
      break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, BridgeServer& server)
    : stream_(std::move(socket)), server_(server) {}

// Handlers capture shared_from_this(), so the session must already be owned by a std::shared_ptr
// when Run is called.
void HttpSession::Run() { Read(); }

void HttpSession::Read() {
  // A parser takes one message, so each request gets a fresh one. buffer_ is kept, so bytes read
  // past the previous request are parsed as the next one.
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  // The deadline is set again for every read, so a connection idle for idleTimeout fails its read
  // and is closed.
  stream_.expires_after(server_.Settings().idleTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void HttpSession::OnRead(beast::error_code ec) {
  if (ec) {
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    return;  // closed, timed out or malformed: nothing to answer
  }
  Handle(parser_->release());
}

// keep_alive(false) makes need_eof true, so Send closes the connection after any response built
// here.
HttpSession::Response HttpSession::Plain(const Request& req, http::status status,
                                         const char* text) const {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.set("Content-Security-Policy", kCsp);
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(false);
  res.body() = text;
  res.prepare_payload();
  return res;
}

void HttpSession::Handle(Request req) {
  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view path = PathOf(target);
  const bool upgrade = beast::websocket::is_upgrade(req);

  // Host and Origin are checked first, for upgrades too, before any path is looked at.
  if (!server_.HostAndOriginOk(Field(req, http::field::host), Field(req, http::field::origin),
                               upgrade))
    return Send(Plain(req, http::status::forbidden, "forbidden\n"));

  if (upgrade)
    return Upgrade(std::move(req));

  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return Send(Plain(req, http::status::method_not_allowed, "method not allowed\n"));

  // /launch is checked before the cookie because it is where the cookie is set. A redeemed token
  // earns a 303 to the landing page with Set-Cookie.
  if (path == "/launch") {
    auto token = QueryValue(target, "t");
    if (!token || !server_.RedeemToken(*token))
      return Send(Plain(req, http::status::forbidden, "forbidden\n"));
    Response res = Plain(req, http::status::see_other, "");
    res.set(http::field::location, server_.Settings().landing);
    res.set(http::field::set_cookie, server_.CookieHeader());
    return Send(std::move(res));
  }

  if (!server_.CookieOk(Field(req, http::field::cookie)))
    return Send(Plain(req, http::status::forbidden, "forbidden\n"));

  const ResourceTable::Entry* entry = server_.Resources().Find(path);
  if (!entry)
    return Send(Plain(req, http::status::not_found, "not found\n"));

  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, entry->contentType);
  res.set(http::field::cache_control, "no-store");
  res.set("Content-Security-Policy", kCsp);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "SAMEORIGIN");
  res.set("Referrer-Policy", "no-referrer");
  // Resource responses follow the request's keep-alive, so one connection can serve several files.
  res.keep_alive(req.keep_alive());
  if (req.method() == http::verb::head) {
    // HEAD reports the body's length without sending the body.
    res.content_length(entry->body.size());
  } else {
    res.body() = entry->body;
    res.prepare_payload();
  }
  Send(std::move(res));
}

void HttpSession::Upgrade(Request req) {
  const std::string_view target(req.target().data(), req.target().size());
  if (PathOf(target) != "/bridge" || !server_.CookieOk(Field(req, http::field::cookie)))
    return Send(Plain(req, http::status::forbidden, "forbidden\n"));
  auto page = QueryValue(target, "page");
  // The page must name a known resource. Checks made before the release still answer on stream_.
  if (!page || !server_.Resources().Find(*page))
    return Send(Plain(req, http::status::not_found, "no such page\n"));
  // From here the socket belongs to the BridgeSession. This object reads no more and goes when its
  // last handler reference does.
  auto session = std::make_shared<BridgeSession>(stream_.release_socket(), server_, *page);
  if (!server_.Claim(*page, session)) {
    // Refused: the page already has a live session. Answer on the socket the session took.
    session->Refuse(std::move(req));
    return;
  }
  session->Accept(std::move(req));
}

void HttpSession::Send(Response res) {
  // The response lives in pending_ until the write completes, and close is read before the write
  // starts.
  pending_ = std::make_shared<Response>(std::move(res));
  const bool close = pending_->need_eof();
  http::async_write(
      stream_, *pending_, [self = shared_from_this(), close](beast::error_code ec, size_t) {
        self->pending_.reset();
        if (ec || close) {
          beast::error_code ignored;
          // Only the send side is shut and no read follows, so the session ends here.
          self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
          return;
        }
        // Otherwise the connection waits for its next request.
        self->Read();
      });
}

}  // namespace Gui
