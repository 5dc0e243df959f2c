// VirtualPty: a virtual serial port made of a pseudo-terminal, and the device the port object
// uses on its master. Kernel termbits only: never <termios.h> here.
#include "platform/VirtualPty.h"

#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/DeviceHolder.h"
#include "platform/SerialTermios.h"
#include "platform/TextFile.h"
#include "platform/TtyModesIo.h"

namespace Platform {
namespace {

std::string ReadLink(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Serial ports belong to the group "dialout" on Debian; the pty follows when that group exists.
void GiveToDialout(const std::string& slave) {
  std::vector<char> buf(4096);
  group g{};
  group* found = nullptr;
  if (::getgrnam_r("dialout", &g, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    if (::chown(slave.c_str(), static_cast<uid_t>(-1), found->gr_gid) == 0) {
      ::chmod(slave.c_str(), 0660);
    }
  }
}

}  // namespace

// The device of one open of the port object. Read, Wait and TakeEvents belong to the port's wait
// thread (held_ and openChanged_ are its own); the others may come from any thread.
class VirtualPtyDevice final : public SerialDevice {
 public:
  explicit VirtualPtyDevice(std::shared_ptr<VirtualPty> pty) : pty_(std::move(pty)) {}

  SerialIo Read(std::span<uint8_t> out) override {
    SerialIo io;
    if (out.empty()) return io;
    // A change found before (by a status byte, or by a change of ours) is reported before any
    // byte read after it.
    if (pty_->TakeUnmarked()) {
      io.changed = true;
      return io;
    }
    // Packet mode puts a status byte ahead of the data; the buffer is kept for the next read.
    if (packet_.size() < out.size() + 1) packet_.resize(out.size() + 1);
    std::vector<uint8_t>& packet = packet_;
    ssize_t n;
    do {
      n = ::read(pty_->master_, packet.data(), out.size() + 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // EAGAIN: nothing; EIO: no application holds the slave. Neither loses the port.
      if (errno != EAGAIN && errno != EIO) io.result = Result::FromErrno(errno, "read");
      return io;
    }
    if (n == 0) return io;
    if (packet[0] == TIOCPKT_DATA) {
      io.count = static_cast<size_t>(n) - 1;
      std::copy_n(packet.begin() + 1, io.count, out.begin());
      return io;
    }
    // A status byte: the application changed its settings (TIOCPKT_IOCTL) or its flow state.
    // The settings are read now, in turn with the data: a change goes behind the bytes read
    // before it. Not while a change of ours is being made: it records what came before it.
    if (held_) {
      std::lock_guard<std::mutex> lock(changeMutex_);
      pty_->RecordSettings(true);
    }
    io.changed = pty_->TakeUnmarked();
    return io;
  }

  SerialIo Write(std::span<const uint8_t> data) override {
    SerialIo io;
    if (data.empty()) return io;
    // Nobody holds the port, or the last application has let go and its close is not told yet
    // (bytes for that one must not reach the next): dropped, never kept for a later one.
    if (closePending_.load() || !pty_->IsHeld()) {
      io.count = data.size();
      return io;
    }
    // An application holds the port and its open is not told yet: the bytes wait in the port's
    // queue until it is (the open's notice wakes the wait thread at once), as for a full pty.
    if (!told_.load()) return io;
    ssize_t n;
    do {
      n = ::write(pty_->master_, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      io.count = static_cast<size_t>(n);
    } else if (errno == EIO) {
      io.count = data.size();  // the application let go just now: dropped as above
    } else if (errno != EAGAIN) {
      io.result = Result::FromErrno(errno, "write");
    }
    return io;
  }

  SerialWait Wait(const WakeEvent& wake, bool wantInput, bool wantOutput, int timeoutMs) override {
    if (wantOutput && !wantInput) return WaitForRoom(wake, timeoutMs);
    pollfd p[3];
    nfds_t n = 0;
    p[n++] = {pty_->notice_.Fd(), POLLIN, 0};
    if (wake.Valid()) p[n++] = {wake.Fd(), POLLIN, 0};
    // Without an application the master shows a hang-up all the time: then only the notice of an
    // open wakes us.
    if (held_) {
      p[n++] = {pty_->master_,
                static_cast<short>((wantInput ? POLLIN : 0) | (wantOutput ? POLLOUT : 0)), 0};
    }
    // An application that came before this wait (one that kept the port across a take-over) is
    // reported at once: no notice will come for it.
    pollfd now{pty_->master_, POLLIN, 0};
    ::poll(&now, 1, 0);
    // So is a change found and not reported by a Read yet.
    const bool unmarked = pty_->HasUnmarked();
    if (((now.revents & POLLHUP) == 0) != held_ || closeSeen_ || unmarked) timeoutMs = 0;
    SerialWait w;
    const int r = ::poll(p, n, timeoutMs);
    if (r > 0 && wake.Valid()) w.woken = (p[1].revents & POLLIN) != 0;
    pty_->notice_.Reset();  // before the look below: a later open or close signals it again
    pollfd q{pty_->master_, POLLIN | POLLOUT, 0};
    ::poll(&q, 1, 0);
    const bool hangUp = (q.revents & POLLHUP) != 0;
    bool held = !hangUp;
    if (held_ && hangUp && !closeSeen_) {
      // The application let go: from now on nothing more is written for it.
      closeSeen_ = true;
      told_.store(false);
      closePending_.store(true);
    }
    if (held_ && closeSeen_) {
      // A closing application's last bytes are read before its close is reported. The close is
      // reported even when an application has opened the port again meanwhile (then at once):
      // the next look reports that one's open, so each session has its start and its end.
      held = hangUp && wantInput && (q.revents & POLLIN) != 0;
    }
    if (held != held_) {
      held_ = held;
      openChanged_ = true;
      if (!held) {
        closeSeen_ = false;
        pty_->FlushToApplication();
      }
      pty_->SetApplication(held);
    }
    w.input = wantInput && ((q.revents & POLLIN) != 0 || unmarked);
    w.output = wantOutput && (!held || (q.revents & POLLOUT) != 0);
    w.lost = (q.revents & (POLLERR | POLLNVAL)) != 0;
    return w;
  }

  uint32_t TakeEvents() override {
    if (held_) {
      // A change whose status byte has not come (an application that cleared EXTPROC sends
      // none): it goes behind the bytes read so far, reported by the next Read.
      std::lock_guard<std::mutex> lock(changeMutex_);
      pty_->RecordSettings(true);
    }
    const uint32_t bits = openChanged_ ? kSerialEvAppOpenChanged : 0;
    // Bytes go to an application from the moment its open is told (after those the wait thread
    // wrote out in this pass, which were for nobody).
    if (openChanged_ && held_) told_.store(true);
    // From the close's turn on, bytes belong to whichever application comes next.
    if (openChanged_) closePending_.store(false);
    openChanged_ = false;
    return bits;
  }

  uint32_t TakeChange() override { return pty_->TakeChange(); }

  Result SetBaudRate(uint32_t baud) override {
    return Change([&](TtyModes& m) { return ApplyBaudRate(m, baud); });
  }
  uint32_t GetBaudRate() const override { return pty_->Settings().baud; }

  Result SetLineControl(const SerialLineControl& lc) override {
    Result r = Change([&](TtyModes& m) { return ApplyLineControl(m, lc); });
    if (r && !(pty_->Settings().lineControl == lc)) {
      return Result::Fail("a virtual port keeps 8 data bits without parity", EINVAL);
    }
    return r;
  }
  SerialLineControl GetLineControl() const override { return pty_->Settings().lineControl; }

  Result SetHandFlow(const SerialHandFlow& hf) override {
    return Change([&](TtyModes& m) {
      ApplyHandFlow(m, hf);
      return Result::Ok();
    });
  }
  SerialHandFlow GetHandFlow() const override { return pty_->Settings().handFlow; }

  std::optional<uint32_t> GetModemStatus() override { return std::nullopt; }
  Result SetLine(SerialLine, bool) override {
    return Result::Fail("a virtual port has no modem lines", ENOTTY);
  }
  Result SetBreak(bool) override { return Result::Fail("a virtual port has no break", ENOTTY); }

  size_t InputQueue() override {
    int n = 0;
    if (::ioctl(pty_->master_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
  }

 private:
  // A writer's wait (any thread): room in the master, or the close. The open state and the
  // notice belong to the wait thread, so this wait leaves them alone. Without an application
  // there is room: writes are dropped then.
  SerialWait WaitForRoom(const WakeEvent& wake, int timeoutMs) const {
    pollfd p[2] = {{pty_->master_, POLLOUT, 0}, {wake.Fd(), POLLIN, 0}};
    const nfds_t n = wake.Valid() ? 2 : 1;
    SerialWait w;
    if (::poll(p, n, timeoutMs) > 0) {
      w.woken = n == 2 && (p[1].revents & POLLIN) != 0;
      w.output = (p[0].revents & (POLLOUT | POLLHUP)) != 0;
      w.lost = (p[0].revents & (POLLERR | POLLNVAL)) != 0;
    }
    return w;
  }

  // Changes the application's modes from our side; the change is not reported back to us.
  Result Change(const std::function<Result(TtyModes&)>& apply) {
    std::lock_guard<std::mutex> lock(changeMutex_);
    pty_->RecordSettings(true);  // what the application did before stays reported
    if (Result r = ChangeTtyModes(pty_->master_, apply); !r) return r;
    pty_->RecordSettings(false);
    return Result::Ok();
  }

  const std::shared_ptr<VirtualPty> pty_;
  std::mutex changeMutex_;  // one change from our side at a time
  bool held_ = false;       // wait thread only: an application held the port at the last look
  bool openChanged_ = false;  // wait thread only: held_ changed since the last TakeEvents
  bool closeSeen_ = false;  // wait thread only: held_, and the application has let go since
  std::atomic<bool> told_{false};  // the open of the application holding the port was told
  std::atomic<bool> closePending_{false};  // an application let go and its close is not told yet
  std::vector<uint8_t> packet_;  // wait thread only: Read's buffer
};

VirtualPty::Created VirtualPty::Create(const std::string& dir, const std::string& name,
                                       std::shared_ptr<OpenWatcher> watcher) {
  Created out;
  if (!IsValidPortName(name)) {
    out.result = Result::Fail("invalid port name: " + name, EINVAL);
    return out;
  }
  const std::string link = dir + "/" + name;
  struct stat st{};
  if (::lstat(link.c_str(), &st) == 0) {
    out.result = Result::FromErrno(EEXIST, link);
    return out;
  }
  std::shared_ptr<VirtualPty> pty(new VirtualPty);
  if (!pty->notice_.Valid()) {
    out.result = pty->notice_.Creation();
    return out;
  }
  pty->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty->master_ < 0) {
    out.result = Result::FromErrno(errno, "posix_openpt");
    return out;
  }
  char slave[128] = {};
  if (::grantpt(pty->master_) != 0 || ::unlockpt(pty->master_) != 0 ||
      ::ptsname_r(pty->master_, slave, sizeof slave) != 0) {
    out.result = Result::FromErrno(errno, "unlockpt");
    return out;
  }
  pty->slave_ = slave;
  const Result raw = MakeTtyRaw(pty->master_, [](TtyModes& m) {
    MakeRawVirtual(m);
    ApplyBaudRate(m, 9600);
    ApplyLineControl(m, SerialLineControl{0, 0, 8});
    ApplyHandFlow(m, SerialHandFlow{kDtrControl, kRtsControl, 0, 0});
    return Result::Ok();
  });
  if (!raw) {
    out.result = raw;
    return out;
  }
  int one = 1;
  if (::ioctl(pty->master_, TIOCPKT, &one) != 0) {
    out.result = Result::FromErrno(errno, "pty modes");
    return out;
  }
  GiveToDialout(pty->slave_);
  // Open and close the slave once: from now on the master shows a hang-up exactly while no
  // application holds the slave.
  const int s = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s < 0) {
    out.result = Result::FromErrno(errno, pty->slave_);
    return out;
  }
  ::close(s);
  const OpenWatcher::Watched watched = watcher->Watch(pty->slave_, pty->notice_);
  if (!watched.result) {
    out.result = watched.result;
    return out;
  }
  pty->watcher_ = std::move(watcher);
  pty->watch_ = watched.id;
  pty->RecordSettings(false);
  // Last: only a finished port gets a name.
  if (::symlink(slave, link.c_str()) != 0) {
    out.result = Result::FromErrno(errno, link);
    return out;
  }
  pty->link_ = link;
  out.pty = std::move(pty);
  return out;
}

VirtualPty::~VirtualPty() {
  if (!link_.empty() && ReadLink(link_) == slave_) ::unlink(link_.c_str());
  // Before the notice event goes: the watcher never signals it after this.
  if (watcher_ != nullptr) watcher_->Unwatch(watch_);
  if (master_ >= 0) ::close(master_);
}

std::unique_ptr<SerialDevice> VirtualPty::MakeDevice() {
  {
    // Changes an earlier device reported among its bytes went with that device's stream: the
    // new one starts from the settings in force, with only the changes no Read has reported.
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.erase(changes_.begin(), changes_.end() - static_cast<long>(unmarked_));
    if (changes_.empty()) settings_ = seen_;
  }
  return std::make_unique<VirtualPtyDevice>(shared_from_this());
}

bool VirtualPty::IsHeld() const {
  pollfd q{master_, 0, 0};
  if (::poll(&q, 1, 0) < 0) return false;
  return (q.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

VirtualSettings VirtualPty::Settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

std::string VirtualPty::ApplicationName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return application_;
}

bool VirtualPty::ReadSettings(VirtualSettings& out) const {
  TtyModes m;
  if (!ReadTtyModes(master_, m)) return false;
  out.baud = BaudRateFromModes(m);
  out.lineControl = LineControlFromModes(m);
  out.handFlow = HandFlowFromModes(m);
  return true;
}

void VirtualPty::RecordSettings(bool report) {
  VirtualSettings now;
  if (!ReadSettings(now)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (report) {
    Change change{0, now};
    if (now.baud != seen_.baud) change.bits |= kSerialEvBaudRateSet;
    if (!(now.lineControl == seen_.lineControl)) change.bits |= kSerialEvLineControlSet;
    if (!(now.handFlow == seen_.handFlow)) change.bits |= kSerialEvHandFlowSet;
    if (change.bits != 0) {
      changes_.push_back(change);
      ++unmarked_;
    }
  } else {
    // Our own change is in force at once; a change of the application's still to be told tells
    // the values in force when its turn comes.
    settings_ = now;
    for (Change& c : changes_) c.settings = now;
  }
  seen_ = now;
}

bool VirtualPty::HasUnmarked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unmarked_ != 0;
}

bool VirtualPty::TakeUnmarked() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unmarked_ == 0) return false;
  --unmarked_;
  return true;
}

uint32_t VirtualPty::TakeChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a change a Read has reported: the others have not come to their turn.
  if (changes_.size() <= unmarked_) return 0;
  const Change change = changes_.front();
  changes_.pop_front();
  settings_ = change.settings;
  return change.bits;
}

void VirtualPty::SetApplication(bool held) {
  std::string name = held ? ProcessHoldingDevice(slave_) : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  application_ = std::move(name);
  held_ = held;
}

bool VirtualPty::ApplicationHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void VirtualPty::FlushToApplication() const {
  // Bytes the last application's line discipline took in are only dropped by a flush on the
  // slave itself; those still on their way, by the master's output flush.
  const int s = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s >= 0) {
    ::ioctl(s, TCFLSH, TCIFLUSH);
    ::close(s);
  }
  ::ioctl(master_, TCFLSH, TCOFLUSH);
}

Result VirtualPty::PrepareFolder(const std::string& dir, const std::set<std::string>& keep) {
  // Applications of every user reach their ports through it.
  if (Result made = MakeFolders(dir, 0755); !made.ok()) return made;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return Result::FromErrno(errno, dir);
  if (!S_ISDIR(st.st_mode)) return Result::FromErrno(ENOTDIR, dir);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Result::FromErrno(errno, dir);
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || keep.count(name) != 0) continue;
    const std::string path = dir + "/" + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (ReadLink(path).rfind("/dev/pts/", 0) == 0) stale.push_back(path);
  }
  ::closedir(d);
  for (const std::string& path : stale) ::unlink(path.c_str());
  return Result::Ok();
}

}  // namespace Platform
