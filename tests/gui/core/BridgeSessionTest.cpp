// A page's bridge session seen from a WebSocket client: a batch sent the moment the session can be
// found travels as a proper server frame and its answer comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "gui/core/BridgeServer.h"
#include "gui/core/BridgeSession.h"

namespace PvxTest {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Gui::Json;

constexpr const char* kPage = "/p.html";

// A bridge server with one page that records the events it delivers.
struct Server {
  std::mutex mutex;
  std::vector<std::string> events;  // "open", "closed", ...
  Gui::BridgeServer bridge{Table(), [this](const std::string&, const Json& event) {
                             std::lock_guard lock(mutex);
                             events.push_back(event.value("ev", ""));
                           }};

  static Gui::ResourceTable Table() {
    Gui::ResourceTable table;
    table.Add(kPage, "text/html; charset=utf-8", "<p>page</p>");
    return table;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(bridge.Port()); }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }

  // The session cookie, as the browser gets it from the launch URL.
  std::string Cookie(net::io_context& io) {
    beast::tcp_stream stream(io);
    stream.expires_after(10s);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), bridge.Port()));
    const std::string url = bridge.LaunchUrl();
    http::request<http::empty_body> req{http::verb::get, url.substr(url.find("/launch")), 11};
    req.set(http::field::host, Host());
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    const std::string cookie(res[http::field::set_cookie]);
    return cookie.substr(0, cookie.find(';'));
  }
};

// The window between the server taking the upgrade and finishing its handshake: a batch sent to
// the session as soon as it can be found must not go out before the handshake has (it would leave
// as a client's frame, which the browser refuses by closing the connection: the page is lost).
TEST(BridgeSession, ABatchSentAsSoonAsTheSessionShowsReachesThePageAndIsAnswered) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Server server;
    ASSERT_TRUE(server.bridge.Start().ok());
    net::io_context io;
    const std::string cookie = server.Cookie(io);

    // The program's side: finds the session the moment it shows and sends at once.
    std::atomic<bool> stop{false};
    Gui::DocResult result;
    result.code = -1;
    std::thread program([&] {
      while (!stop) {
        if (auto session = server.bridge.SessionFor(kPage)) {
          Gui::DocBatch batch;
          batch.GetText(batch.ById("x"));
          result = session->Send(batch, 10s);
          return;
        }
      }
    });

    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).expires_after(10s);
    beast::get_lowest_layer(ws).connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), server.bridge.Port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, server.bridge.Origin());
    }));
    ws.handshake(server.Host(), std::string("/bridge?page=") + kPage);

    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    const Json request = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (!ec && request.contains("rq"))
      ws.write(net::buffer(Json{{"re", request["rq"]}, {"values", {7, "text"}}}.dump()), ec);
    stop = true;
    program.join();
    ASSERT_FALSE(ec) << "the page's first message: " << ec.message();
    ASSERT_TRUE(request.contains("rq")) << beast::buffers_to_string(buffer.data());
    EXPECT_EQ(result.code, Gui::kScriptOk);
    EXPECT_EQ(result.values, (std::vector<Json>{7, "text"}));
    EXPECT_EQ(server.Events(), std::vector<std::string>{"open"});
    ws.close(websocket::close_code::normal, ec);
    server.bridge.Stop();
  }
}

}  // namespace
}  // namespace PvxTest
