// CManager: the service's one object of work: the running connections, the control socket, the
// stored connections and the pending mirror requests.
//
// How the service fails: its functions return a Platform::Result (or a reply text that carries the
// reason), and the caller that answers the control request or writes the log line reports that
// reason; no exception steers the service's own work. Exceptions arrive only from the engine's
// set-up (CRunTimeException) and from the standard library (bad_alloc, system_error...). They are
// caught at the boundary that turns them into text: the control reply (ProcessCommand), the added
// connection (AddConnection), each stored key at start, the mirror listener's callback, the
// control socket's write and the service's start. Such a catch keeps the exception's what()
// (CaughtFailureText); one that catches anything else says kUnknownFailure where the reason goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Common/ServiceOptions.h"
#include "Timers/BurstCounter.h"
#include "connections/LocalPort.h"
#include "engine/connection/ConnectionFactory.h"
#include "platform/Result.h"
#include "platform/UpdateCounter.h"
#include "service/ConnectionStore.h"
#include "service/MirrorListener.h"
#include "service/RemoteControl.h"

// What a manager works with; main gives the real ones, tests their own.
struct SManagerConfig {
  ConnectionFactory factory;
  std::shared_ptr<Platform::CKeyStore> store;   // the service key store
  Common::Ptr<CServiceOptions> options;          // GETOPTION and SETOPTION
  std::string controlPath;                       // the control socket
  SControlLimits controlLimits;                  // how long a control client may stall
  std::string updateCounterPath;                 // pulsed after each successful UPDATE
  std::function<std::unique_ptr<CMirrorListener>()> makeMirrorListener;  // may be empty: none
  uint16_t mirrorPort = 20560;
  std::chrono::milliseconds loadPause{500};      // after each stored connection loaded at start
  // The bound of a stop's drain: how long Stop waits, for all connections at once, for them to
  // deliver what they took (then it drops what is left, with one log line per connection).
  std::chrono::milliseconds stopDrain{5000};
  // Called on the starting thread before each stored connection loads, with its number (from 1)
  // and the count of keys. May be empty.
  std::function<void(size_t number, size_t count)> onLoadProgress;
  // Called on the starting thread once every stored key was tried (not when a stop cut the
  // loading short, nor when there were none): how many connections were loaded, and how many keys
  // were not (each logged with its reason). May be empty.
  std::function<void(size_t loaded, size_t notLoaded)> onLoadDone;
  // Called after each change a connection's rename makes in the store (a seam for tests that
  // kill the service between two of them). May be empty.
  std::function<void()> onRenameStep;
  // Why a network port that an UPDATE moves a connection onto cannot be taken now; empty when it
  // can. May be empty: CManager::LocalPortRefusal, which binds the port for a moment.
  std::function<std::string(const SLocalPort& port)> probeLocalPort;
};

// Threads: Start and Stop run on the main thread; requests arrive on the control socket's thread;
// a mirror listener may add connections on its own thread. listMutex_ (recursive) guards the
// connection list and the connection keys of the store, and is held across the duplicate test, the
// Start of a new connection, every change of the list and every write of a key (at start, across
// the store's clean-up and each key's load); Stop calls each connection's Stop outside it. pendingMutex_ guards the
// pending mirror requests and is never held while listMutex_ is taken. startStopMutex_ is held for
// the whole of Start, so Stop waits for a start that is still loading.
class CManager {
 public:
  explicit CManager(SManagerConfig config);
  ~CManager();
  CManager(const CManager&) = delete;
  CManager& operator=(const CManager&) = delete;

  // Starts the control socket, then (after the start banner) the mirror listener and the stored
  // connections. Fails, with nothing else started, when the control socket cannot be made; fails
  // (logged, and with what did start left for Stop) when the stored connections cannot be listed.
  Platform::Result Start();
  // Stops the mirror listener (waiting for its thread); then every listed connection stops taking
  // bytes, all at once, and Stop waits until each has delivered what it took, or the stop's bound
  // (stopDrain) has passed: a connection then drops what is left with one log line
  // (CBaseConnection::DropUndelivered). Then it stops every connection in the order added, and the
  // control socket; logs the stop banner. The process's wait at exit for the ports' closes ends
  // at the bound as well (Platform::EndExitWaitAt). Returns when done; idempotent.
  void Stop();
  // Cuts a start that is still loading stored connections short: the pause after the connection
  // being loaded ends at once and no further key is loaded (the keys stay stored). For a stop that
  // comes during a long start. Any thread, before or during Start.
  void CancelLoading();

  // Makes, checks, starts and lists a connection; with save, stores it too. On failure the reason
  // is the message (also logged) and nothing of the connection runs, is listed or is stored: with
  // save, a connection that cannot be stored is refused before it starts, and one whose store write
  // fails is stopped again before it is listed.
  Platform::Result AddConnection(EConnectionType kind, const CConnectionSettings& settings, bool save);

  // Answers one control message; the reply text.
  std::string ProcessCommand(const std::string& text);

  // The most mirror requests kept waiting for an answer; further ones are dropped and logged.
  static constexpr size_t kMaxPendingMirrorRequests = 100;

  // What mirror requests may create without a user's answer (on-mirror-request 2): listed
  // connections made by mirror requests (their names are "<kind> <port> Mirrored"), in all and
  // from one sender's address since the service started. A request beyond either is refused.
  static constexpr size_t kMaxMirroredConnections = 64;
  static constexpr size_t kMaxMirroredPerSender = 16;

  // Handles one request that the mirror listener received from peer (its host text), by the option
  // "on-mirror-request" read at each call: 1 keeps a readable request pending, 2 creates its
  // connection at once (within the caps above), 3 declines it; any other value or no option store:
  // nothing. Every outcome is logged, except that requests refused by the caps are logged once per
  // burst: the first with its reason, the others as one count (Timers::CBurstCounter). Runs on the
  // listener's thread; never throws.
  void OnMirrorRequest(const std::string& text, const std::string& peer);

  // Appends a pending mirror request (named with a new request id by the caller); false, with
  // nothing kept, when kMaxPendingMirrorRequests are pending already.
  bool AddPendingMirrorRequest(EConnectionType kind, const CConnectionSettings& settings);
  // "Server COM3 Mirrored" and the like.
  static std::string MakeMirroredName(const CConnectionSettings& settings, EConnectionType kind);

  // Names of the listed connections, in list order (for tests and logs).
  std::vector<std::string> ConnectionNames() const;

 private:
  using ConnectionPtr = std::shared_ptr<CBaseConnection>;
  struct SPending {
    EConnectionType kind;
    CConnectionSettings settings;
  };

  bool OnPipeMessage(std::istream& message);
  // What a drain waits for: everything the connections took (the stop: the port's queue and what
  // its device holds, what the port read and the peers' send queues and their unacknowledged bytes,
  // CBaseConnection::Undelivered), or the write queue of an open port alone (before an UPDATE
  // replaces connections or a DELETE removes them: what a device holds goes out with its own
  // close, what the peers have not taken is not waited for, and a connection whose port is not
  // open is left out, since nothing it holds for the port moves before the bound).
  enum class EDelivery { kEverything, kPortQueue };
  // The one drain of the stop and of UPDATE and DELETE: each connection of `left` stops taking
  // bytes (all at once), and what it took goes on until it is delivered as `delivery` counts it or
  // the bound has passed, when a connection left with bytes drops them with one log line
  // (CBaseConnection::DropUndelivered). One bound for them all: `deadline`, else the stop's bound
  // (stopDrain) from the moment they stopped taking. Stop calls it under startStopMutex_ alone (a
  // request may still come meanwhile), the requests under listMutex_.
  void Drain(std::list<ConnectionPtr> left, EDelivery delivery,
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // How often the drain looks at what the connections have left.
  static constexpr std::chrono::milliseconds kDrainLook{10};
  // Loads every stored connection (each failure logged by name); fails, having loaded nothing,
  // when the store's keys cannot be listed.
  Platform::Result LoadConnections();
  bool LoadCancelled();
  // Loads one stored key: ok when its settings were read, whatever became of the connection (a
  // broken entry or a refused connection is logged here, by name, with the reason; `listed` says
  // whether it runs); else the reason no settings were read. Caller holds listMutex_, so no
  // request changes the key meanwhile.
  Platform::Result LoadConnection(const std::string& keyName, bool& listed);
  // AddConnection without its log line (the caller logs the failure).
  Platform::Result TryAddConnection(EConnectionType kind, const CConnectionSettings& settings, bool save);
  // Stores the connection under its name; with formerName (its stored name until now, when it
  // differs) the key moves to the new name as one step (CConnectionStore::Rename). A failure is
  // logged (SaveConnection) or only returned (StoreConnection).
  Platform::Result SaveConnection(const CBaseConnection& connection, const std::string& formerName = {});
  Platform::Result StoreConnection(const CBaseConnection& connection, const std::string& formerName = {});
  ConnectionPtr CreateConnection(const CConnectionSettings& settings, EConnectionType kind);
  // The checks made before a connection from a request starts: the refusal text, empty when it may
  // go on. Looks at the settings only; any thread, no lock.
  std::string CheckBeforeStart(EConnectionType kind, const CConnectionSettings& settings) const;
  // The refusal text when the name (with checkName), the serial port or the network port (a
  // server's TCP port, a UDP connection's port) is taken by a listed connection other than
  // `except`; empty when free. ADD and UPDATE both run it. Caller holds listMutex_.
  std::string FindConflict(EConnectionType kind, const CConnectionSettings& settings,
                           const CBaseConnection* except, bool checkName) const;

  // The network port (a server's TCP port, a UDP connection's port) that the new connection of an
  // UPDATE takes as it starts and the old connection does not hold already; nullopt when none.
  static std::optional<SLocalPort> AddedLocalPort(EConnectionType kind,
                                                  const CConnectionSettings& settings,
                                                  const CBaseConnection& old);
  // Empty when the port can be bound on every address now (tried, and let go at once); else the
  // text a connection's start gives when it cannot listen on it or bind it.
  static std::string LocalPortRefusal(const SLocalPort& port);
  // Undoes an UPDATE whose new connection (in slot) could not start: stops it, makes and starts a
  // connection from the old one's settings in its place (the stopped old one stays listed when
  // that cannot be made) and moves the store back from triedName to the old name. Failures are
  // logged. Caller holds listMutex_.
  void Reinstate(ConnectionPtr& slot, const ConnectionPtr& old, const std::string& triedName);

  std::string OnGetStat(const std::string& applyTo) const;
  std::string OnGetList(bool withStatus) const;
  Platform::Result OnUpdate(EConnectionType kind, const CConnectionSettings& settings,
                            const std::string& applyTo);
  // Deletes the named connections (all: every one), listed or only stored (a key that could not
  // load). A connection whose key cannot be removed keeps running and stored, and the result says
  // why; the others are deleted all the same.
  Platform::Result OnDelete(const std::set<std::string>& names, bool all);
  std::string OnGetOption(const std::map<std::string, std::string>& names) const;
  void OnSetOption(const std::map<std::string, std::string>& pairs);
  std::string OnGetMirrorList() const;
  // Why a mirror request from peer may not create a connection now (the caps); empty when it may.
  // Listener thread.
  std::string MirrorCapRefusal(const std::string& peer);
  // Logs the count of the requests a burst refused after its first.
  static void LogMirrorRefusals(uint64_t count);
  std::string OnAccept(const std::set<std::string>& names);
  std::string OnDecline(const std::set<std::string>& names);

  const SManagerConfig config_;
  CConnectionStore store_;
  Platform::CUpdateCounter updateCounter_;

  mutable std::recursive_mutex listMutex_;
  std::list<ConnectionPtr> connections_;  // guarded by listMutex_

  mutable std::mutex pendingMutex_;
  std::list<SPending> pending_;  // guarded by pendingMutex_

  // The senders of the connections that mirror requests created, by connection name (entries of
  // connections no longer listed are dropped as they are found). Listener thread only.
  std::map<std::string, std::string> mirroredFrom_;
  Timers::CBurstCounter mirrorRefusals_;  // requests refused by the caps

  std::mutex loadMutex_;
  std::condition_variable loadWake_;  // wakes the pause between two stored connections
  bool loadCancelled_ = false;        // guarded by loadMutex_

  std::mutex startStopMutex_;
  std::unique_ptr<CRemoteControl> control_;  // guarded by startStopMutex_
  std::unique_ptr<CMirrorListener> mirror_;  // guarded by startStopMutex_
  bool stopped_ = false;                     // guarded by startStopMutex_
};
