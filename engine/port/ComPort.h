// CComPort: one serial port of a running connection: its device, its wait thread and the dispatch
// of the port's events to virtual handlers and to the port's owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Common/RefCounter.h"
#include "engine/port/ComPortOwner.h"
#include "engine/port/ReadStream.h"
#include "engine/port/WriteStream.h"
#include "platform/SerialDevice.h"
#include "platform/WakeEvent.h"

// Event bits of a port (the Windows comm event values, which the engine keeps).
inline constexpr uint32_t kEvRxChar = 0x0001;
inline constexpr uint32_t kEvRxFlag = 0x0002;
inline constexpr uint32_t kEvTxEmpty = 0x0004;
inline constexpr uint32_t kEvCts = 0x0008;
inline constexpr uint32_t kEvDsr = 0x0010;
inline constexpr uint32_t kEvRlsd = 0x0020;
inline constexpr uint32_t kEvBreak = 0x0040;
inline constexpr uint32_t kEvErr = 0x0080;
inline constexpr uint32_t kEvRing = 0x0100;
inline constexpr uint32_t kEvEvent1 = 0x0800;
inline constexpr uint32_t kEvEvent2 = 0x1000;
// The events a port's wait thread reports unless told otherwise.
inline constexpr uint32_t kEvDefaultMask = kEvRxChar | kEvCts | kEvDsr | kEvRlsd | kEvBreak | kEvRing;

// A counted object, shared by its connection, its protocol and its own threads (each thread holds
// a reference while it runs). The device is reached only through Platform::SerialDevice; the
// opener and the waits are injectable so tests use pty pairs, a fake device and short pauses.
//
// Writing never waits on the caller's thread: Write takes the bytes whole, writes what the device
// takes at once and queues the rest in the port's write queue, which the wait thread writes out
// (it waits for room on the device besides input while the queue holds bytes). The queue has a
// limit: once a write has passed it, WriteBlocked tells writers to pause their source (a socket
// stops being read, so TCP slows the sender) until the wait thread has written the queue down to
// half the limit and tells the owner OnPortWriteRoom. A writer passes the limit by at most one
// write, unless it goes on to a bound of its own past it (a Telnet connection reads on, so that
// the commands behind the data are carried out). Nothing is given up while the port is open: a
// stopped device (flow control, a reader that takes nothing) keeps the queue waiting; PurgeWrites
// or closing the port empties it.
//
// A mark (MarkWrites, for a change that a peer sent behind its data: a setting, a line) holds the
// bytes queued after it until the device has taken every byte queued before it and has sent them
// (its output queue is empty, as a drain would wait for); then the wait thread calls
// OnWritesReached and only afterwards writes on. The wait has one bound, whatever holds the bytes
// (flow control stopping our writes or the device's sending, a device that takes nothing): once
// none of the bytes before the mark has moved on for Timing::drainLimitMs, the mark counts as
// reached; the bytes still before it go out ahead of those behind it all the same. The wait
// thread never waits for the drain: it looks again, every few milliseconds, while it goes on
// reading the device. A mark found reached takes no further change (a change made from then on
// gets a mark of its own behind it). A purge lets every mark go at once; a close drops them.
// The write queue is a CWriteStream, which states these rules; the received bytes, with the
// settings changes among them, are a CReadStream.
//
// Locks, always taken in this order: callbackMutex_ (held while the owner is called, and guards
// owner_), portMutex_ (recursive; open state, name, thread bookkeeping), deviceMutex_ (shared by
// every device call, exclusive to install or remove the device), txMutex_ (the write queue; held
// only to change it: one thread at a time claims the device write and makes it without the lock; a
// close waits for the claim to end, a purge has its holder drop what the device did not take; so
// bytes go out in order, once), rxMutex_ (received bytes; held across a device read). Writes take
// no portMutex_, so an Open that holds it across its attempts (at most openAttempts - 1 pauses of
// openPauseMs, 200 ms, and for a tty whose earlier close still runs 20 ms per attempt) delays
// settings, status and open/close calls, never the data. No close waits for the line under it.
class CComPort : public Common::CRefCounter {
 public:
  using DeviceOpener = std::function<Platform::SerialOpen(const std::string& name)>;

  // Queued bytes for the device at which writers pause: four times a peer's 64 KiB burst, and
  // bounded, since a purge or a close throws them away and a slow line takes long to send them
  // (23 s at 115200 baud, four and a half minutes at 9600).
  static constexpr size_t kWriteQueueLimit = 256 * 1024;

  // Waits and limits; tests shorten them.
  struct Timing {
    int openAttempts = 3;        // device opens per Open
    int openPauseMs = 100;       // pause after a failed device open
    int linePollMs = 50;         // how often the wait thread compares the modem lines (devices
                                 // that have them) or looks at a full receive buffer
    size_t writeQueueLimit = kWriteQueueLimit;  // queued bytes that block writers (see above)
    int openRetryMs = 500;       // open thread: pause between Opens (CComPortReal)
    int openLogEvery = 20;       // open thread: log one failed Open of this many (CComPortReal)
    int drainLimitMs = 30000;    // a mark waits at most this long while none of the bytes before
                                 // it moves on (a line its flow control holds), as a close does
  };

  // What a change waiting behind queued bytes (MarkWrites) counts for in the queue's limit: about
  // what it holds in memory.
  static constexpr size_t kChangeWeight = CWriteStream::kChangeWeight;

  // Received bytes kept for Read at most; the device is not read while they are waiting.
  static constexpr size_t kReceiveLimit = 64 * 1024;
  static constexpr size_t kNameLimit = 100;

  CComPort();
  ~CComPort() override;
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;

  // Before the first Open. The default opener is Platform::OpenSerialDevice.
  void SetDeviceOpener(DeviceOpener opener);
  void SetTiming(const Timing& timing);
  Timing GetTiming() const;

  // The owner is not counted. Clearing it waits for a handler that is running on another thread.
  void SetOwner(CComPortOwner* owner);

  // The port's name (at most kNameLimit characters; a longer name is cut); "COM1" at first.
  void SetName(const std::string& name);
  std::string Name() const;
  bool IsOpen() const;
  bool IsVirtual() const { return virtual_; }

  // Sets the name and opens.
  virtual bool OpenByName(const std::string& name);
  // Opens the device (openAttempts tries, openPauseMs apart) and starts the wait thread; false
  // when the port is already open or the device cannot be opened.
  virtual bool Open();
  // Why the last Open could not open the device, as the system told it; empty after one that did.
  std::string OpenFailure() const;
  // Stops the wait thread (joining it, unless called from it or from inside an owner handler),
  // then closes the device, which gets back the settings it had; a tty's close, which waits for
  // its unsent output, runs on a thread of its own, so nobody waits for it. False when not open.
  virtual bool Close();

  virtual void SetDcd(bool on);
  // Which events the wait thread reports; 0 while closed.
  virtual void SetEventMask(uint32_t mask);
  virtual uint32_t GetEventMask() const;
  // Runs the handlers of the bits in `mask`, lowest bit first.
  virtual void OnCommEvent(uint32_t mask);
  virtual void OnBreak();
  virtual void OnError(uint32_t errors);
  virtual void OnExtraEvent(uint32_t mask);
  virtual void OnCtsChanged(bool on);
  virtual void OnDcdChanged(bool on);
  virtual void OnDsrChanged(bool on);
  virtual void OnRxChar(size_t count);
  virtual void OnRingChanged(bool on);
  virtual void OnRxFlag();
  virtual void OnTxEmpty();

  // Moves up to `length` received bytes out; 0 when nothing is waiting. What the device gave and
  // nobody read before a close stays readable until the next open (which drops it): the owner
  // may take it out once the close has returned, and nothing is offered for it. A settings change
  // the device found among the bytes (a virtual port's application) keeps its place: a read
  // stops at it, the wait thread tells it (OnCommEvent with its kSerialEv*Set bits) once the owner
  // has taken every byte before it, and only then offers the bytes behind it.
  size_t Read(uint8_t* buffer, size_t length);
  // Has the wait thread offer the received bytes to the owner again (OnRxChar) at once: for an
  // owner that left them waiting, having no room for them then, and has room now. The port reads
  // its device only while fewer than kReceiveLimit bytes wait, and offers them when more come or
  // when this is called, never on a timer. Any thread; nothing happens while none wait.
  void OfferReceived();
  // The write queue has passed its limit and has not drained to half of it since, or bytes wait in
  // it for an open under way (HoldWritesForOpen): a writer should pause its source until the owner
  // hears OnPortWriteRoom (or the port closes). Any thread.
  bool WriteBlocked() const;
  // The write queue's limit (Timing::writeQueueLimit, taken at open). Any thread.
  size_t WriteQueueLimit() const;
  // Bytes waiting in the write queue, and kChangeWeight for each change waiting for them
  // (MarkWrites). Any thread.
  size_t QueuedWrites() const;
  // Empties the write queue and, withDevice, what the device holds for sending (a purge of the
  // transmit buffer); a writer that paused hears OnPortWriteRoom from the wait thread. Any thread.
  void PurgeWrites(bool withDevice = true);
  // A stop that gives up on the device: empties the write queue, and throws away what the device
  // holds for sending where its close would wait for it (UnsentWrites counted it); a pty keeps
  // it for its far end, which reads it after the close (it counts none of it). Any thread.
  void GiveUpWrites();
  // Bytes for the device not sent yet: the write queue's bytes (not the weight of the changes
  // waiting among them) and what the device itself holds for sending (a tty's output buffer).
  // Any thread; takes txMutex_, then the shared device lock, one after the other.
  size_t UnsentWrites() const;
  // For good (a stop of the service): the wait thread reads its device no more, while it still
  // offers the bytes it read before (OfferReceived) and writes the write queue out. When this
  // returns no device read is under way: every byte read from the device is in GetInQueue or on
  // its way beyond. Any thread.
  void StopReading();
  // The end of a session (its last peer left): the bytes taken for the device so far are that
  // session's, and drain as a tty's close drains them. They go out while they move, and the bytes
  // queued after this wait until the device has sent them; once none of them has moved on for
  // Timing::drainLimitMs, what is left of them (in the queue and in the device) is thrown away and
  // counted in one log line (OnWritesDropped), so that nothing a later session does (its flow
  // control going off, DropEndedSessions) lets them reach the device. Nothing when no byte waits.
  // Any thread; takes no portMutex_.
  void EndSession();
  // Throws away at once what is left of the sessions that ended (EndSession): for a change of a
  // later session that would let them go (a flow control that held them turned off). The count
  // goes to the log line on the wait thread. Any thread; takes no portMutex_.
  void DropEndedSessions();
  // Waits on the calling thread until the write queue is empty, while its bytes move on: once none
  // of them has gone to the device for Timing::drainLimitMs, or the port stops taking writes (a
  // close, a purge), it waits no longer; what is left is thrown away and counted in one log line
  // (OnWritesDropped). For a close that must come after the bytes taken before it (the port-open
  // condition's close after its last peer); what the device itself holds goes out on its own
  // close. Returns the bytes thrown away. No lock of the port or its owner held; inside an owner
  // handler (the wait thread may be the caller) it returns 0 at once, waiting for nothing.
  size_t DrainWrites();
  // Marks waiting for the bytes queued before them. Any thread.
  size_t PendingMarks() const;
  // Bytes the device has taken since the port object was made. Any thread.
  uint64_t BytesWritten() const { return written_.load(); }
  // Where the wait thread stands with a mark it found reached: before OnWritesReached, and after
  // it, before the bytes behind the mark may go.
  enum class MarkStep { kReached, kApplied };
  // Called by the wait thread at each MarkStep, under callbackMutex_ and no other lock of the
  // port: for tests that hold the thread there while other threads make changes. Before Open.
  using MarkHook = std::function<void(MarkStep step, uint64_t mark)>;
  void SetMarkHook(MarkHook hook);
  // Bytes received and not read yet (after a close, those left from before it; see Read).
  size_t GetInQueue() const;
  // Settings changes of the far end (a virtual port's application) found among the received
  // bytes and not told yet. Any thread.
  size_t PendingChanges() const;

  // Settings in the Windows values; each fails (false, 0, nullopt) while closed.
  std::optional<Platform::SerialLineControl> GetLineControl() const;
  bool SetLineControl(const Platform::SerialLineControl& lc);
  std::optional<Platform::SerialHandFlow> GetHandFlow() const;
  bool SetHandFlow(const Platform::SerialHandFlow& hf);
  bool SetBaudRate(uint32_t baud);
  uint32_t GetBaudRate() const;
  // The input lines (Platform::kMs* bits); nothing while closed or when the device has none.
  std::optional<uint32_t> GetModemStatus() const;
  // Output lines and break.
  bool SetDtr(bool on);
  bool SetRts(bool on);
  bool SetBreak(bool on);

 protected:
  // Calls `call` with the owner under callbackMutex_, when an owner is set.
  void WithOwner(const std::function<void(CComPortOwner&)>& call);
  // Closes without telling anyone; the base of Close and of a loss. The bytes still queued for the
  // device go to HoldBytes, ahead of any later Write.
  bool CloseDevice();
  // Opens the device and starts the wait thread as Open does, but leaves writes held (HoldBytes)
  // until AcceptWrites; under the port lock.
  bool OpenDevice();
  // From now on Write queues for the device; what TakeHeldBytes gives goes out first, then what
  // waited for the open (HoldWritesForOpen).
  void AcceptWrites();
  // Until the next AcceptWrites or EndOpenHold, bytes for the closed device wait whole in the write
  // queue for the open under way (not in HoldBytes), and their writers pause as for a full queue
  // (WriteBlocked). Nothing while the port takes writes.
  void HoldWritesForOpen();
  // Ends a hold that no open ended: what waited goes to HoldBytes, as it would have for a closed
  // port, and writers may resume. True when writers paused for it (the caller then tells the owner
  // OnPortWriteRoom, holding no port lock).
  bool EndOpenHold();
  // Takes the bytes whole for the device (see the class comment): written now or queued while the
  // port takes writes; otherwise handed to HoldBytes. Returns `length` when the device has them,
  // 0 when they were held. Any thread; takes no portMutex_.
  size_t QueueWrite(const uint8_t* data, size_t length);
  // Bytes for the device while it takes no writes (closed, or still opening): the base drops
  // them. Under txMutex_.
  virtual void HoldBytes(const uint8_t* /*data*/, size_t /*length*/) {}
  // Takes out what HoldBytes kept. Under txMutex_.
  virtual std::vector<uint8_t> TakeHeldBytes() { return {}; }
  // Places a mark behind every byte taken for the device so far (see the class comment) and
  // returns it, for one change: marks grow, and one made while no byte came after the last is
  // that one. Each change counts kChangeWeight in the queue's limit (WriteBlocked) until the mark
  // is reached. 0 when nothing waits (no byte queued or unsent, no mark), or while the port takes
  // no writes: then the caller acts at once. Any thread; takes no portMutex_.
  uint64_t MarkWrites();
  // The device has taken and sent every byte queued before `mark` (and each earlier mark was
  // reached): the bytes after it wait until this returns. Wait thread, under callbackMutex_ and
  // no other lock of the port. The base does nothing.
  virtual void OnWritesReached(uint64_t /*mark*/) {}
  // Close has dropped every mark: no OnWritesReached comes for them. Under portMutex_.
  virtual void OnMarksDropped() {}
  // `count` bytes of an ended session (EndSession, DropEndedSessions, DrainWrites) were thrown
  // away: one log line. Under callbackMutex_ and no other lock of the port (the wait thread, or
  // the thread of DrainWrites). The base does nothing.
  virtual void OnWritesDropped(size_t /*count*/) {}
  // The device found the far end's session begun or ended (a virtual port's application opened
  // or closed it) before the bytes this pass read; `older` received bytes waited from before
  // them. Wait thread, under callbackMutex_, before the events are told. The base does nothing.
  virtual void OnSessionTurn(size_t /*older*/) {}
  // Throws away the first `count` received bytes and the settings changes among them; returns how
  // many bytes went. Any thread.
  size_t DropReceived(size_t count);
  virtual bool StartWaitThread();
  // The device has gone: close, then tell the owner (CComPortReal and its kinds).
  virtual void OnPortLoss();
  // True while the caller runs inside an owner handler of any port.
  static bool InOwnerCall();
  // Marks the calling thread as inside an owner handler for a scope.
  struct OwnerCallScope {
    OwnerCallScope();
    ~OwnerCallScope();
    OwnerCallScope(const OwnerCallScope&) = delete;
    OwnerCallScope& operator=(const OwnerCallScope&) = delete;
  };
  // Joins a thread of the port, or detaches it when it is the caller or the caller is inside an
  // owner handler (the thread may be waiting to call the owner itself); a detached thread holds
  // its reference on the port and ends on its own.
  static void FinishThread(std::thread& thread);

  std::recursive_mutex& PortMutex() const { return portMutex_; }
  std::recursive_mutex& CallbackMutex() const { return callbackMutex_; }

  bool virtual_ = false;
  bool applicationOpen_ = false;  // guarded by portMutex_

 private:
  void WaitThread(uint64_t generation, std::optional<uint32_t> lines);
  // One pass of the wait thread: the events found, or nullopt when the thread must end.
  struct Found {
    uint32_t events = 0;
    bool lost = false;
    bool room = false;  // writers may resume: OnPortWriteRoom
    uint64_t mark = 0;  // the first mark was reached: OnWritesReached
    size_t dropped = 0;  // bytes of ended sessions thrown away: OnWritesDropped
    bool changes = false;  // settings changes wait among the received bytes: TellChanges
    size_t older = 0;  // received bytes that waited from before this pass
  };
  // Tells the settings changes whose bytes before them the owner has taken, each followed by the
  // offer of the bytes behind it. Wait thread, under callbackMutex_.
  void TellChanges();
  std::optional<Found> WaitOnce(uint64_t generation, std::optional<uint32_t>& lines);
  // The wait thread's share of writing: writes queued bytes while the device takes them. Under the
  // shared device lock. Sets `lost` when the device failed, `room` when the queue drained from
  // blocked to half its limit.
  void WriteQueued(Found& found);
  // Reads the device while it has input and the received bytes have room. Wait thread, under the
  // shared device lock.
  void ReadDevice(size_t room, Found& found);
  // One read's buffer (a tty's line discipline hands over at most 4 KiB per read), and the size of
  // a read that filled it: another read follows it at once, up to kReadsPerPass reads per wait.
  static constexpr size_t kReadBlock = 4096;
  static constexpr size_t kFullRead = 4000;
  static constexpr int kReadsPerPass = 16;
  // Writes from the queue's head what the device takes now, in one write made without txMutex_
  // (see writing_). Caller holds the shared device lock and `tx` on txMutex_. False when the device
  // failed (the bytes stay queued).
  bool Flush(std::unique_lock<std::mutex>& tx);
  // What a claimed device write did.
  struct ClaimedWrite {
    bool ok = false;      // false: the device failed and took nothing
    size_t count = 0;     // bytes the device took
    bool purged = false;  // a purge meanwhile dropped what it did not take
  };
  // Claims the device write (see writing_), writes `bytes` without txMutex_ and counts what the
  // device took. Caller holds the shared device lock and `tx` on txMutex_, no claim being held;
  // returns with `tx` held and the claim given up, for the caller to update the queue.
  ClaimedWrite WriteClaimed(std::unique_lock<std::mutex>& tx, std::span<const uint8_t> bytes);
  // Waits for a claimed device write to end. Caller holds `tx` on txMutex_.
  void WaitWriteLocked(std::unique_lock<std::mutex>& tx);
  // How the wait thread waits for the queue: whether bytes may be written now (none are held
  // behind a mark), and how soon to look at a mark's drain again (-1: no mark waits for it).
  // Caller holds the shared device lock.
  struct WritePlan {
    bool writable = false;
    int pollMs = -1;
  };
  WritePlan PlanWrites(const Timing& timing);
  // The first mark when it is reached (see the class comment), else 0; from then on it takes no
  // further change. Caller holds the shared device lock and txMutex_.
  // A session's end that counts as reached at the bound throws away the bytes still before it,
  // and what the device holds, adding them to `dropped`.
  uint64_t ReachedMarkLocked(const Timing& timing, size_t& dropped);
  // Throws away what the device holds for sending, for bytes of an ended session the stream threw
  // away; returns how many. Caller holds the shared device lock and txMutex_.
  size_t DiscardDeviceLocked();
  // Empties the queue as PurgeWrites does and returns the bytes thrown away. Caller holds the
  // shared device lock and txMutex_.
  size_t PurgeLocked(bool withDevice);
  // Wakes DrainWrites when bytes moved on or the queue was emptied. Caller holds txMutex_.
  void NoteMovedLocked() {
    if (drainWaiters_ > 0) drained_.notify_all();
  }
  // The wait thread has run OnWritesReached for `mark`: bytes behind it may go.
  void ReleaseMark(uint64_t mark);
  // Bytes waiting for the device (not the rest of a write under way that a purge dropped). Caller
  // holds txMutex_.
  size_t PendingLocked() const { return stream_.Bytes(); }
  // What the queue holds against its limit: its bytes, and the changes waiting behind them, so
  // that a peer sending changes without data is slowed as one sending data. Caller holds txMutex_.
  size_t LoadLocked() const { return stream_.Load(); }
  // Publishes the number of marks for PendingMarks and the wait thread. Caller holds txMutex_.
  void NoteMarksLocked() { markCount_ = stream_.Marks(); }
  // Publishes the queue's size for QueuedWrites. Caller holds txMutex_.
  void NoteQueuedLocked();

  mutable std::recursive_mutex callbackMutex_;
  CComPortOwner* owner_ = nullptr;  // guarded by callbackMutex_

  mutable std::recursive_mutex portMutex_;
  std::string name_ = "COM1";  // guarded by portMutex_
  bool open_ = false;          // guarded by portMutex_
  std::thread waitThread_;     // guarded by portMutex_
  DeviceOpener opener_;        // guarded by portMutex_
  Timing timing_;              // guarded by portMutex_
  uint32_t eventMask_ = 0;     // guarded by portMutex_
  std::string openFailure_;    // guarded by portMutex_
  MarkHook markHook_;          // guarded by portMutex_; the wait thread takes a copy as it starts

  mutable std::shared_mutex deviceMutex_;
  std::unique_ptr<Platform::SerialDevice> device_;  // guarded by deviceMutex_
  std::atomic<uint64_t> generation_{0};  // changes with every open and close
  std::atomic<bool> closing_{false};     // set by Close before it takes the device
  // Signalled by Close (the wait thread ends), by a Write that queued bytes (the wait thread starts
  // waiting for room) and by OfferReceived; the wait thread resets it, then looks at closing_.
  Platform::WakeEvent wake_;
  std::atomic<bool> offerDue_{false};    // OfferReceived was called; the wait thread clears it

  mutable std::mutex txMutex_;
  // The write queue, guarded by txMutex_: bytes, the marks of changes and sessions' ends, in
  // order. A claim's holder writes from its Head without txMutex_; nobody else takes a Head, Took
  // or Close meanwhile, so the bytes stay put.
  CWriteStream stream_;
  // Guarded by txMutex_: a thread writes to the device without txMutex_ (the claim); others queue
  // behind it, and a close waits on writeDone_ for its end.
  bool writing_ = false;
  bool purgedWhileWriting_ = false;  // guarded by txMutex_: the claim's rest is dropped
  std::condition_variable writeDone_;
  bool accepting_ = false;        // guarded by txMutex_: Write queues (else it holds)
  bool openHold_ = false;         // guarded by txMutex_: closed, Write queues for the open (see
                                  // HoldWritesForOpen)
  std::atomic<bool> blocked_{false};  // written under txMutex_: see WriteBlocked
  std::atomic<size_t> queued_{0};     // written under txMutex_: QueuedWrites
  bool roomDue_ = false;          // guarded by txMutex_: a purge unblocked; the wait thread tells
  // The Timing's, taken at open under txMutex_; read without it (a reader asks while a device
  // write holds the lock).
  std::atomic<size_t> txLimit_{kWriteQueueLimit};
  std::atomic<uint64_t> written_{0};
  // Set under txMutex_ by a close that threw away an ended session's bytes; the first pass of
  // the next open's wait thread takes their count for the log line.
  std::atomic<bool> droppedAtClose_{false};
  std::atomic<size_t> markCount_{0};  // written under txMutex_: PendingMarks, and the wait
                                      // thread's look whether any mark waits
  int drainWaiters_ = 0;    // guarded by txMutex_: DrainWrites calls waiting on drained_
  std::condition_variable drained_;  // with txMutex_: bytes moved on, or the queue was emptied

  // Held across each device read (which never waits), so that StopReading leaves no read behind.
  mutable std::mutex rxMutex_;
  // Guarded by rxMutex_: the bytes received and not read, with the settings changes found among
  // them in their places (see Read).
  CReadStream received_;
  bool readingStopped_ = false;    // guarded by rxMutex_: StopReading was called
  std::vector<uint8_t> readBuffer_;  // the wait thread's only
  uint32_t errors_ = 0;            // guarded by rxMutex_: error bits not reported yet
};
