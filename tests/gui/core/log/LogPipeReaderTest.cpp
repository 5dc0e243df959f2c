// The log pipe reader against the service's own log and its pipe server on a real seqpacket socket.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Log.h"
#include "gui/core/LogPipeReader.h"
#include "support/TempFolder.h"

namespace PvxTest {
namespace {

using namespace std::chrono_literals;

struct LogPipeReaderTest : ::testing::Test {
  TempFolder temp;
  std::string path = temp / "PVX_PIPE_LOG";
  CLog log{CLog::Config{"", 1}};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> lines;  // guarded by mutex: every line but the probes
  bool probed = false;             // guarded by mutex: a probe arrived

  Gui::CLogPipeReader::Options ReaderOptions() {
    Gui::CLogPipeReader::Options options;
    options.path = path;
    options.retry = 20ms;
    options.slice = 20ms;
    return options;
  }
  void Sink(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (line.size() >= 7 && line.compare(line.size() - 7, 7, "] probe") == 0) probed = true;
    else lines.push_back(line);
    arrived.notify_all();
  }
  // Writes probes until one arrives (the reader has connected), bounded.
  bool WaitConnected() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      probed = false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      log.Write(kLogEvents, "probe");
      std::unique_lock<std::mutex> lock(mutex);
      if (arrived.wait_for(lock, 20ms, [this] { return probed; })) return true;
    }
    return false;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, 20s, [&] { return lines.size() >= count; });
  }
};

TEST_F(LogPipeReaderTest, FollowsThePipeAcrossAServiceRestart) {
  Gui::CLogPipeReader reader(ReaderOptions(), [this](const std::string& l) { Sink(l); });
  reader.Start();  // before the service: it keeps trying
  ASSERT_TRUE(log.StartPipe(path).ok());
  ASSERT_TRUE(WaitConnected());

  log.Write(kLogEvents, "Connection \"a\" created");
  log.Write(kLogEvents, "\xC3\x9C" "nicode \xE2\x82\xAC \xF0\x9F\x98\x80");
  ASSERT_TRUE(WaitFor(2));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(lines[0].find("  ["), std::string::npos) << "the reader hands on the whole service line";
    EXPECT_NE(lines[0].find("] Connection \"a\" created"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] \xC3\x9C" "nicode \xE2\x82\xAC \xF0\x9F\x98\x80"), std::string::npos);
    lines.clear();
  }

  log.StopPipe();
  ASSERT_TRUE(log.StartPipe(path).ok());
  ASSERT_TRUE(WaitConnected()) << "the reader comes back after the pipe went away";
  reader.Stop();
  EXPECT_FALSE(reader.Running());
  EXPECT_FALSE(reader.Connected());

  reader.Start();  // shown again: a new thread follows the pipe
  ASSERT_TRUE(WaitConnected());
}

TEST(LogRecord, DecodesUtf16LittleEndian) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("a\0b\0", 4), "ab"},
      {std::string("\xAC\x20", 2), "\xE2\x82\xAC"},
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {std::string("\x3D\xD8", 2), "\xEF\xBF\xBD"},      // an unpaired surrogate
      {std::string("x\0y", 3), "x"},                     // an odd last byte
  };
  for (const auto& [record, text] : cases) EXPECT_EQ(Gui::DecodeLogRecord(record), text);
}

}  // namespace
}  // namespace PvxTest
