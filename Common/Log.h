// CLog: the service's one log. Numbered lines go to the log file and to the log pipe's client.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace Platform {
class CKeyStore;
class CUnixServer;
}  // namespace Platform

// Level bits: what a line is about. A line is written when its level shares a bit with the mask.
enum ELogLevel : uint32_t {
  kLogEvents = 1,  // service and connection events
  kLogUdp = 4,     // UDP send errors
  kLogCom = 8,     // serial port and virtual port diagnostics
};

class CLog {
 public:
  struct Config {
    std::string file;   // log file path; empty: no file. Made when missing, mode 0640 and the
                        // group "pvx" when that group exists (its members may read it)
    uint32_t mask = 1;  // level mask; 0 switches the log off, counter included
  };

  explicit CLog(Config config);
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // The process's log, made on first use from the configuration that ConfigureLog gave, or else
  // from the service key store ("LogFile", "LogLevel"; see ReadConfig).
  static CLog& Instance();

  // "LogFile" (sz) and "LogLevel" (dword) of the store's root key; a value that is missing, of
  // another type or (LogFile) longer than 1024 UTF-16 units keeps its default (no file, mask 1).
  static Config ReadConfig(Platform::CKeyStore& store);

  // Starts the log pipe: a seqpacket socket at path (mode 0660, peers checked) whose one client
  // receives every line that passes the mask as one UTF-16LE record, without line end. A client
  // that cannot take a line at once is dropped, so a client that does not read never slows a
  // writer. Lines written while no client is connected are not kept.
  Platform::Result StartPipe(const std::string& path);
  // Stops the log pipe (also done by the destructor).
  void StopPipe();
  // True while the log pipe has a client.
  bool PipeConnected() const;

  // Writes one line "<dd/mm/yyyy> <hh:mm:ss>  [<counter>] <text>" when level & mask != 0; the
  // counter advances for every write while the mask is not 0. Any thread; never throws. Lines are
  // numbered and delivered in the order of the calls, to the pipe and to the file alike. A text
  // never makes more than its one line: line feed, carriage return and tab are written as \n, \r
  // and \t, other C0 controls and DEL as \xHH, C1 controls, U+2028 and U+2029 as \uHHHH.
  //
  // The file is written outside the log's lock: the calling thread appends the lines queued so
  // far itself, unless another thread is doing so, which then takes this line too. So Write
  // returns once its line is in the file or queued for the thread writing it, and a slow file
  // holds up only that thread (and, once kMaxQueued bytes wait, the writers that come then, until
  // it has taken them).
  void Write(uint32_t level, std::string_view text);

  // Bytes of lines waiting for the file beyond which a writer waits for the file.
  static constexpr size_t kMaxQueued = size_t{1} << 20;

  // Receives every line that passes the mask, without line end, under the log's lock (the log
  // pipe). Must not block and must not write to the log.
  using LineSink = std::function<void(const std::string& line)>;
  void SetLineSink(LineSink sink);

  int32_t Counter() const;

 private:
  // Appends queued lines to the file, opening it first when it is not open; only the thread that
  // set writing_, without mutex_.
  void AppendToFile(const std::string& lines);
  // The log file for appending, made 0640 (group "pvx" when it exists) when missing; -errno on
  // failure.
  int OpenFile() const;

  const std::string file_;  // the log file; empty: none
  mutable std::mutex mutex_;
  std::condition_variable taken_;  // the file's writer took the queued lines
  const uint32_t mask_;
  int32_t counter_ = 0;    // guarded by mutex_
  LineSink sink_;          // guarded by mutex_
  std::unique_ptr<Platform::CUnixServer> pipe_;  // guarded by mutex_; taken before the server's lock
  std::string queued_;     // guarded by mutex_: lines formed, not yet handed to the file's writer
  bool writing_ = false;   // guarded by mutex_: a thread is appending lines to the file
  int fd_ = -1;            // the file's writer only (see writing_)
};

// The text as it may stand on one line of a log: line feed, carriage return and tab become \n, \r
// and \t, other C0 controls and DEL \xHH, C1 controls, U+2028 and U+2029 \uHHHH; everything else
// stays. Applying it twice changes nothing more. Any thread.
std::string OneLogLine(std::string_view text);

// Sets the configuration the process's log is made with; effective only before its first use.
void ConfigureLog(CLog::Config config);

// Starts the process's log pipe at Platform::LogPipePath() (the service does this at start).
Platform::Result StartLogPipe();

// Writes a line to the process's log.
void WriteLog(uint32_t level, std::string_view text);
