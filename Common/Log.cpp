// CLog: numbered log lines to the log file and the log pipe.
#include "Common/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/FileIo.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/ServiceAccess.h"
#include "platform/UnixServer.h"
#include "platform/Utf.h"

namespace {

// Writes numbered log lines to an optional line sink, a pipe client and the log file. Instance
// builds the one CLog on first call, from the config given to ConfigureLog before then, or else
// from the service key store. Write forms each line under mutex_, flattens it with OneLogLine,
// sends it to the pipe as UTF-16LE and queues it for the file. Whichever thread finds no writer at
// work drains the queue with the lock released, so the file keeps the numbering order.
std::mutex g_configMutex;
std::optional<CLog::Config> g_config;  // guarded by g_configMutex

std::string NowText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

std::string OneLogLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char escape[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // 0 stands for past the end; it matches none of the byte values tested below.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto last = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04X", next);
      out += escape;
      ++i;
    } else if (c == 0xE2 && next == 0x80 && (last == 0xA8 || last == 0xA9)) {
      out += last == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

std::string Utf16LeBytes(const std::string& text) {
  const std::u16string wide = Platform::Utf8ToUtf16(text);
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (const char16_t unit : wide) {
    // Low byte first: unit 0x00E9 gives the bytes E9 00.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace

CLog::CLog(Config config) : file_(std::move(config.file)), mask_(config.mask) {
  if (!file_.empty()) fd_ = OpenFile();
}

int CLog::OpenFile() const {
  return Platform::OpenForAppend(file_, 0640, Platform::ServiceGroup());
}

CLog::~CLog() {
  StopPipe();
  Platform::CloseFd(fd_);
}

CLog::Config CLog::ReadConfig(Platform::CKeyStore& store) {
  Config config;
  if (auto file = store.GetString("", "LogFile")) {
    // The limit counts UTF-16 units, not bytes; a longer value is ignored.
    if (Platform::Utf8ToUtf16(*file).size() <= 1024) config.file = std::move(*file);
  }
  if (auto mask = store.GetDword("", "LogLevel")) config.mask = *mask;
  return config;
}

CLog& CLog::Instance() {
  static CLog log([] {
    {
      std::lock_guard<std::mutex> lock(g_configMutex);
      // Runs once, inside the static's initialisation; a ConfigureLog after the first Instance has
      // no effect.
      if (g_config) return *g_config;
    }
    return ReadConfig(*Platform::ServiceKeyStore());
  }());
  return log;
}

Platform::Result CLog::StartPipe(const std::string& path) {
  auto server = std::make_unique<Platform::CUnixServer>(Platform::SocketKind::Seqpacket);
  Platform::Result started = server->Start(path);
  if (!started.ok()) return started;
  std::unique_ptr<Platform::CUnixServer> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(pipe_);
    pipe_ = std::move(server);
  }
  return started;  // an older pipe is stopped here, outside the lock
}

bool CLog::PipeConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pipe_ && pipe_->Connected();
}

void CLog::StopPipe() {
  std::unique_ptr<Platform::CUnixServer> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // old goes out of scope after the guarded block, so the server is destroyed without mutex_
    // held.
    old = std::move(pipe_);
  }
}

void CLog::SetLineSink(LineSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

int32_t CLog::Counter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counter_;
}

void CLog::AppendToFile(const std::string& lines) {
  if (fd_ < 0) fd_ = OpenFile();  // a failed open is tried again next time
  if (fd_ < 0) return;
  (void)Platform::AppendAll(fd_, lines);  // a failed file write is not fatal
}

void CLog::Write(uint32_t level, std::string_view text) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A zero mask returns before counter_ moves, so numbering pauses.
  if (mask_ == 0) return;
  if ((level & mask_) != 0) {
    std::string line = NowText();
    line += "  [";
    line += std::to_string(counter_);
    line += "] ";
    line += OneLogLine(text);
    if (sink_) sink_(line);
    // A client that cannot take the line now is dropped; the line still reaches the file.
    if (pipe_ && pipe_->Connected()) (void)pipe_->Send(Utf16LeBytes(line), Platform::CUnixServer::SendMode::DropIfFull);
    if (!file_.empty()) {
      // Lines wait only while a writer is at work (see writing_), so this wait ends when it
      // takes them.
      taken_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
      queued_ += line;
      queued_ += "\r\n";
    }
  }
  // The counter also advances for a level the mask filters out: a filtered line between two
  // written ones leaves numbers n and n+2 in the log.
  ++counter_;
  // Another thread is already writing and will find these lines in its loop.
  if (writing_ || queued_.empty()) return;
  // This thread writes the file, in the order the lines were numbered, until none are left.
  writing_ = true;
  while (!queued_.empty()) {
    std::string lines;
    lines.swap(queued_);
    // The queue is now empty, so Writes waiting on taken_ can queue again.
    taken_.notify_all();
    // The file append runs without mutex_, so other threads can number and queue lines meanwhile.
    lock.unlock();
    AppendToFile(lines);
    lock.lock();
  }
  writing_ = false;
}

void ConfigureLog(CLog::Config config) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_config = std::move(config);
}

Platform::Result StartLogPipe() { return CLog::Instance().StartPipe(Platform::LogPipePath()); }

void WriteLog(uint32_t level, std::string_view text) { CLog::Instance().Write(level, text); }
