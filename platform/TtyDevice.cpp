// TtyDevice: a real serial port (or a pty standing in for one) opened under the port folder and
// driven through termios2, TIOCM* and PARMRK. Kernel termbits only: never <termios.h> here.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/BackgroundClose.h"
#include "platform/DeviceWait.h"
#include "platform/ParmrkDecoder.h"
#include "platform/SerialDevice.h"
#include "platform/SerialTermios.h"
#include "platform/TtyModesIo.h"

namespace Platform {
namespace {

// The majors of the Unix 98 pty slaves (/dev/pts/N): 136 and the seven after it.
constexpr unsigned kPtySlaveMajor = 136;

uint32_t ErrorBitFor(const SerialLineControl& lc) { return lc.parity != 0 ? kCeRxParity : kCeFrame; }

// How long an open waits for an earlier close of the same port that has not ended (one that has
// nothing to send ends at once). An opener that may wait longer does so first, holding no lock
// (AwaitSerialClose).
constexpr std::chrono::milliseconds kCloseWait{20};

class TtyDevice final : public SerialDevice {
 public:
  // `marked`: breaks and bytes in error come marked (PARMRK); `unmarked`: the bytes at the head of
  // the input that came in before marks were switched on.
  TtyDevice(int fd, const termios2& saved, bool modemLines, bool marked, size_t unmarked, bool pty)
      : fd_(fd), saved_(saved), modemLines_(modemLines), marked_(marked), pty_(pty), wait_(fd) {
    decoder_.PassRaw(unmarked);
  }

  // Gives the port back at once, so that it can be opened again: its settings (which fails after
  // a hang-up) and its exclusive hold. The close itself, which waits for unsent output, runs on a
  // thread of its own.
  ~TtyDevice() override {
    ::ioctl(fd_, TCSETS2, &saved_);
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    CloseInBackground(fd_);
  }

  // Called once, before the device is shared: records the settings the port shows now.
  void Init() {
    TtyModes m;
    if (ReadTtyModes(fd_, m)) {
      baud_ = BaudRateFromModes(m);
      lc_ = LineControlFromModes(m);
      hf_ = HandFlowFromModes(m);
      decoder_.SetErrorBit(ErrorBitFor(lc_));
    }
  }

  SerialIo Read(std::span<uint8_t> out) override {
    SerialIo io;
    if (out.empty()) return io;
    ssize_t n;
    do {
      n = ::read(fd_, out.data(), out.size());
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      io.lost = true;  // end of file: the other side of the line hung up
    } else if (n < 0) {
      if (errno == EIO || errno == ENXIO || errno == ENODEV) {
        io.lost = true;
      } else if (errno != EAGAIN) {
        io.result = Result::FromErrno(errno, "read");
      }
    } else if (!marked_) {
      io.count = static_cast<size_t>(n);
    } else {
      const ParmrkDecoder::Decoded d = decoder_.Decode(out.first(static_cast<size_t>(n)));
      io.count = d.count;
      io.breaks = d.breaks;
      io.errors = d.errors;
    }
    return io;
  }

  SerialIo Write(std::span<const uint8_t> data) override {
    SerialIo io;
    if (data.empty()) return io;
    ssize_t n;
    do {
      n = ::write(fd_, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      io.count = static_cast<size_t>(n);
    } else if (errno == EIO || errno == ENXIO || errno == ENODEV) {
      io.lost = true;
    } else if (errno != EAGAIN) {
      io.result = Result::FromErrno(errno, "write");
    }
    return io;
  }

  SerialWait Wait(const WakeEvent& wake, bool wantInput, bool wantOutput, int timeoutMs) override {
    return wait_.Wait(wake, wantInput, wantOutput, timeoutMs);
  }

  // Each change reads the modes back: a driver may keep a part as it was and still succeed (a pty
  // keeps 8 data bits and no parity), and the values kept are those the device shows.
  Result SetBaudRate(uint32_t baud) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Result r = ChangeTtyModes(fd_, [&](TtyModes& m) { return ApplyBaudRate(m, baud); }); !r) {
      return r;
    }
    TtyModes held;
    const uint32_t shown = ReadTtyModes(fd_, held) ? BaudRateFromModes(held) : baud;
    baud_ = shown != 0 ? shown : baud;
    return Result::Ok();
  }
  uint32_t GetBaudRate() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return baud_;
  }

  Result SetLineControl(const SerialLineControl& lc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Result r = ChangeTtyModes(fd_, [&](TtyModes& m) { return ApplyLineControl(m, lc); }); !r) {
      return r;
    }
    TtyModes held;
    lc_ = ReadTtyModes(fd_, held) ? LineControlHeld(held, lc) : lc;
    decoder_.SetErrorBit(ErrorBitFor(lc_));
    return Result::Ok();
  }
  SerialLineControl GetLineControl() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return lc_;
  }

  Result SetHandFlow(const SerialHandFlow& hf) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Result changed = ChangeTtyModes(fd_, [&](TtyModes& m) {
      ApplyHandFlow(m, hf);
      return Result::Ok();
    });
    if (!changed) return changed;
    TtyModes held;
    hf_ = ReadTtyModes(fd_, held) ? HandFlowHeld(held, hf) : hf;
    const LineLevels levels = LineLevelsForHandFlow(hf_);
    if (levels.dtr) SetLine(SerialLine::kDtr, *levels.dtr);
    if (levels.rts) SetLine(SerialLine::kRts, *levels.rts);
    return Result::Ok();
  }
  SerialHandFlow GetHandFlow() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return hf_;
  }

  std::optional<uint32_t> GetModemStatus() override {
    if (!modemLines_) return std::nullopt;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return std::nullopt;
    uint32_t ms = 0;
    if ((bits & TIOCM_CTS) != 0) ms |= kMsCtsOn;
    if ((bits & TIOCM_DSR) != 0) ms |= kMsDsrOn;
    if ((bits & TIOCM_RI) != 0) ms |= kMsRingOn;
    if ((bits & TIOCM_CD) != 0) ms |= kMsRlsdOn;
    return ms;
  }

  Result SetLine(SerialLine line, bool on) override {
    if (!modemLines_) return Result::Fail("the device has no modem lines", ENOTTY);
    const int bit = line == SerialLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return Result::FromErrno(errno, "TIOCMSET");
    return Result::Ok();
  }

  Result SetBreak(bool on) override {
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return Result::FromErrno(errno, "break");
    return Result::Ok();
  }

  // What the line discipline and the driver hold for sending, and on a UART whose transmitter
  // is still busy one more: what tcdrain() waits for, asked without waiting.
  size_t OutputQueue() override {
    int n = 0;
    if (::ioctl(fd_, TIOCOUTQ, &n) != 0 || n < 0) n = 0;
    if (n == 0) {
      unsigned int lsr = 0;
      if (::ioctl(fd_, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT) == 0) n = 1;
    }
    return static_cast<size_t>(n);
  }

  size_t InputQueue() override {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
  }

  void DiscardOutput() override { ::ioctl(fd_, TCFLSH, TCOFLUSH); }

  bool OutputOutlivesClose() const override { return pty_; }

 private:
  const int fd_;
  const termios2 saved_;
  const bool modemLines_;
  const bool marked_;  // breaks and bytes in error come marked (PARMRK): Read decodes them
  const bool pty_;     // a pty's slave standing in for a port
  DeviceWait wait_;        // the waiting thread's
  ParmrkDecoder decoder_;  // used by the reading thread; its error bit is set under mutex_
  mutable std::mutex mutex_;
  uint32_t baud_ = 0;        // guarded by mutex_
  SerialLineControl lc_;     // guarded by mutex_
  SerialHandFlow hf_;        // guarded by mutex_
};

}  // namespace

bool IsValidPortName(const std::string& name) {
  if (name.empty() || name.size() > 100) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string SerialDeviceDir() {
  const char* dir = std::getenv("PVX_DEV_DIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/dev";
}

bool AwaitSerialClose(const std::string& name, const std::function<bool()>& stop) {
  if (!IsValidPortName(name)) return true;
  const std::string path = SerialDeviceDir() + "/" + name;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return true;
  return AwaitClosed(st.st_rdev, stop);
}

SerialOpen OpenSerialDevice(const std::string& name) {
  SerialOpen out;
  if (!IsValidPortName(name)) {
    out.result = Result::Fail("invalid port name: " + name, EINVAL);
    return out;
  }
  const std::string path = SerialDeviceDir() + "/" + name;
  // A tty whose last close still waits for its output cannot be opened until that ends.
  if (struct stat before{}; ::stat(path.c_str(), &before) == 0 && S_ISCHR(before.st_mode) &&
                            StillClosing(before.st_rdev, kCloseWait)) {
    out.result = Result::Fail(path + ": still closing", EBUSY);
    return out;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.result = Result::FromErrno(errno, path);
    return out;
  }
  auto fail = [&](int err, const std::string& what) {
    ::close(fd);
    out.result = Result::FromErrno(err, path + ": " + what);
    return std::move(out);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno, "stat");
  if (!S_ISCHR(st.st_mode)) return fail(ENOTTY, "not a character device");
  termios2 saved{};
  if (::ioctl(fd, TCGETS2, &saved) != 0) return fail(ENOTTY, "not a tty");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno, "locked");
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno, "TIOCEXCL");
  // A pty's slave receives neither breaks nor bytes in error: its input is left unmarked, unless
  // its earlier modes had marks (a service that was killed), when the bytes it holds are marked.
  //
  // The bytes another device holds already came in under its earlier modes, without marks unless
  // those had PARMRK. They are neither thrown away nor read as marked: the port goes raw without
  // marks, the unread input is counted, and marks go on; the decoder passes the counted bytes as
  // they stand. (A byte that comes in between the count and the switch, microseconds apart, is
  // read as marked: right either way unless it is 0xFF.)
  const bool pty = major(st.st_rdev) >= kPtySlaveMajor && major(st.st_rdev) < kPtySlaveMajor + 8;
  const bool markedBefore = (saved.c_iflag & PARMRK) != 0;
  const bool marked = !pty || markedBefore;
  const Result raw = MakeTtyRaw(fd, [markedBefore](TtyModes& m) {
    if (markedBefore) {
      MakeRawMarked(m);
    } else {
      MakeRawUnmarked(m);
    }
    return Result::Ok();
  });
  if (!raw) return fail(raw.error(), "TCSETS2");
  size_t unmarked = 0;
  if (marked && !markedBefore) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) return fail(errno, "FIONREAD");
    const Result marks = ChangeTtyModes(fd, [](TtyModes& m) {
      MakeRawMarked(m);
      return Result::Ok();
    });
    if (!marks) return fail(marks.error(), "TCSETS2");
    unmarked = static_cast<size_t>(std::max(waiting, 0));
  }
  int bits = 0;
  const bool modemLines = ::ioctl(fd, TIOCMGET, &bits) == 0;
  auto device = std::make_unique<TtyDevice>(fd, saved, modemLines, marked, unmarked, pty);
  device->Init();
  out.device = std::move(device);
  return out;
}

}  // namespace Platform
