/*
 * Tests CLog, which numbers each call to Write, drops levels outside its mask, and sends each kept
 * line to its file with CRLF and to an optional line sink without it. Several tests read the file
 * back with ReadAll and check the "  [n] " number that follows the timestamp. This shows masked
 * lines still use a number, threads keep file order equal to number order, and a blocked file
 * write does not hold up other writers. Other tests cover escaping of control and line-break
 * characters, reading file and mask from a key store, and a local seqpacket pipe that sends
 * UTF-16LE records to one client at a time.
 */
#include "Common/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/KeyStore.h"
#include "platform/UnixClient.h"
#include "support/TempFolder.h"

namespace {

// The process id keeps concurrent test runs apart. The name is appended with no separator, so
// "mask.log" becomes ".../pvx-logtest-<pid>mask.log".
std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/pvx-logtest-" + std::to_string(::getpid()) + name;
}

// A file that does not exist yields an empty string, because the failed stream's buffer gives no
// characters.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, MaskSkipsLinesButCounterAdvances) {
  const auto path = TempPath("mask.log");
  std::remove(path.c_str());
  {
    CLog log({path, 9});
    std::vector<std::string> sunk;
    log.SetLineSink([&](const std::string& line) { sunk.push_back(line); });
    log.Write(1, "first");
    log.Write(4, "udp error");
    log.Write(8, "com step");
    ASSERT_EQ(sunk.size(), 2u);
    // The layout is date, time, two blanks, the bracketed number and the text. The sink gets the
    // line without its CRLF.
    EXPECT_TRUE(std::regex_match(sunk[0], std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d  \[0\] first)")))
        << sunk[0];
    EXPECT_NE(sunk[1].find("  [2] com step"), std::string::npos);
    EXPECT_EQ(log.Counter(), 3);
  }
  // The log has been destroyed at the end of the block before the file is read.
  const auto text = ReadAll(path);
  EXPECT_NE(text.find("[0] first\r\n"), std::string::npos);
  EXPECT_EQ(text.find("udp error"), std::string::npos);
  EXPECT_NE(text.find("[2] com step\r\n"), std::string::npos);
  std::remove(path.c_str());
}

TEST(Log, MaskZeroWritesNothingAndKeepsCounter) {
  const auto path = TempPath("off.log");
  std::remove(path.c_str());
  // Unlike a filtered level under a nonzero mask, mask 0 does not advance the counter at all.
  CLog log({path, 0});
  log.Write(1, "x");
  EXPECT_EQ(log.Counter(), 0);
  EXPECT_EQ(ReadAll(path), "");
}

TEST(Log, FileWhoseFolderAppearsLaterIsCreatedByNextLine) {
  const auto dir = TempPath("dir");
  const auto path = dir + "/service.log";
  // The folder does not exist yet, so the first line cannot be written and is not kept for later.
  // It still takes number 0, which is why the kept line is "[1]".
  CLog log({path, 1});
  log.Write(1, "lost");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  log.Write(1, "kept");
  const auto text = ReadAll(path);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("[1] kept\r\n"), std::string::npos);
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
}

// There are 2400 writes over eight threads. The loop below requires the file's lines to carry 0,
// 1, 2 and so on in file order.
TEST(Log, ConcurrentWritersLeaveEveryLineInTheFileInNumberOrder) {
  PvxTest::TempFolder temp;
  const std::string path = temp / "service.log";
  constexpr int kThreads = 8;
  constexpr int kEach = 300;
  {
    CLog log({path, 1});
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < kEach; ++i) log.Write(1, "writer " + std::to_string(t));
      });
    }
    for (std::thread& w : writers) w.join();
  }
  std::istringstream lines(ReadAll(path));
  std::string line;
  int expected = 0;
  // getline splits at the line feed and leaves the carriage return on the line, which does not
  // affect the find.
  while (std::getline(lines, line)) {
    ASSERT_NE(line.find("  [" + std::to_string(expected) + "] writer "), std::string::npos)
        << "line " << expected << ": " << line;
    ++expected;
  }
  EXPECT_EQ(expected, kThreads * kEach);
}

// The log file is a FIFO whose reader the test controls: a line longer than the FIFO holds keeps
// its writer inside the write until the test reads.
TEST(Log, AWriterNeverWaitsForAnotherThreadsFileWrite) {
  PvxTest::TempFolder temp;
  const std::string fifo = temp / "service.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read end is opened first and nonblocking, so this open does not wait for a writer, and the
  // log's later opening for writing finds a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // This is Linux's FIFO buffer size in bytes. A line of twice that size cannot fit, so its writer
  // stays blocked.
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  CLog log({fifo, 1});
  const std::string longLine(static_cast<size_t>(capacity) * 2, 'x');
  std::thread slow([&log, &longLine] { log.Write(1, longLine); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int held = 0;
  // Spins until the FIFO reports a full buffer, meaning the slow writer is stuck inside its write,
  // or until 10 seconds have passed.
  while ((::ioctl(reader, FIONREAD, &held) != 0 || held < capacity) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(held, capacity) << "the long line never filled the FIFO";

  // The slow thread is inside its write now: another line, and the log's counter, go on.
  auto quick = std::async(std::launch::async, [&log] {
    log.Write(1, "quick");
    return log.Counter();
  });
  // The result is taken before the FIFO is read, so this wait happens while the slow writer is
  // still blocked.
  const bool returned = quick.wait_for(std::chrono::seconds(10)) == std::future_status::ready;

  // Reading the FIFO frees the slow writer, which then writes the quick line after its own.
  std::string got;
  char buffer[65536];
  const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reads in 100 ms polls. The rest of the slow line comes first, and reading stops once the quick
  // line has arrived, within 10 seconds.
  while (got.find("quick\r\n") == std::string::npos &&
         std::chrono::steady_clock::now() < readUntil) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
  }
  slow.join();
  ::close(reader);
  EXPECT_TRUE(returned) << "a Write waited for the file write of another thread";
  EXPECT_EQ(quick.get(), 2);
  const size_t first = got.find("  [0] xxx");
  const size_t second = got.find("  [1] quick\r\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // Nothing may follow the quick line, so the FIFO held exactly the two lines.
  EXPECT_EQ(got.size(), second + std::string("  [1] quick\r\n").size());
}

TEST(Log, AValueNeverStartsALineOfItsOwn) {
  PvxTest::TempFolder temp;
  const std::string path = temp / "forged.log";
  const struct Case {
    const char* what;
    std::string text;
    std::string written;
  } cases[] = {
      {"line feed", "port\n01/01/2026 00:00:00  [7] forged", R"(port\n01/01/2026 00:00:00  [7] forged)"},
      {"carriage return", "a\rb", R"(a\rb)"},
      {"CR LF", "a\r\nb", R"(a\r\nb)"},
      {"tab", "a\tb", R"(a\tb)"},
      {"other C0 and DEL", std::string("a\x01") + "b\x7f", R"(a\x01b\x7F)"},
      {"NEL", "a\xC2\x85" "b", R"(a\u0085b)"},
      {"line separator", "a\xE2\x80\xA8" "b", R"(a\u2028b)"},
      {"paragraph separator", "a\xE2\x80\xA9" "b", R"(a\u2029b)"},
      {"other text stays", "K\xC3\xBC" "che \xE2\x82\xAC 100%", "K\xC3\xBC" "che \xE2\x82\xAC 100%"},
  };
  CLog log({path, 1});
  std::vector<std::string> sunk;
  log.SetLineSink([&](const std::string& line) { sunk.push_back(line); });
  for (const Case& c : cases) log.Write(1, c.text);
  const std::string text = ReadAll(path);
  std::vector<std::string> lines;
  // Splitting only at CRLF means any bare carriage return or line feed would stay inside a line
  // and fail the check below.
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), std::size(cases)) << text;
  ASSERT_EQ(sunk.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string tail = "  [" + std::to_string(i) + "] " + cases[i].written;
    EXPECT_TRUE(lines[i].ends_with(tail)) << cases[i].what << ": " << lines[i];
    EXPECT_EQ(lines[i], sunk[i]) << cases[i].what;
    EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos) << cases[i].what;
  }
}

// The cases run in order, and each one adds to the values the earlier ones stored. Without values
// the file is empty and the mask is 1. A string LogLevel is ignored, so the mask falls back to 1,
// and a 1025-character or dword LogFile gives an empty file.
TEST(Log, ConfigurationComesFromTheServiceStore) {
  PvxTest::TempFolder temp;
  auto store = Platform::CKeyStore::Open(temp / "registry");
  ASSERT_TRUE(store->CreateKey("").ok());
  struct Case {
    std::function<void()> put;
    std::string file;
    uint32_t mask;
  } cases[] = {
      {[] {}, "", 1},
      {[&] { store->SetString("", "LogFile", "/tmp/x.log"), store->SetDword("", "LogLevel", 9); }, "/tmp/x.log", 9},
      {[&] { store->SetString("", "LogLevel", "0"); }, "/tmp/x.log", 1},  // wrong type
      {[&] { store->SetString("", "LogFile", std::string(1025, 'f')); }, "", 1},  // too long
      {[&] { store->SetDword("", "LogFile", 3), store->SetDword("", "LogLevel", 0); }, "", 0},
  };
  for (const auto& c : cases) {
    c.put();
    const CLog::Config config = CLog::ReadConfig(*store);
    EXPECT_EQ(config.file, c.file);
    EXPECT_EQ(config.mask, c.mask);
  }
}

struct LogPipeTest : ::testing::Test {
  PvxTest::TempFolder temp;
  std::string pipe = temp / "run/PVX_PIPE_LOG";
  std::string file = temp / "service.log";

  // Spins with yield for up to 10 seconds and reports whether the condition became true.
  static bool WaitUntil(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline; std::this_thread::yield()) {
      if (done()) return true;
    }
    return false;
  }
};

TEST_F(LogPipeTest, PythonClientDecodesOneRecordPerLine) {
  CLog log({file, 9});
  ASSERT_TRUE(log.StartPipe(pipe).ok());
  // Each received packet is one record, decoded as UTF-16LE. The script prints the part after the
  // first two blanks, which drops the timestamp. It contains no double quote, since the shell
  // command wraps it in double quotes.
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET)\n"
      "s.settimeout(10)\n"
      "s.connect(sys.argv[1])\n"
      "print('ready',flush=True)\n"
      "for i in range(2):\n"
      "  r=s.recv(65536).decode('utf-16-le')\n"
      "  print(repr(r.split('  ',1)[1]))\n";
  FILE* py = ::popen(("/usr/bin/python3 -c \"" + script + "\" " + pipe).c_str(), "r");
  ASSERT_NE(py, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, py), nullptr);
  ASSERT_STREQ(line, "ready\n");
  // Writing only after the log reports the client means the test does not depend on lines written
  // before a client is served.
  ASSERT_TRUE(WaitUntil([&] { return log.PipeConnected(); }));
  log.Write(1, "Zähler \xF0\x9F\x98\x80 on");
  // This level is outside mask 9, so number 1 is missing from the output.
  log.Write(4, "masked");
  log.Write(8, "port step");
  std::string out;
  while (std::fgets(line, sizeof line, py) != nullptr) out += line;
  EXPECT_EQ(::pclose(py), 0);
  EXPECT_EQ(out, "'[0] Zähler \xF0\x9F\x98\x80 on'\n'[2] port step'\n");
}

TEST_F(LogPipeTest, ClientThatNeverReadsIsDroppedAndWritersGoOn) {
  CLog log({file, 1});
  ASSERT_TRUE(log.StartPipe(pipe).ok());
  Platform::CUnixClient idle;
  ASSERT_TRUE(idle.Connect(pipe, Platform::SocketKind::Seqpacket).ok());
  ASSERT_TRUE(WaitUntil([&] { return log.PipeConnected(); }));
  constexpr int kLines = 4000;
  const std::string text(300, 'w');  // about 2.4 MB of records: far beyond the socket's buffer
  // The client never reads, so the socket buffer fills. Every Write must still return.
  for (int i = 0; i < kLines; ++i) log.Write(1, text);  // would hang if a write waited
  EXPECT_EQ(log.Counter(), kLines);
  // The file still gets every line, up to number 3999.
  EXPECT_NE(ReadAll(file).find("[" + std::to_string(kLines - 1) + "] w"), std::string::npos);
  // The client got the records that fitted, in order, then the end of the connection.
  int records = 0;
  while (true) {
    // Receives until an error. ECONNRESET shows the log closed the connection with records still
    // unread, and an even size fits UTF-16 records.
    auto read = idle.Receive(65536, std::chrono::seconds(10));
    if (!read.result.ok()) {
      EXPECT_EQ(read.result.error(), ECONNRESET);
      break;
    }
    ASSERT_EQ(read.data.size() % 2, 0u);
    ++records;
  }
  EXPECT_GT(records, 0);
  EXPECT_LT(records, kLines);
  EXPECT_TRUE(WaitUntil([&] { return !log.PipeConnected(); }));
  // A new client is served afterwards.
  Platform::CUnixClient next;
  // Retries Connect until the log accepts a client again.
  ASSERT_TRUE(WaitUntil([&] { return next.Connect(pipe, Platform::SocketKind::Seqpacket).ok(); }));
  ASSERT_TRUE(WaitUntil([&] { return log.PipeConnected(); }));
  log.Write(1, "again");
  auto read = next.Receive(65536, std::chrono::seconds(10));
  ASSERT_TRUE(read.result.ok());
  EXPECT_EQ(read.data.size() % 2, 0u);
}

}  // namespace
