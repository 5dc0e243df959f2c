// One HTTP connection to the bridge server: checks every request, serves embedded files, trades
// the launch token for the cookie, and hands WebSocket upgrades to a BridgeSession.
#pragma once

#include <memory>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace Gui {

class BridgeServer;

// Lives while one of its operations is pending (server thread only).
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, BridgeServer& server);
  void Run();

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void Read();
  void OnRead(boost::beast::error_code ec);
  void Handle(Request req);
  void Upgrade(Request req);
  void Send(Response res);
  Response Plain(const Request& req, boost::beast::http::status status, const char* text) const;

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<Response> pending_;  // the response being written
  BridgeServer& server_;  // outlives every session (they die with its io_context)
};

}  // namespace Gui
