// CLog: numbered log lines to the log file and the log pipe.
#include "Common/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/FileIo.h"

namespace {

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

CLog::CLog(Config config) : config_(std::move(config)) {
  if (!config_.file.empty()) fd_ = Platform::OpenForAppend(config_.file);
}

CLog::~CLog() { Platform::CloseFd(fd_); }

CLog& CLog::Instance() {
  static CLog log([] {
    std::lock_guard<std::mutex> lock(g_configMutex);
    return g_config.value_or(Config{});
  }());
  return log;
}

void CLog::SetLineSink(LineSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

int32_t CLog::Counter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counter_;
}

bool CLog::AppendToFile(const std::string& line) {
  if (fd_ < 0) fd_ = Platform::OpenForAppend(config_.file);  // a failed open is retried per line
  if (fd_ < 0) return false;
  return Platform::AppendAll(fd_, line + "\r\n");
}

void CLog::Write(uint32_t level, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (config_.mask == 0) return;
  if ((level & config_.mask) != 0) {
    std::string line = NowText();
    line += "  [";
    line += std::to_string(counter_);
    line += "] ";
    line += text;
    if (sink_) sink_(line);
    if (!config_.file.empty()) AppendToFile(line);  // a failed file write is not fatal
  }
  ++counter_;
}

void ConfigureLog(CLog::Config config) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_config = std::move(config);
}

void WriteLog(uint32_t level, std::string_view text) { CLog::Instance().Write(level, text); }
