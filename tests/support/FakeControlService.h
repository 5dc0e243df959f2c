// CFakeControlService: a stand-in for the service on a real control socket, for front-end tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Common/MessageFramer.h"
#include "connections/ConnectionSettings.h"
#include "platform/UnixServer.h"

namespace PvxTest {

// Cuts requests with the real framer, records each (its operation type, "" when it does not parse,
// and its text) and writes the handler's answer ending with one line feed, as the service does.
class CFakeControlService : public Platform::CUnixServer {
 public:
  // What to answer: a reply text; "" answers nothing and keeps the client; nullopt drops the client.
  using Handler = std::function<std::optional<std::string>(const std::string& type, const std::string& text)>;

  CFakeControlService();
  ~CFakeControlService() override;

  // Any thread; the handler runs on the server thread, without the fake's lock.
  void SetHandler(Handler handler);
  std::vector<std::string> Types() const;
  std::vector<std::string> Texts() const;
  void ClearRequests();
  // True once at least n requests have been recorded since the last ClearRequests.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 protected:
  void OnConnect() override;
  bool OnData(std::string_view chunk) override;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  Handler handler_;
  std::vector<std::pair<std::string, std::string>> requests_;
  Common::CMessageFramer framer_;  // server thread only
};

using ConnectionList = std::vector<std::pair<EConnectionType, CConnectionSettings>>;

// A LIST reply holding each connection's element.
std::string MakeListReply(const ConnectionList& connections);
// A STAT reply holding, per connection, its name and a status with these traffic counters.
std::string MakeStatReply(const ConnectionList& connections, int64_t sent, int64_t received);
// A reply of the type holding `option` elements.
std::string MakeOptionReply(std::string_view type,
                            const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace PvxTest
