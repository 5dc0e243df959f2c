// One page document's WebSocket session.
#include "gui/core/BridgeSession.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "gui/core/BridgeServer.h"

namespace Gui {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

BridgeSession::BridgeSession(boost::asio::ip::tcp::socket socket, BridgeServer& server,
                             std::string page)
    : ws_(std::move(socket)), server_(server), page_(std::move(page)) {}

// Any batch still waiting gets a null Json, which is not an array, so its Send returns kNoDocument
// rather than waiting out its timeout.
BridgeSession::~BridgeSession() {
  // Waiters hold their own promise; tell them the document is gone.
  std::lock_guard lock(mutex_);
  for (auto& [id, p] : pending_)
    p->set_value(Json());
  pending_.clear();
}

void BridgeSession::Accept(Request req) {
  // The stream's expiry is lifted so that the WebSocket stream's own timeouts, the server defaults
  // set on the next line, govern the handshake and idle time instead.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // A page message longer than kMaxMessage makes the read fail, which ends the session through
  // Read.
  ws_.read_message_max(kMaxMessage);
  // The page is held from here on, before the handshake, so a second copy cannot claim it while
  // this one is still upgrading.
  holds_ = true;
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    // A failed handshake ends the session with live_ still false, so End delivers neither "open"
    // nor "closed".
    if (ec)
      return self->End();
    // Only now may a batch be written: a frame written while the handshake runs would go out
    // masked, as a client's, and the browser would drop the connection for it.
    self->live_ = true;
    // "open" is delivered before the first read starts, so the sink sees it ahead of any event the
    // page sends.
    self->server_.Deliver(self->page_, Json{{"ev", "open"}});
    self->Read();
  });
}

// The 409 goes over the plain TCP stream because no upgrade took place; `res` is captured in the
// handler so that it outlives the asynchronous write.
void BridgeSession::Refuse(Request req) {
  auto res =
      std::make_shared<http::response<http::string_body>>(http::status::conflict, req.version());
  res->set(http::field::content_type, "text/plain; charset=utf-8");
  res->body() = "this page already has a session\n";
  res->keep_alive(false);
  res->prepare_payload();
  http::async_write(ws_.next_layer(), *res,
                    [self = shared_from_this(), res](beast::error_code, size_t) {
                      // The socket is shut down whether or not the write succeeded; End is never
                      // called here.
                      beast::error_code ignored;
                      self->ws_.next_layer().socket().shutdown(
                          boost::asio::ip::tcp::socket::shutdown_both, ignored);
                    });
}

void BridgeSession::Close() {
  beast::error_code ignored;
  // Closing the socket makes the pending read and write complete with errors; their calls to End
  // then return at once because End has already run.
  beast::get_lowest_layer(ws_).socket().close(ignored);
  End();
}

void BridgeSession::End() {
  // Read errors, write errors and Close can all reach End; ended_ makes only the first call act.
  if (ended_)
    return;
  ended_ = true;
  holds_ = false;
  // live_ is cleared before pending_ is flushed, so a Send that starts afterwards fails at once
  // instead of adding a waiter.
  const bool wasLive = live_.exchange(false);
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, p] : pending_)
      p->set_value(Json());
    pending_.clear();
  }
  server_.Release(page_, this);
  // "closed" follows only a session that delivered "open".
  if (wasLive)
    server_.Deliver(page_, Json{{"ev", "closed"}});
}

void BridgeSession::Read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec)
      return self->End();  // closed by the page, timed out, or too large
    // Binary frames are read and discarded; the buffer is emptied after every message so the next
    // one starts clean.
    if (self->ws_.got_text())
      self->OnMessage(beast::buffers_to_string(self->buffer_.data()));
    self->buffer_.consume(self->buffer_.size());
    self->Read();
  });
}

void BridgeSession::OnMessage(const std::string& text) {
  // Parsing with exceptions off turns invalid JSON into a discarded value, which is not an object
  // and is dropped below.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object())
    return;  // not ours: ignored
  // A reply names the "rq" id its batch was sent with: a batch sent as {"rq":5,...} is answered by
  // {"re":5,"values":[...]}.
  if (auto re = message.find("re"); re != message.end() && re->is_number_integer()) {
    std::shared_ptr<std::promise<Json>> waiter;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(re->get<int64_t>());
      if (it == pending_.end())
        return;  // late answer to a batch that timed out
      // The promise is taken out under the lock and fulfilled outside it.
      waiter = std::move(it->second);
      pending_.erase(it);
    }
    auto values = message.find("values");
    // A reply without a "values" array counts as an empty answer, so Send fills every value with
    // null.
    waiter->set_value(values != message.end() && values->is_array() ? std::move(*values)
                                                                    : Json::array());
    return;
  }
  if (auto ev = message.find("ev"); ev != message.end() && ev->is_string()) {
    const std::string name = ev->get<std::string>();
    if (name == "open" || name == "closed")
      return;  // the server's own events; a page cannot forge them
    server_.Deliver(page_, message);
  }
}

void BridgeSession::Write(std::string text) {
  queue_.push_back(std::move(text));
  // Only one asynchronous write may run at a time: a text queued behind a running write is sent by
  // that write's completion handler.
  if (queue_.size() == 1)
    WriteNext();
}

void BridgeSession::WriteNext() {
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(queue_.front()),
                  [self = shared_from_this()](beast::error_code ec, size_t) {
                    if (ec) {
                      // After a failed write the remaining texts are dropped and the session ends.
                      self->queue_.clear();
                      return self->End();
                    }
                    self->queue_.pop_front();
                    if (!self->queue_.empty()) self->WriteNext();
                  });
}

// Send blocks its caller. The answer arrives through Read on the server thread, so waiting there
// would stall until the timeout.
DocResult BridgeSession::Send(const DocBatch& batch, std::chrono::milliseconds timeout) {
  if (!live_)
    return PageDocument::Failed(batch, kNoDocument, "");
  // The promise is shared so that OnMessage, End or the destructor can fulfil it, even after Send
  // has returned on a timeout.
  auto waiter = std::make_shared<std::promise<Json>>();
  std::future<Json> answer = waiter->get_future();
  int64_t id;
  {
    std::lock_guard lock(mutex_);
    // kMaxQueue caps the batches waiting for an answer; ids start at 1 and rise for each batch of
    // the session.
    if (pending_.size() >= kMaxQueue)
      return PageDocument::Failed(batch, kScriptFailed, "too many batches waiting");
    id = ++nextId_;
    pending_[id] = waiter;
  }
  std::string text =
      Json{{"rq", id}, {"ops", batch.Ops()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  // ws_ and queue_ belong to the server thread, so the write is posted there; ended_ is checked
  // there because the session may have ended since live_ was read.
  boost::asio::post(ws_.get_executor(),
                    [self = shared_from_this(), text = std::move(text)]() mutable {
                      if (self->ended_) return;
                      self->Write(std::move(text));
                    });
  if (answer.wait_for(timeout) != std::future_status::ready) {
    std::lock_guard lock(mutex_);
    // With its entry removed, a late reply is dropped in OnMessage.
    pending_.erase(id);
    return PageDocument::Failed(batch, kScriptFailed, "the page did not answer in time");
  }
  Json values = answer.get();
  // A null value comes from End or the destructor: the document went away.
  if (!values.is_array())
    return PageDocument::Failed(batch, kNoDocument, "");
  DocResult result;
  result.values.reserve(batch.Size());
  // The result always has batch.Size() values: for 3 ops answered with 2 values the third is null,
  // and extra values are ignored.
  for (size_t i = 0; i < batch.Size(); ++i)
    result.values.push_back(i < values.size() ? std::move(values[i]) : Json());
  return result;
}

}  // namespace Gui
