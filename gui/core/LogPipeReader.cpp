// CLogPipeReader: connect, receive, decode, hand on; retry while the service is away.
#include "gui/core/LogPipeReader.h"

#include <cerrno>

#include "platform/Paths.h"
#include "platform/UnixClient.h"
#include "platform/Utf.h"

namespace Gui {

// Byte pairs are read low byte first: "A\0" gives u'A'. The loop needs two bytes per pass, so in a
// 3-byte record only bytes 0 and 1 are decoded and the last is dropped.
std::string DecodeLogRecord(const std::string& record) {
  std::u16string wide;
  wide.reserve(record.size() / 2);
  for (size_t i = 0; i + 1 < record.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(record[i]) |
                                         (static_cast<unsigned char>(record[i + 1]) << 8)));
  }
  return Platform::Utf16ToUtf8(wide);
}

CLogPipeReader::CLogPipeReader(Options options, LineSink sink)
    : options_(std::move(options)), sink_(std::move(sink)) {}

CLogPipeReader::~CLogPipeReader() { Stop(); }

void CLogPipeReader::Start() {
  // A thread left by RequestStop has running_ false but is still joinable; it must be joined
  // before thread_ is assigned, since assigning over a joinable std::thread terminates the
  // process.
  if (running_.load()) return;
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock before the thread starts, so the new thread does not see the previous
    // stop request.
    stop_ = false;
  }
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
}

void CLogPipeReader::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // Running() turns false at once, before the thread has actually ended.
  running_.store(false);
  wake_.notify_all();
}

void CLogPipeReader::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

bool CLogPipeReader::WaitRetry() {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for with a predicate returns true as soon as stop_ is set, so the negation gives false on
  // a stop and true when the full retry pause passed.
  return !wake_.wait_for(lock, options_.retry, [this] { return stop_; });
}

void CLogPipeReader::Run() {
  auto stopping = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  };
  Platform::CUnixClient client;
  while (!stopping()) {
    if (!client.IsOpen()) {
      // The path is chosen at each connect, so an empty option follows whatever LogPipePath()
      // returns at that moment.
      const std::string path = options_.path.empty() ? Platform::LogPipePath() : options_.path;
      if (!client.Connect(path, Platform::SocketKind::Seqpacket).ok()) {
        if (!WaitRetry()) break;
        continue;
      }
      connected_.store(true);
    }
    Platform::CUnixClient::Received received = client.Receive(options_.maxRecord, options_.slice);
    if (received.result.ok()) {
      sink_(DecodeLogRecord(received.data));
    } else if (received.result.error() != ETIMEDOUT) {
      client.Close();
      connected_.store(false);
    }
  }
  client.Close();
  connected_.store(false);
}

}  // namespace Gui
