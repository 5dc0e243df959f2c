// CComPortReal: the port of a connection on an existing serial port: the port-side cache, the
// open-and-retry thread, the COM settings text and the text of the settings in force.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/packet/Cache.h"
#include "engine/port/ComPort.h"

// Values that replace what GetSettingsText would read from the port (the Windows values).
struct SettingsOverrides {
  std::optional<uint32_t> baud;
  std::optional<uint8_t> stopBits;
  std::optional<uint8_t> parity;
  std::optional<uint8_t> dataBits;
  std::optional<uint32_t> controlHandShake;
  std::optional<uint32_t> flowReplace;
};

// The cache (CCache base, its limit set by the connection) keeps bytes written while the port is
// closed, and those a close found still queued for the device; the next successful Open writes
// them out before anything newer. (Open empties the cache, so a close finds it empty.) Every owner
// call happens without the port lock. Locks: CComPort's, then openMutex_ (open-thread
// bookkeeping), then settingsMutex_; the cache's own lock comes after all of them.
class CComPortReal : public CComPort, public CCache {
 public:
  CComPortReal() = default;
  ~CComPortReal() override;

  bool OpenByName(const std::string& name) override;
  // Opens, applies the COM settings text (its result is not looked at) and the settings a peer
  // asked for, refreshes the settings text, then takes writes: what the cache held goes first.
  bool Open() override;
  // Closes; when the port was open the owner hears OnPortOpened(false) and the settings text is
  // emptied. The cache then holds what was still queued for the device (see above).
  bool Close() override;

  // Starts the thread that opens the port, retrying every openRetryMs until it succeeds or is
  // stopped; a thread already running is stopped first (closing the port). False when no thread
  // can be made. Before each open a real port's thread waits, holding no lock, for this process's
  // close of the same tty that has not ended (AwaitOwnClose). Until the first open has been tried,
  // what is written for a closed real port waits for it whole (HoldWritesForOpen): the open takes
  // it behind the cache; a first open that fails, or a stop, puts it into the cache and tells the
  // owner OnPortWriteRoom, so writers that paused for it resume.
  virtual bool StartOpenThread();
  // Forgets the open thread (it opens nothing afterwards and ends at once, a wait for a close
  // included), then Close.
  virtual bool StopOpenThread();
  // What OpenNow came to: the port is open (this call opened it, or it was), it could not be
  // opened, or a StopOpenThread (or a later OpenNow) ended the call's wait, and nothing was tried.
  enum class OpenNowResult { kOpen, kFailed, kStopped };
  // Opens on the calling thread instead of an open thread (a running one is forgotten first),
  // after waiting for a close of the same tty as the open thread does; the owner hears
  // OnPortOpened(true) when this call opened it. Call it without the owner's locks held.
  OpenNowResult OpenNow();

  virtual bool SetRing(bool on);
  // Open: takes the bytes whole for the device without waiting (CComPort's write queue; see
  // WriteBlocked) and returns `length`. Closed: keeps them in the cache (the newest up to its
  // limit) and returns 0. Any thread.
  virtual size_t Write(const uint8_t* data, size_t length);
  virtual bool SetStrictMode(bool on);
  // The settings in force as "<baud>,<parity>,<data>,<stop>[,<flow>]"; empty while closed.
  virtual std::string GetSettingsText(const SettingsOverrides& overrides = {});
  // The name of the application holding the port: empty for a real port.
  virtual std::optional<std::string> GetApplicationName();
  virtual void ReportSettings();
  virtual void Detach();
  virtual bool IsOpenedByApplication();

  void SetDynamic(bool dynamic);
  bool IsDynamic() const;

  // Stores the COM settings text ("9600,N,8,1"), applies it (then a peer's settings, while the
  // text is the same as before) and refreshes the settings text; the result is that of applying.
  bool SetComSettingsText(const std::string& text);
  std::string GetComSettingsText() const;
  // Applies the stored text to the open port: false when the text is empty or invalid (a rate of
  // 0, a word length outside 5..8), the port is closed, or the device refuses it; then the port
  // keeps its previous settings.
  bool ApplyComSettingsText();
  // The settings text, refreshed first when empty.
  std::string GetCurrentSettingsText();

  // Settings a Telnet peer asks for. They are kept, and every Open applies them over the COM
  // settings text, so neither an open that comes after the request nor a reopen after a loss
  // takes them back; a newer different COM settings text replaces them. What is kept is what the
  // device shows once they were set: a value it does not take (a pty keeps 8 data bits) is not
  // asked for again. A peer sends them behind its data, so on an open real port they take effect
  // in that order: at once when every byte queued for the device has been sent (the result is
  // the device's), else once it has (CComPort::MarkWrites): then true, and the owner hears
  // OnRequestsApplied once they were set. A close before that keeps them for the next Open, as
  // asked. A handflow that turns off a hold on the output the device has now (XON/XOFF on output,
  // the CTS handshake) takes effect at once, as a tty restarts stopped output: the bytes before it
  // may be waiting for just that. It overtakes the handflow changes still waiting (the peer's
  // words were made over them). Closed real port: kept, true. A virtual port keeps nothing
  // (closed: false): its settings belong to its application. Of a handflow only the control
  // handshake and flow replace words are kept; the XON and XOFF limits stay the device's.
  bool RequestBaudRate(uint32_t baud);
  bool RequestLineControl(const Platform::SerialLineControl& lc);
  bool RequestHandFlow(const Platform::SerialHandFlow& hf);
  // Runs `change` (a line level or a break a peer asked for, made through the port it is given)
  // in the same order as the settings above: at once (also while the port is closed), or on the
  // wait thread under the port lock once the bytes queued before it have been sent; a close
  // before that drops it.
  using Change = std::function<void(CComPortReal& port)>;
  void RequestInOrder(Change change);
  // Runs `change` (the connection's own line levels) at once, or, while requests of a peer wait
  // for their bytes, behind them, so that none of theirs comes after it.
  void AfterRequests(Change change);
  // The settings in force on an open port (as GetBaudRate and the others) with those that wait
  // for the bytes before them; on a closed real port, what the next Open will put in force as far
  // as it is known: the kept requests, then the COM settings text (a piece it leaves out has the
  // default 1 stop bit, no parity, 8 data bits); 0 or nullopt when neither says.
  uint32_t PlannedBaudRate() const;
  std::optional<Platform::SerialLineControl> PlannedLineControl() const;
  std::optional<Platform::SerialHandFlow> PlannedHandFlow() const;

 protected:
  void OnPortLoss() override;
  // Puts in force the requests that waited for `mark`, then tells the owner.
  void OnWritesReached(uint64_t mark) override;
  // The requests that still waited are kept for the next Open.
  void OnMarksDropped() override;
  // One log line: "<connection>: <count> bytes for port <name> were dropped ...".
  void OnWritesDropped(size_t count) override;
  void HoldBytes(const uint8_t* data, size_t length) override;
  std::vector<uint8_t> TakeHeldBytes() override;
  // Whether the Open now running may log why it failed: the open thread logs one failed attempt
  // in openLogEvery, and says so here; any other caller's Open logs. Under the port lock.
  bool OpenFailureLogged() const;

 private:
  void OpenThread(uint64_t id, uint64_t stops);
  bool IsCurrentOpenThread(uint64_t id) const;
  // Forgets the open thread, which opens nothing afterwards; returns it for the caller to finish
  // once it has called WakeOpenWaits. Caller holds the port lock.
  std::thread ForgetOpenThread();
  // Ends the waits of forgotten open threads (their retry pause, their wait for a close) and of
  // an OpenNow whose open was stopped. No lock held.
  void WakeOpenWaits();
  // Waits, holding no lock, for the close of this real port's tty that this process still runs,
  // at most that close's own limit, or until an open thread is forgotten or an OpenNow comes
  // after `stops` was read (a virtual port: nothing).
  void AwaitOwnClose(uint64_t stops) const;
  // Runs Close's work after the device is closed.
  void AfterClose(bool notify);
  // Sets the kept requests on the just opened device; they are kept as it shows them (a value it
  // does not take is not asked for again). Under the port lock.
  void ApplyRequested();
  // Sets the values `s` names on the open device over its present ones. False when it refused a
  // change (one it took in part is in force as far as it went). Under the port lock.
  bool PutInForce(const SettingsOverrides& s);
  // The kept requests of the values `s` names become those the device shows. Under the port lock.
  void KeepShown(const SettingsOverrides& s);
  // A real port's request: kept for the next Open while closed; open, in force now, or once the
  // bytes before it have gone.
  bool Request(const SettingsOverrides& s);

  // A request waiting for the bytes queued before its mark: settings, or a line or break change.
  struct PeerChange {
    uint64_t mark = 0;
    SettingsOverrides settings;
    Change change;
  };

  bool dynamic_ = true;       // guarded by PortMutex()
  std::string comText_;       // guarded by PortMutex()
  SettingsOverrides requested_;  // guarded by PortMutex(): the settings a peer asked for, as in
                                 // force (the waiting ones are in changes_)
  std::deque<PeerChange> changes_;  // guarded by PortMutex(): oldest first
  bool quietOpen_ = false;    // guarded by PortMutex(): set by the open thread around an Open
                              // whose failure is not to be logged

  mutable std::mutex openMutex_;
  std::condition_variable openCv_;
  uint64_t openThreadId_ = 0;   // guarded by openMutex_: the current open thread, 0 for none
  uint64_t lastOpenThread_ = 0; // guarded by openMutex_
  // Written under openMutex_ with the port lock held, read anywhere: how many times an open thread
  // was forgotten or OpenNow came; a wait for a close that began before a change ends.
  std::atomic<uint64_t> openStops_{0};
  std::thread openThread_;      // guarded by openMutex_; a thread that opened the port detaches
                                // itself, so a finished thread never waits here for its join

  mutable std::mutex settingsMutex_;
  std::string settingsText_;  // guarded by settingsMutex_
};
