// One page document's WebSocket: carries the program's operation batches to the page and the
// page's replies and events back, in order.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "gui/core/PageDocument.h"

namespace Gui {

class BridgeServer;

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  BridgeSession(boost::asio::ip::tcp::socket socket, BridgeServer& server, std::string page);
  ~BridgeSession();

  // Server thread: completes the upgrade and starts reading, or answers 409 and closes.
  void Accept(Request req);
  void Refuse(Request req);
  // Server thread: closes the socket; pending batches fail with kNoDocument.
  void Close();

  // Any thread but the server's: sends the batch and waits for its answer at most `timeout`
  // (kScriptFailed then; kNoDocument when the session is or becomes closed).
  DocResult Send(const DocBatch& batch, std::chrono::milliseconds timeout);

  // From the end of the WebSocket handshake until the session ends: batches may be sent. Before
  // the handshake has completed nothing may be written on the socket.
  bool Live() const { return live_.load(); }
  // From Accept until the session ends: the session holds its page against a second copy.
  bool Holds() const { return holds_.load(); }
  const std::string& Page() const { return page_; }

 private:
  static constexpr size_t kMaxMessage = 8 * 1024 * 1024;  // bound on one page message
  static constexpr size_t kMaxQueue = 64;                 // bound on unsent batches

  void Read();
  void OnMessage(const std::string& text);
  void Write(std::string text);  // server thread
  void WriteNext();
  void End();  // server thread: marks closed once, fails pending, tells the server

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;  // server thread only
  boost::beast::flat_buffer buffer_;                               // server thread only
  std::deque<std::string> queue_;                                  // server thread only
  BridgeServer& server_;
  const std::string page_;
  std::atomic<bool> holds_{false};
  std::atomic<bool> live_{false};
  bool ended_ = false;  // server thread only

  std::mutex mutex_;  // guards nextId_ and pending_
  int64_t nextId_ = 0;
  std::map<int64_t, std::shared_ptr<std::promise<Json>>> pending_;
};

}  // namespace Gui
