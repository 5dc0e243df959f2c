// CConnManager: the front end's one link to the service: the connection table and its lookups, the
// control-socket client, the worker that keeps both current, and every request the front end sends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/ConnId.h"
#include "Common/ServicePipe.h"
#include "connections/ConnectionSettings.h"
#include "gui/core/ConnTable.h"

// Failures are CRunTimeException with system error 0 and these codes (see ConnManagerCode).
namespace ConnManagerCode {
inline constexpr int32_t kNoComPort = 4;        // CreateConnection: the record names no COM port;
                                                // wideMessage: the connection's name
inline constexpr int32_t kBadReply = 10;        // a reply that cannot be read; a SETOPTION not sent
inline constexpr int32_t kRefused = 13;         // ERROR reply to ADD, UPDATE or SETOPTION; each
                                                // carries the service's text as wideMessage
inline constexpr int32_t kWorkerStart = 15;     // the worker thread could not be started
}  // namespace ConnManagerCode

// Threads: the UI thread (pages, main frame) and the worker. Every public member may be called from
// either; none waits for the UI thread.
//
// Locks: `mutex_` guards the table, the scratch connection and id, forceList_, tableVersion_,
// changesInFlight_, onConnect_, connectFailures_ and realPorts_. It is never held across a pipe
// transaction nor a port scan: a request sends with no lock of ours held and applies the reply
// under `mutex_`, so a hung service delays only the caller of that request (each wait of a
// transaction is bounded by Options::pipeWait) and never a lookup. The pipe client's own lock lets
// one transaction through at a time. `connectMutex_` makes connect attempts one at a time.
// `wakeMutex_` guards the wake flag.
//
// Readers get copies: lookups return counted references to connection objects that are never
// changed after they enter the table (a changed connection is replaced by a new object), apart from
// their status, which the objects guard themselves.
class CConnManager {
 public:
  using CConnEntry = Gui::CConnEntry;
  using ConnectionPtr = Gui::ConnectionPtr;
  using ConnectionList = std::vector<std::pair<EConnectionType, CConnectionSettings>>;
  using LogSink = std::function<void(const std::string& line)>;

  static constexpr std::string_view kScratchName = "__PVX__TEMP_CONNECTION";
  static constexpr std::string_view kScratchIdText = "1";
  // Keys beginning with this name a mirror request taken over into an editor; ids never do.
  static constexpr std::string_view kMirrorKeyPrefix = "999111";
  static constexpr std::string_view kConnectFailedText =
      "Could not connect to pipe. Trying to reconnect.";
  static constexpr int32_t kConnectLogEvery = 30;

  struct Options {
    std::string pipePath;                                // empty: Platform::ControlPipePath()
    std::chrono::milliseconds pipeWait{10000};           // bound on each wait of a transaction
    std::chrono::milliseconds tick{1000};                // the worker's pause between passes
    std::string ttyClassDir;                             // empty: /sys/class/tty
    bool startWorker = true;                             // false: tests step passes with RunPass
    LogSink log;                                         // the activity log; empty: lines dropped
  };

  // The process's manager, made on first use with default options (worker started, not connected);
  // $PVX_PIPE_WAIT_MS, a number of milliseconds 1..3600000, replaces the bound on each wait of a
  // transaction (tests shorten it).
  static CConnManager& GetInstance();

  // Scans the COM ports and, with startWorker, starts the worker. Does not connect. Failure to
  // start the worker throws code 15.
  explicit CConnManager(Options options);
  // Stop, then the pipe is closed.
  ~CConnManager();
  CConnManager(const CConnManager&) = delete;
  CConnManager& operator=(const CConnManager&) = delete;

  // Wakes the worker and waits until it has ended (at most the bound of one transaction). Nothing
  // starts it again; a second call does nothing. The pipe stays open.
  void Stop();

  // Link.
  // One attempt to open the control socket (attempts never overlap; an open link is kept and
  // counts as success). Success wakes the worker, whose next pass sends GETLIST. The first failure,
  // and every 30th after it, writes kConnectFailedText to the log; when the socket's server is not
  // the service (CServicePipe::Connect), the line says so in its place.
  bool ConnectPipe();
  // Closes the link (the main frame does at shut-down).
  void ClosePipe();
  bool IsLinkUp() const { return linkUp_.load(); }
  // How the service last answered: not yet asked, its socket could not be opened (not running),
  // a request went unanswered or failed (a stalled or ending service), or it answered.
  enum class EAnswer { kUnknown, kNotRunning, kNotAnswering, kAnswering };
  EAnswer ServiceAnswer() const { return answer_.load(); }
  // Set by every successful connect; the main frame clears it when it has seen the link go down.
  bool LinkNotice() const { return linkNotice_.load(); }
  void ClearLinkNotice() { linkNotice_.store(false); }
  // Run on the worker thread after each successful connect, with no lock of ours held.
  void SetOnConnect(std::function<void()> callback);
  void SetLogSink(LogSink sink);

  // Lookups (each under the lock).
  ConnectionPtr FindById(const Common::CConnID& id) const;
  ConnectionPtr FindByName(std::string_view name) const;
  bool IsNameFree(std::string_view name) const;
  size_t HasConnections() const;
  std::vector<CConnEntry> GetConnections() const;
  Gui::ConnectionSet GetPortUsers(std::string_view comPort) const;
  // Whether the name is one of the machine's real serial ports as the last scan found them.
  bool IsRealComPort(std::string_view name) const;
  // The machine's real serial ports as the last scan found them ("COMn" upper-cased, ttys as
  // named), sorted.
  std::vector<std::string> RealComPorts() const;
  // Scans the machine's serial ports again (devices come and go: the editors ask when they open,
  // when a typed port name is read and before they send a connection). The scan runs without our
  // lock; the result replaces the last one under it.
  void RescanComPorts();
  // "COMn" that no table connection is registered on: n drawn at random from 1..255 (255 tries),
  // then the first free n; none only when COM1 to COM255 are all used.
  std::optional<std::string> PickFreeComName() const;
  uint16_t SuggestNetworkPort();
  // How many table connections use the network port; how many COM names have users (for checks).
  int32_t NetworkPortUse(uint16_t port) const;
  size_t UsedComPortCount() const;

  // A new connection object of the kind (server, client, UDP) named `name`, not entered; null for
  // another kind. An empty comPort throws code 4.
  static ConnectionPtr CreateConnection(const CConnectionSettings& settings, std::string name,
                                        EConnectionType kind);
  // Replaces the scratch connection (kinds 0..2 only) and its id.
  void ResetTempConnection(const CConnectionSettings& settings, const Common::CConnID& id,
                           EConnectionType kind);
  // Writes "<kind word> <comPort>[_i][ Mirrored]" for the first free i in 0..99 into settings.name;
  // leaves it unchanged when all are taken.
  void MakeConnectionName(CConnectionSettings& settings, EConnectionType kind, bool mirrored) const;

  // Worker.
  // One pass of the worker (tests call it directly with startWorker false): while linked, GETLIST
  // on the first pass after a connect or when forced, else GETSTAT followed by GETLIST when it
  // names a connection the table lacks; while not linked, one connect attempt, and after a failure
  // the table is emptied. Exceptions end the pass quietly.
  void RunPass();

  // Requests. Sends never hold our lock. "Send failed" means the link was down or broke; the pipe
  // is then closed and the worker reconnects.
  struct SStatResult {
    bool ok = false;        // false: not sent, no reply, or a reply that is not XML
    bool changed = false;   // the reply names a connection the table lacks
  };
  SStatResult UpdateStat();
  // GETLIST; the table then holds exactly the listed connections (new ones with fresh ids, changed
  // ones as new objects under their old ids). A failed send or a reply other than LIST empties it;
  // an unreadable reply throws code 10 and changes nothing. When the table was changed by a request
  // while the GETLIST was out, or an ADD or DELETE that changed it is still awaiting its reply (the
  // list may have been answered before the service saw it), the reply is not applied and the next
  // pass asks again.
  void RefreshList();
  // GETLIST or GETMIRRORLIST: the readable connections of a LIST reply; empty when the send failed
  // or the reply is of another type; an unreadable reply throws code 10.
  ConnectionList RequestList(std::string_view type);
  // Enters the connection with a fresh id and, with send, sends ADD. The id; nullopt when the ADD
  // did not reach the service (the send failed: the entry stays, and the worker puts the table
  // right). An unreadable reply (code 10) or ERROR (code 13 with the service's text) takes the
  // entry out again, when it is still there. A record holding text a message cannot carry throws
  // code 13 before anything changes.
  std::optional<Common::CConnID> AddConnection(const ConnectionPtr& connection, bool send);
  // After an AddConnection or UpdateConnection that did not get its reply: true when its whole
  // request had gone out, so that the service may have carried it out (only the answer did not
  // come in time); false when it never reached the service. Read on the thread that sent it, just
  // after the send: a transaction of the other thread in between may answer for its own.
  bool LastRequestSent();
  // UPDATE of the entry with that key: false when there is none or the send failed; an unreadable
  // reply throws 10, ERROR 13 with the service's text. After SUCCESS (or another type) the entry
  // holds a connection made from the new record (renamed, registration and counts moved) and the
  // next pass sends GETLIST.
  bool UpdateConnection(const CConnectionSettings& settings, const Common::CConnID& id);
  // Takes the entry out and sends DELETE with its name; the entry stays out whatever the reply. A
  // reply that cannot be read throws code 10. Wakes the worker.
  void DeleteConnection(const Common::CConnID& id);
  // DELETE of every entry's name; after SUCCESS those entries leave the table.
  void DeleteConnections();
  // ACCEPT or DECLINE of a pending mirror request; the reply is not read.
  void AnswerMirrorRequest(bool accept, std::string_view requestName);
  // The same, judging the reply: a failed send or an unreadable reply throws code 10, ERROR throws
  // code 13 with the service's text (empty when it gave none).
  void AnswerMirrorRequestChecked(bool accept, std::string_view requestName);
  // GETOPTION: the value of the named option in the reply, or "" (also when not sent).
  std::string GetOption(std::string_view name, std::optional<std::string_view> value);
  // SETOPTION of "on-mirror-request": not sent or unreadable reply throws 10; ERROR throws 13 with
  // the service's text.
  void SetOption(std::optional<std::string_view> value);

  // Test access: the worker's pass counter and the forced-list flag.
  int32_t PassCounter() const { return passCounter_.load(); }
  bool ListForced() const;

 private:
  // Throws CRunTimeException(code, 0) with the source name "ConnManager".
  [[noreturn]] static void Fail(int32_t code, int32_t line, std::string wideMessage = {});
  // Sends the text; the reply (possibly empty) on success; nullopt when the send failed. A link
  // found closed is opened again once first (ConnectPipe).
  std::optional<std::string> Transact(const std::string& request);
  Common::CConnID NewIdLocked() const;
  // Ends a table change that was marked in flight (changesInFlight_) when its request was answered
  // or failed: a list asked for meanwhile is stale.
  void EndChangeInFlight();
  void Log(const std::string& line);
  void WorkerLoop();
  void Wake();

  const Options options_;
  CServicePipe pipe_;
  std::atomic<bool> linkUp_{false};
  std::atomic<bool> linkNotice_{false};
  std::atomic<EAnswer> answer_{EAnswer::kUnknown};
  std::atomic<int32_t> passCounter_{0};     // the worker's; RunPass is not reentrant

  mutable std::mutex mutex_;  // guards everything below up to the next comment
  Gui::CConnTable table_;
  Common::CConnID scratchId_{std::string(kScratchIdText)};
  ConnectionPtr scratch_;
  bool forceList_ = false;
  uint64_t tableVersion_ = 0;    // raised by every table change a request makes
  int32_t changesInFlight_ = 0;  // table changes made by an ADD or DELETE still awaiting its reply
  std::function<void()> onConnect_;
  int32_t connectFailures_ = 0;
  std::set<std::string> realPorts_;  // the last scan's result

  std::mutex connectMutex_;   // one connect attempt at a time
  std::mutex logMutex_;       // guards logSink_
  LogSink logSink_;

  std::mutex wakeMutex_;      // guards wake_ and stop_
  std::condition_variable wakeSignal_;
  bool wake_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// The text of the first `what` element below the reply's `operation`; "" when none.
std::string ReadReplyError(const Common::CCommandParser& reply);
// A message of the type holding the connection's element; null when the record holds text a
// message cannot carry.
std::shared_ptr<Common::CCommandBuilder> MakeConnectionCommand(
    std::string_view type, const GUIConnections::CConnection& connection);
