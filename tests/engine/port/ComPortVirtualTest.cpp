// The virtual COM port with pyserial (and plain Python) as the application on its pty.
#include "engine/port/ComPortVirtual.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RecordingPortOwner.h"
#include "support/TempFolder.h"

namespace {

using PvxTest::RecordingPortOwner;
using PvxTest::TempFolder;
using TestPeers::ChildProcess;

// Helpers every application script starts with; the port's path is its first argument.
const char* const kPrelude = R"(
import errno, os, select, sys
import serial
PORT = sys.argv[1]
def pattern(seed, n):
    return bytes(((i * 131 + seed + (i >> 8)) & 0xFF) for i in range(n))
def step(s):
    if s.read(1) == b'':
        sys.exit(3)
)";

// Generous bounds: python3 starting under a loaded machine (a parallel suite) is slow.
constexpr int kWaitMs = 60000;
constexpr std::chrono::milliseconds kWait{kWaitMs};

std::string Pattern(int seed, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed + (i >> 8)) & 0xFF);
  return out;
}

// The descriptors the process holds: all of them, and the inotify instances among them.
struct Descriptors {
  size_t all = 0;
  size_t inotify = 0;
};
Descriptors CountDescriptors() {
  Descriptors d;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++d.all;
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec).string() == "anon_inode:inotify") ++d.inotify;
  }
  return d;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

class ComPortVirtualApp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.UseForLocations();
    link_ = dir_ / "vport/COM5";
    port_->SetOwner(&owner_);
  }
  void TearDown() override {
    apps_.clear();
    port_->SetOwner(nullptr);
    port_->StopOpenThread();
  }

  // Creates COM5 through the open thread, as a connection does.
  void Create() {
    port_->SetName("COM5");
    ASSERT_TRUE(port_->StartOpenThread());
    ASSERT_TRUE(owner_.WaitEvent("created", 1, kWait));
    ASSERT_EQ(LinkTarget(link_).rfind("/dev/pts/", 0), 0u) << LinkTarget(link_);
  }

  ChildProcess& RunApp(const std::string& code, const std::vector<std::string>& more = {}) {
    const std::string name = "app" + std::to_string(apps_.size());
    const std::string script = TestPeers::WriteFile(dir_ / (name + ".py"), kPrelude + code);
    std::vector<std::string> argv{"/usr/bin/python3", script, link_};
    argv.insert(argv.end(), more.begin(), more.end());
    apps_.push_back(std::make_unique<ChildProcess>(argv, dir_ / (name + ".log")));
    return *apps_.back();
  }

  void Send(CComPortReal& port, const std::string& bytes) {
    EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              bytes.size());
  }

  // The events without the data notices.
  static std::vector<std::string> Events(const RecordingPortOwner& owner) {
    std::vector<std::string> out;
    for (const std::string& e : owner.Events()) {
      if (e != "data") out.push_back(e);
    }
    return out;
  }

  TempFolder dir_;
  std::string link_;
  RecordingPortOwner owner_;
  Common::Ptr<CComPortVirtual> port_{new CComPortVirtual};
  std::vector<std::unique_ptr<ChildProcess>> apps_;
};

TEST_F(ComPortVirtualApp, OpenSettingsChangesAndCloseReachTheOwnerOnceEach) {
  std::mutex nameMutex;
  std::vector<std::string> names;
  owner_.SetReact([&](CComPort& port, const std::string& event) {
    if (event != "opened:1") return;
    const auto name = static_cast<CComPortVirtual&>(port).GetApplicationName();
    std::lock_guard<std::mutex> lock(nameMutex);
    names.push_back(name.value_or("?"));
  });
  Create();
  ChildProcess& app = RunApp(R"(
s = serial.Serial(PORT, 9600, timeout=30)
step(s)
s.baudrate = 19200
step(s)
s.stopbits = 2
step(s)
s.rtscts = True
step(s)
s.xonxoff = True
step(s)
s.close()
)");
  ASSERT_TRUE(owner_.WaitEvent("opened:1", 1, kWait));
  EXPECT_EQ(port_->GetCurrentSettingsText(), "9600,N,8,1");
  // Each change is answered only after the owner heard it, so none can merge with the next.
  const std::vector<std::string> steps = {"baud:19200", "line:2,0,8", "handflow:9,128",
                                          "handflow:9,131"};
  Send(*port_, "g");
  for (const std::string& expected : steps) {
    ASSERT_TRUE(owner_.WaitEvent(expected, 1, kWait)) << expected;
    Send(*port_, "g");
  }
  ASSERT_TRUE(owner_.WaitEvent("opened:0", 1, kWait));
  EXPECT_TRUE(app.WaitExit(kWaitMs));
  EXPECT_EQ(port_->GetCurrentSettingsText(), "");  // nobody holds the port

  // A second application, killed instead of closing the port, sets everything back at once.
  RunApp("s = serial.Serial(PORT, 115200)\nstep(s)\n");
  ASSERT_TRUE(owner_.WaitEvent("opened:1", 2, kWait));
  ASSERT_TRUE(owner_.WaitEvent("baud:115200", 1, kWait));
  EXPECT_TRUE(port_->IsOpenedByApplication());
  apps_.pop_back();  // SIGTERM
  ASSERT_TRUE(owner_.WaitEvent("opened:0", 2, kWait));
  EXPECT_FALSE(port_->IsOpenedByApplication());

  const std::vector<std::string> expected = {"created", "opened:1", "baud:19200", "line:2,0,8",
                                             "handflow:9,128", "handflow:9,131", "opened:0",
                                             "opened:1", "baud:115200", "handflow:1,64",
                                             "line:0,0,8", "opened:0"};
  EXPECT_EQ(Events(owner_), expected);
  std::lock_guard<std::mutex> lock(nameMutex);
  EXPECT_EQ(names, (std::vector<std::string>{"python3", "python3"}));
}

TEST_F(ComPortVirtualApp, SixtyFourKibibytesBothWaysByteExact) {
  Create();
  ChildProcess& app = RunApp(R"(
s = serial.Serial(PORT, timeout=30)
s.write(pattern(1, 65536))
got = s.read(65536)
s.write(b'OK' if got == pattern(2, 65536) else b'NO' + str(len(got)).encode())
s.close()
)");
  ASSERT_TRUE(owner_.WaitEvent("opened:1", 1, kWait));
  ASSERT_TRUE(owner_.WaitData(65536, kWait));
  EXPECT_TRUE(owner_.Data() == Pattern(1, 65536));
  Send(*port_, Pattern(2, 65536));
  ASSERT_TRUE(owner_.WaitEvent("opened:0", 1, kWait));
  EXPECT_EQ(owner_.Data().substr(65536), "OK");
  EXPECT_TRUE(app.WaitExit(kWaitMs));
}

TEST_F(ComPortVirtualApp, NextApplicationGetsNoStaleBytes) {
  Create();
  // Reads one byte and leaves the rest of what was sent unread.
  RunApp("s = serial.Serial(PORT, timeout=30)\nstep(s)\ns.close()\n");
  ASSERT_TRUE(owner_.WaitEvent("opened:1", 1, kWait));
  Send(*port_, "gstale");
  ASSERT_TRUE(owner_.WaitEvent("opened:0", 1, kWait));
  Send(*port_, "nobody");  // no application holds the port
  // Plain descriptor, no flush of its own: reads until "fresh" and echoes what it got.
  ChildProcess& second = RunApp(R"(
fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY)
os.write(fd, b'?')
got = b''
while not got.endswith(b'fresh') and len(got) < 64:
    r, _, _ = select.select([fd], [], [], 30)
    if not r:
        break
    got += os.read(fd, 64)
os.write(fd, b'=' + got)
os.close(fd)
)");
  ASSERT_TRUE(owner_.WaitData(1, kWait));
  EXPECT_EQ(owner_.Data(), "?");
  Send(*port_, "fresh");
  ASSERT_TRUE(owner_.WaitEvent("opened:0", 2, kWait));
  EXPECT_EQ(owner_.Data(), "?=fresh");
  EXPECT_TRUE(second.WaitExit(kWaitMs));
}

TEST_F(ComPortVirtualApp, DetachKeepsTheApplicationForTheNextPortAndRemoveEndsIt) {
  Create();
  ChildProcess& app = RunApp(R"(
s = serial.Serial(PORT, timeout=30)
s.write(b'hello')
got = s.read(4)
s.write(b'pong:' + got)
r, _, _ = select.select([s.fileno()], [], [], 30)
if not r:
    sys.exit(5)
try:
    d = os.read(s.fileno(), 1)
except OSError as e:
    d = b'' if e.errno == errno.EIO else b'x'
sys.exit(0 if d == b'' else 4)
)");
  ASSERT_TRUE(owner_.WaitEvent("opened:1", 1, kWait));
  ASSERT_TRUE(owner_.WaitData(5, kWait));
  port_->Detach();
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_TRUE(Exists(link_));

  // The next connection's port takes the port over, the application's descriptor still open.
  RecordingPortOwner next("next");
  Common::Ptr<CComPortVirtual> port2(new CComPortVirtual);
  port2->SetOwner(&next);
  ASSERT_TRUE(port2->OpenByName("COM5"));
  ASSERT_TRUE(next.WaitEvent("opened:1", 1, kWait));
  EXPECT_EQ(port2->GetApplicationName().value_or(""), "python3");
  Send(*port2, "ping");
  ASSERT_TRUE(next.WaitData(9, kWait));
  EXPECT_EQ(next.Data(), "pong:ping");
  EXPECT_FALSE(port_->Close());  // the detached object removes nothing
  EXPECT_TRUE(Exists(link_));

  // Removing the port: the application reads end of file and the link is gone.
  EXPECT_TRUE(port2->Close());
  EXPECT_TRUE(app.WaitExit(kWaitMs));
  EXPECT_FALSE(Exists(link_));
  port2->SetOwner(nullptr);
}

TEST_F(ComPortVirtualApp, OneWayXonXoffBecomesHardwareHandshakeUnheard) {
  Create();
  RunApp(R"(
import termios
fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY)
a = termios.tcgetattr(fd)
a[0] = (a[0] | termios.IXON) & ~termios.IXOFF
termios.tcsetattr(fd, termios.TCSANOW, a)
os.write(fd, b'x')
select.select([fd], [], [], 30)
os.read(fd, 1)
a = termios.tcgetattr(fd)
ok = (a[2] & termios.CRTSCTS) and not (a[0] & (termios.IXON | termios.IXOFF))
os.write(fd, b'Y' if ok else b'N')
os.close(fd)
)");
  // The settings change is handled before the byte written after it.
  ASSERT_TRUE(owner_.WaitData(1, kWait));
  Send(*port_, "g");
  ASSERT_TRUE(owner_.WaitEvent("opened:0", 1, kWait));
  EXPECT_EQ(owner_.Data(), "xY");
  EXPECT_EQ(Events(owner_), (std::vector<std::string>{"created", "opened:1", "opened:0"}));
}

// An owner whose network has no room until told: it leaves the port's bytes waiting, and writes
// down the bytes it takes and the application's baud rate changes in one line, in the order it
// hears them.
class ClosedNetworkOwner : public RecordingPortOwner {
 public:
  void OnPortData(CComPort& port, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!taking_) return;
    std::string bytes(count, '\0');
    bytes.resize(port.Read(reinterpret_cast<uint8_t*>(bytes.data()), count));
    line_ += bytes;
  }
  void OnBaudRateChanged(CComPort& port, uint32_t baud) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      line_ += "|" + std::to_string(baud) + "|";
    }
    RecordingPortOwner::OnBaudRateChanged(port, baud);
  }
  void Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    taking_ = true;
  }
  std::string Line() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_;
  }

 private:
  mutable std::mutex mutex_;
  bool taking_ = false;  // guarded by mutex_
  std::string line_;     // guarded by mutex_
};

// The application writes a block, drains, and changes the baud rate before the next block (once
// two changes with nothing between them), while the network takes nothing: each change waits in
// its place, behind the bytes the port read before it, and none is lost or told twice.
TEST_F(ComPortVirtualApp, SettingsChangesKeepTheirPlaceAmongTheBytes) {
  ClosedNetworkOwner owner;
  port_->SetOwner(&owner);
  // The port lets go of this owner however the test ends.
  const std::unique_ptr<CComPortVirtual, void (*)(CComPortVirtual*)> release(
      port_.get(), [](CComPortVirtual* p) { p->SetOwner(nullptr); });
  port_->SetName("COM5");
  ASSERT_TRUE(port_->StartOpenThread());
  ASSERT_TRUE(owner.WaitEvent("created", 1, kWait));
  constexpr size_t kBlock = 300;
  RunApp(R"(
import termios
fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY)
a = termios.tcgetattr(fd)
a[0] = 0; a[1] = 0
a[3] &= ~(termios.ECHO | termios.ICANON | termios.IEXTEN | termios.ISIG)
termios.tcsetattr(fd, termios.TCSANOW, a)
def go():
    select.select([fd], [], [], 30)
    if os.read(fd, 1) != b'g':
        sys.exit(3)
def baud(b):
    a = termios.tcgetattr(fd)
    a[4] = a[5] = b
    termios.tcsetattr(fd, termios.TCSANOW, a)
RATES = [termios.B19200, termios.B38400, termios.B57600, termios.B115200]
for k in range(4):
    os.write(fd, bytes([65 + k]) * 300)
    termios.tcdrain(fd)
    go()
    baud(RATES[k])
    if k == 3:
        go()
        baud(termios.B4800)
os.write(fd, b'E' * 300)
go()
os.close(fd)
)");
  ASSERT_TRUE(owner.WaitEvent("opened:1", 1, kWait));
  const auto until = [](const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!ready() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ready();
  };
  for (size_t k = 0; k < 4; ++k) {
    // The port has read the block: the change comes behind it.
    ASSERT_TRUE(until([&] { return port_->GetInQueue() == (k + 1) * kBlock; })) << k;
    Send(*port_, "g");
    if (k == 3) {
      // The port has found the first change before the second is made.
      ASSERT_TRUE(until([&] { return port_->PendingChanges() == 4; }));
      Send(*port_, "g");
    }
  }
  ASSERT_TRUE(until([&] { return port_->GetInQueue() == 5 * kBlock; }));
  owner.Take();
  port_->OfferReceived();
  std::string expected;
  const char* const rates[] = {"|19200|", "|38400|", "|57600|", "|115200||4800|"};
  for (int k = 0; k < 4; ++k) expected += std::string(kBlock, static_cast<char>('A' + k)) + rates[k];
  expected += std::string(kBlock, 'E');
  ASSERT_TRUE(until([&] { return owner.Line().size() >= expected.size(); })) << owner.Line();
  EXPECT_EQ(owner.Line(), expected);
  Send(*port_, "g");
  ASSERT_TRUE(owner.WaitEvent("opened:0", 1, kWait));
}

// What an application wrote and the network did not take before it closed the port never reaches
// the peers of the next application: the next one's open throws it away.
TEST_F(ComPortVirtualApp, WhatTheLastApplicationWroteAndNobodyTookIsNotTheNextOnes) {
  ClosedNetworkOwner owner;
  port_->SetOwner(&owner);
  const std::unique_ptr<CComPortVirtual, void (*)(CComPortVirtual*)> release(
      port_.get(), [](CComPortVirtual* p) { p->SetOwner(nullptr); });
  port_->SetName("COM5");
  ASSERT_TRUE(port_->StartOpenThread());
  ASSERT_TRUE(owner.WaitEvent("created", 1, kWait));
  ChildProcess& first = RunApp(R"(
fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY)
os.write(fd, b'old')
select.select([fd], [], [], 30)
os.close(fd)
)");
  ASSERT_TRUE(owner.WaitEvent("opened:1", 1, kWait));
  Send(*port_, "q");
  ASSERT_TRUE(owner.WaitEvent("opened:0", 1, kWait));
  ASSERT_TRUE(first.WaitExit(kWaitMs));
  EXPECT_EQ(port_->GetInQueue(), 3u);
  RunApp(R"(
fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY)
os.write(fd, b'fresh')
select.select([fd], [], [], 30)
os.close(fd)
)");
  ASSERT_TRUE(owner.WaitEvent("opened:1", 2, kWait));
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (port_->GetInQueue() < 5 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  owner.Take();
  port_->OfferReceived();
  while (owner.Line().size() < 5 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(owner.Line(), "fresh");
  Send(*port_, "g");
  ASSERT_TRUE(owner.WaitEvent("opened:0", 2, kWait));
}

// An owner that can hold the port's wait thread in OnPortData, as a slow network does.
class GatedOwner : public RecordingPortOwner {
 public:
  ~GatedOwner() override { Release(); }
  void OnPortData(CComPort& port, size_t count) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_ || passes_ > 0; });
      if (holding_) --passes_;
    }
    RecordingPortOwner::OnPortData(port, count);
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  // Lets one held call go on.
  void Pass() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Waits (bounded) until OnPortData was entered `times` times.
  bool WaitEntered(int times) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return entered_ >= times; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;  // guarded by mutex_
  int passes_ = 0;        // guarded by mutex_
  int entered_ = 0;       // guarded by mutex_
};

// The port's thread is busy with the network while an application closes the port with bytes
// still to read, and the next application opens it before the port has told that close: the
// first session still ends (its close is told) before the next one starts, and what the network
// sent for the first never reaches the second.
TEST_F(ComPortVirtualApp, AnApplicationBackBeforeTheLastOnesEndIsToldGetsASessionOfItsOwn) {
  GatedOwner owner;
  port_->SetOwner(&owner);
  // However the test ends: the held thread goes on first, then the port lets go of the owner.
  const std::unique_ptr<CComPortVirtual, void (*)(CComPortVirtual*)> detach(
      port_.get(), [](CComPortVirtual* p) { p->SetOwner(nullptr); });
  const std::unique_ptr<GatedOwner, void (*)(GatedOwner*)> release(&owner, [](GatedOwner* o) {
    o->Release();
  });
  port_->SetName("COM5");
  ASSERT_TRUE(port_->StartOpenThread());
  ASSERT_TRUE(owner.WaitEvent("created", 1, kWait));
  owner.Hold();
  // Fills the pty, waits for its cue, fills it again and lets go.
  const std::string cue = dir_ / "first.cue";
  ChildProcess& first = RunApp(R"(
import time
fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
def fill():
    try:
        while True:
            os.write(fd, b'x' * 4096)
    except BlockingIOError:
        pass
fill()
end = time.monotonic() + 30
while not os.path.exists(sys.argv[2]) and time.monotonic() < end:
    time.sleep(0.005)
fill()
os.close(fd)
)", {cue});
  ASSERT_TRUE(owner.WaitEvent("opened:1", 1, kWait));
  ASSERT_TRUE(owner.WaitEntered(1));
  TestPeers::WriteFile(cue, "");
  ASSERT_TRUE(first.WaitExit(kWaitMs));
  // The port looks again, finds the first application gone with its last bytes still to read,
  // and is held by the network once more.
  owner.Pass();
  ASSERT_TRUE(owner.WaitEntered(2));
  const std::string flag = dir_ / "second.open";
  ChildProcess& second = RunApp(R"(
fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY)
open(sys.argv[2], 'w').close()
got = b''
while not got.endswith(b'fresh') and len(got) < 64:
    r, _, _ = select.select([fd], [], [], 30)
    if not r:
        break
    got += os.read(fd, 64)
os.write(fd, b'=' + got)
os.close(fd)
)", {flag});
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!Exists(flag) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(Exists(flag));
  // The network still sends for the first application: the port has not told its end yet.
  Send(*port_, "late");
  owner.Release();
  ASSERT_TRUE(owner.WaitEvent("opened:1", 2, kWait)) << ::testing::PrintToString(Events(owner));
  Send(*port_, "fresh");
  ASSERT_TRUE(owner.WaitEvent("opened:0", 2, kWait));
  EXPECT_TRUE(second.WaitExit(kWaitMs));
  const std::string data = owner.Data();
  EXPECT_EQ(data.substr(data.find_first_not_of('x')), "=fresh");
  EXPECT_EQ(Events(owner), (std::vector<std::string>{"created", "opened:1", "opened:0",
                                                     "opened:1", "opened:0"}));
}

TEST(ComPortVirtualNames, OnlyValidNamesMakeLinksAndNothingForeignIsReplaced) {
  TempFolder dir;
  dir.UseForLocations();
  const std::string vport = dir / "vport";
  // Left by an earlier run, or not ours at all.
  ASSERT_EQ(::symlink("/dev/pts/4242", (vport + "/OLD").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (vport + "/COM8").c_str()), 0);
  TestPeers::WriteFile(vport + "/COM9", "keep");

  Common::Ptr<CComPortVirtual> port(new CComPortVirtual);
  ASSERT_TRUE(port->OpenByName("COM5"));
  EXPECT_FALSE(Exists(vport + "/OLD"));
  EXPECT_TRUE(port->Close());

  const std::vector<std::string> refused = {"", "..", "../x", "a/b", "COM 1", "x.y",
                                            "COM8", "COM9"};
  for (const std::string& name : refused) {
    Common::Ptr<CComPortVirtual> p(new CComPortVirtual);
    EXPECT_FALSE(p->OpenByName(name)) << name;
    EXPECT_FALSE(p->IsOpen()) << name;
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(vport)) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"COM8", "COM9"}));
  EXPECT_EQ(LinkTarget(vport + "/COM8"), "/dev/null");
  EXPECT_EQ(TestPeers::ReadFile(vport + "/COM9"), "keep");
  EXPECT_FALSE(Exists(dir / "x"));
}

TEST(ComPortVirtualMany, PortsBeyondTheUsersInotifyInstancesEachHearTheirOwnApplication) {
  // The user's inotify instances (128 by default, shared with every other program of the user)
  // must not cap how many virtual ports the service makes.
  constexpr size_t kPorts = 200;
  TempFolder dir;
  dir.UseForLocations();
  const Descriptors before = CountDescriptors();
  std::vector<std::unique_ptr<RecordingPortOwner>> owners;
  std::vector<Common::Ptr<CComPortVirtual>> ports;
  for (size_t i = 0; i < kPorts; ++i) {
    owners.push_back(std::make_unique<RecordingPortOwner>("conn" + std::to_string(i)));
    ports.emplace_back(new CComPortVirtual);
    ports.back()->SetOwner(owners.back().get());
    ASSERT_TRUE(ports.back()->OpenByName("V" + std::to_string(i))) << i;
  }
  const Descriptors after = CountDescriptors();
  EXPECT_LE(after.inotify, 1u);
  // Per port the pty master, its notice event and the port's own wake event; once per process
  // the watcher's instance and its stop event.
  EXPECT_LE(after.all - before.all, 3 * kPorts + 2);

  for (const size_t target : {size_t{0}, size_t{130}, kPorts - 1}) {
    SCOPED_TRACE(target);
    const std::string link = dir / ("vport/V" + std::to_string(target));
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << link;
    EXPECT_TRUE(owners[target]->WaitEvent("opened:1", 1, kWait));
    ::close(fd);
    EXPECT_TRUE(owners[target]->WaitEvent("opened:0", 1, kWait));
  }
  for (size_t i = 0; i < kPorts; ++i) {
    const size_t heard = owners[i]->Events().size();
    EXPECT_EQ(heard, (i == 0 || i == 130 || i == kPorts - 1) ? 2u : 0u) << i;
    ports[i]->SetOwner(nullptr);
    EXPECT_TRUE(ports[i]->Close()) << i;
  }
  ports.clear();
  EXPECT_LE(CountDescriptors().all, before.all + 2);  // the watcher's may stay
}

}  // namespace
