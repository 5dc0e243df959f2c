// CLogPipeReader: the thread that follows the service's log pipe and hands each line on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Gui {

// The log pipe is a seqpacket socket; each record is one service line in UTF-16LE without line
// end. The reader connects (retrying every `retry` while the service is away), receives records and
// calls the sink with each line as UTF-8 (unpaired surrogates and an odd last byte become U+FFFD /
// are dropped). It notices a stop within `slice` while connected and at once while waiting to
// retry.
//
// Start, RequestStop and Stop: one owner thread (the UI thread). The sink runs on the reader's own
// thread and must not block for long. `mutex_` guards stop_ (with `wake_`).
class CLogPipeReader {
 public:
  using LineSink = std::function<void(const std::string& line)>;

  struct Options {
    std::string path;                          // empty: Platform::LogPipePath() at each connect
    std::chrono::milliseconds retry{1000};     // pause between connect attempts
    std::chrono::milliseconds slice{200};      // longest single wait for a record
    size_t maxRecord = 64 * 1024;              // larger records are cut
  };

  CLogPipeReader(Options options, LineSink sink);
  ~CLogPipeReader();  // Stop
  CLogPipeReader(const CLogPipeReader&) = delete;
  CLogPipeReader& operator=(const CLogPipeReader&) = delete;

  // Starts the thread unless it runs; a thread that was asked to stop is joined first.
  void Start();
  // Asks the thread to end without waiting for it (the pipe is closed by the thread).
  void RequestStop();
  // Asks and waits until the thread has ended.
  void Stop();
  // True from Start until the thread has been asked to stop.
  bool Running() const { return running_.load(); }
  // True while the thread holds a connection to the pipe (tests wait on it).
  bool Connected() const { return connected_.load(); }

 private:
  void Run();
  bool WaitRetry();  // false when asked to stop

  const Options options_;
  const LineSink sink_;
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

// A log pipe record (UTF-16LE) as UTF-8 text.
std::string DecodeLogRecord(const std::string& record);

}  // namespace Gui
