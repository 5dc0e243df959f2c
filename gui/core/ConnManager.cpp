// CConnManager: construction, the link, the lookups and the worker.
#include "gui/core/ConnManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Common/RunTimeException.h"
#include "connections/ConnectionElement.h"
#include "gui/core/ComPortNames.h"
#include "gui/core/Randomizer.h"
#include "platform/CharDevices.h"
#include "platform/Paths.h"
#include "platform/TtyClass.h"

namespace {

// Uses the option's path when one is set; an empty pipePath falls back to the platform's
// control-pipe path.
std::string PipePathOf(const CConnManager::Options& options) {
  return options.pipePath.empty() ? Platform::ControlPipePath() : options.pipePath;
}

// The kernel's serial ports; with the device folder moved away from /dev (where the service then
// opens real ports), also the devices linked into that folder.
std::set<std::string> ScanComPorts(const CConnManager::Options& options) {
  // An empty ttyClassDir reads the kernel's tty class folder at Platform::kSysClassTty.
  const std::string root =
      options.ttyClassDir.empty() ? Platform::kSysClassTty : options.ttyClassDir;
  std::set<std::string> ports = Gui::RealPortsFromTtys(Platform::ReadTtyClass(root));
  const std::string devDir = Platform::DevDir();
  // Devices from a moved device folder are added only when it is not /dev, as plain port names
  // normalized first, so a name found both ways is kept once in the set.
  if (devDir != "/dev") {
    for (const std::string& name : Platform::CharDevicesIn(devDir))
      if (Gui::IsPlainPortName(name)) ports.insert(Gui::NormalizePortName(name));
  }
  return ports;
}

}  // namespace

// Always throws, with system error 0; the code and the wide message go into the exception, and the
// source name "ConnManager" goes into its message.
void CConnManager::Fail(int32_t code, int32_t line, std::string wideMessage) {
  throw CRunTimeException(code, 0, RunTimeMessage(CThrowSite{"ConnManager", line}, {}, 0),
                          std::move(wideMessage));
}

CConnManager& CConnManager::GetInstance() {
  // A function-local static is built once, on the first call, and C++ makes that first
  // construction thread-safe; the lambda builds the options beforehand.
  static CConnManager instance{[] {
    Options options;
    // An unset or empty variable keeps the default bound of 10000 ms.
    if (const char* text = std::getenv("PVX_PIPE_WAIT_MS"); text != nullptr && *text != '\0') {
      char* end = nullptr;
      const long long ms = std::strtoll(text, &end, 10);
      // The value is taken only when strtoll consumed the whole text and the result lies in range:
      // "250" gives 250 ms, while "250ms", "0" or an overflowing number are ignored.
      if (*end == '\0' && ms >= 1 && ms <= 3600000) options.pipeWait = std::chrono::milliseconds(ms);
    }
    return options;
  }()};
  return instance;
}

// Reads the pipe's last failure, which is shared by both threads, so another thread's transaction
// in between replaces it.
bool CConnManager::LastRequestSent() { return pipe_.LastFailure().sent; }

// options_ is declared before pipe_ and realPorts_, so those members read the moved-in options_
// and not the moved-from parameter; the scratch connection is a client named kScratchName with
// default settings.
CConnManager::CConnManager(Options options)
    : options_(std::move(options)),
      pipe_(PipePathOf(options_), options_.pipeWait),
      scratch_(GUIConnections::MakeConnection(EConnectionType::Client, std::string(kScratchName),
                                              CConnectionSettings{})),
      realPorts_(ScanComPorts(options_)),
      logSink_(options_.log) {
  // Without startWorker no thread runs, and passes happen only when RunPass is called.
  if (!options_.startWorker) return;
  try {
    worker_ = std::thread([this] { WorkerLoop(); });
  } catch (const std::system_error& error) {
    // std::thread throws system_error when the thread cannot start; that becomes kWorkerStart,
    // with the OS error value as the system error.
    throw CRunTimeException(
        ConnManagerCode::kWorkerStart, error.code().value(),
        RunTimeMessage(CThrowSite{"ConnManager", 212}, {}, error.code().value()));
  }
}

CConnManager::~CConnManager() {
  // The worker is joined before the pipe closes, so no pass can use the pipe after Close.
  Stop();
  pipe_.Close();
}

void CConnManager::Stop() {
  {
    // stop_ is set under wakeMutex_ so the worker's wait predicate cannot miss it between its
    // check and its sleep.
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stop_ = true;
  }
  wakeSignal_.notify_all();
  // Join is skipped on the worker itself, because a thread joining itself throws; after one join,
  // joinable() is false, so a second Stop only sets the flag again.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void CConnManager::Wake() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    // Several Wakes before the worker runs collapse into one pass, because the worker clears wake_
    // when it wakes.
    wake_ = true;
  }
  wakeSignal_.notify_all();
}

bool CConnManager::ConnectPipe() {
  // A caller that waited here while another thread connected finds the link up at the next check
  // and returns true without reconnecting.
  std::lock_guard<std::mutex> attempt(connectMutex_);
  if (linkUp_.load() && pipe_.IsConnected()) return true;
  const Platform::Result connected = pipe_.Connect();
  if (connected) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connectFailures_ = 0;
    }
    // Resetting the counter makes the worker's next pass number 1, which sends GETLIST.
    passCounter_.store(0);
    linkUp_.store(true);
    linkNotice_.store(true);
    Wake();
    return true;
  }
  linkUp_.store(false);
  // A failed open marks the service as not running.
  answer_.store(EAnswer::kNotRunning);
  int32_t failures = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failures = ++connectFailures_;
  }
  // With kConnectLogEvery 30, failures 1, 30, 60 and so on are logged, so an absent service does
  // not flood the log.
  if (failures == 1 || failures % kConnectLogEvery == 0) {
    // EPERM is treated as the socket's server not being the service, and the pipe's own message is
    // logged instead of the standard text.
    Log(connected.error() == EPERM ? "Refused to use the control socket: " + connected.message()
                                   : std::string(kConnectFailedText));
  }
  return false;
}

void CConnManager::ClosePipe() {
  // Clearing linkUp_ first sends the worker's next pass down the reconnect path.
  linkUp_.store(false);
  pipe_.Close();
}

void CConnManager::SetOnConnect(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  onConnect_ = std::move(callback);
}

void CConnManager::SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex_);
  logSink_ = std::move(sink);
}

void CConnManager::Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex_);
  // With an empty sink, lines are dropped.
  if (logSink_) logSink_(line);
}

CConnManager::ConnectionPtr CConnManager::FindById(const Common::CConnID& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The scratch connection is not in the table; its id, compared by text, is checked before the
  // table.
  if (id.Text() == scratchId_.Text()) return scratch_;
  const CConnEntry* entry = table_.FindById(id.Text());
  return entry ? entry->connection : nullptr;
}

CConnManager::ConnectionPtr CConnManager::FindByName(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (name == kScratchName) return scratch_;
  const CConnEntry* entry = table_.FindByName(name);
  return entry ? entry->connection : nullptr;
}

bool CConnManager::IsNameFree(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The scratch name always counts as taken.
  return name != kScratchName && table_.FindByName(name) == nullptr;
}

// Returns the number of table entries, zero when the table is empty.
size_t CConnManager::HasConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.Size();
}

std::vector<CConnManager::CConnEntry> CConnManager::GetConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.Entries();
}

Gui::ConnectionSet CConnManager::GetPortUsers(std::string_view comPort) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.PortUsers(comPort);
}

std::vector<std::string> CConnManager::RealComPorts() const {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock and sorted outside it, so lookups wait only for the copy.
    names.assign(realPorts_.begin(), realPorts_.end());
  }
  std::stable_sort(names.begin(), names.end(), Gui::PortNameOrder{});
  return names;
}

bool CConnManager::IsRealComPort(std::string_view name) const {
  const std::string normal = Gui::NormalizePortName(name);
  std::lock_guard<std::mutex> lock(mutex_);
  return realPorts_.count(normal) != 0;
}

void CConnManager::RescanComPorts() {
  // The scan reads the file system without mutex_; only the swap is done under it.
  std::set<std::string> ports = ScanComPorts(options_);
  std::lock_guard<std::mutex> lock(mutex_);
  realPorts_.swap(ports);
}

std::optional<std::string> CConnManager::PickFreeComName() const {
  // Each random try takes the lock on its own, so the table can change between tries.
  for (int attempt = 0; attempt < 255; ++attempt) {
    std::string name = "COM" + std::to_string(Gui::GetRandomComNumber());
    std::lock_guard<std::mutex> lock(mutex_);
    if (!table_.PortInUse(name)) return name;
  }
  // Random tries can miss the last free names: look at each once before giving up.
  std::lock_guard<std::mutex> lock(mutex_);
  for (int number = 1; number <= 255; ++number) {
    std::string name = "COM" + std::to_string(number);
    if (!table_.PortInUse(name)) return name;
  }
  return std::nullopt;
}

uint16_t CConnManager::SuggestNetworkPort() {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.SuggestNetworkPort();
}

int32_t CConnManager::NetworkPortUse(uint16_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.NetworkPortUse(port);
}

size_t CConnManager::UsedComPortCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.UsedPortCount();
}

bool CConnManager::ListForced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forceList_;
}

CConnManager::ConnectionPtr CConnManager::CreateConnection(const CConnectionSettings& settings,
                                                           std::string name, EConnectionType kind) {
  if (settings.comPort.empty()) Fail(ConnManagerCode::kNoComPort, 301, name);
  return GUIConnections::MakeConnection(kind, std::move(name), settings);
}

void CConnManager::ResetTempConnection(const CConnectionSettings& settings,
                                       const Common::CConnID& id, EConnectionType kind) {
  ConnectionPtr connection = GUIConnections::MakeConnection(kind, settings.name, settings);
  if (!connection) return;
  std::lock_guard<std::mutex> lock(mutex_);
  scratch_ = std::move(connection);
  scratchId_ = id;
}

void CConnManager::MakeConnectionName(CConnectionSettings& settings, EConnectionType kind,
                                      bool mirrored) const {
  std::string_view word;
  switch (kind) {
    case EConnectionType::Server: word = "Server"; break;
    case EConnectionType::Client: word = "Client"; break;
    case EConnectionType::Udp: word = "UDP client"; break;
  }
  // For kind Client on "COM3": "Client COM3", then "Client COM3_1", and so on, with " Mirrored"
  // after the suffix. IsNameFree locks mutex_ on each call, so the caller must not hold it.
  for (int i = 0; i < 100; ++i) {
    std::string candidate = std::string(word) + " " + settings.comPort;
    if (i > 0) candidate += "_" + std::to_string(i);
    if (mirrored) candidate += " Mirrored";
    if (IsNameFree(candidate)) {
      settings.name = std::move(candidate);
      return;
    }
  }
}

// The caller holds mutex_, because this reads scratchId_ and the table.
Common::CConnID CConnManager::NewIdLocked() const {
  // The GUID's hash may repeat a key in use, the scratch key or a taken-over mirror request's key.
  while (true) {
    // Each default-built CConnID is a new id; the loop draws again until one clears every reserved
    // key and every table key.
    Common::CConnID id;
    const std::string& text = id.Text();
    if (text == kScratchIdText || text == scratchId_.Text() || text.starts_with(kMirrorKeyPrefix) ||
        table_.FindById(text) != nullptr) {
      continue;
    }
    return id;
  }
}

void CConnManager::WorkerLoop() {
  while (true) {
    {
      std::unique_lock<std::mutex> lock(wakeMutex_);
      // Returns on a Wake, on Stop, or after one tick; the predicate guards against spurious
      // wake-ups.
      wakeSignal_.wait_for(lock, options_.tick, [this] { return wake_ || stop_; });
      wake_ = false;
      // Stop is checked after the wait, so no pass starts once it is set.
      if (stop_) return;
    }
    // The pass runs without wakeMutex_, so Wake and Stop never wait for a transaction.
    RunPass();
  }
}

void CConnManager::RunPass() {
  try {
    const int32_t pass = ++passCounter_;
    if (linkUp_.load()) {
      // The first pass after a connect always fetches the full list.
      if (pass == 1) {
        RefreshList();
        return;
      }
      bool force = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is read and cleared in one locked step, so a force set during this pass's
        // GETLIST survives for the next pass.
        force = forceList_;
        forceList_ = false;
      }
      if (force) {
        try {
          RefreshList();
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex_);
          // A failed forced GETLIST restores the flag so that the next pass retries; the rethrow
          // ends the pass in the outer catch.
          forceList_ = true;
          throw;
        }
        return;
      }
      // Otherwise GETSTAT runs, and a GETLIST follows only when the stat reply names a connection
      // the table lacks.
      const SStatResult stat = UpdateStat();
      if (stat.ok && stat.changed) RefreshList();
      return;
    }
    if (ConnectPipe()) {
      std::function<void()> callback;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The callback is copied under mutex_ and run without it, so it may call back into the
        // manager.
        callback = onConnect_;
      }
      if (callback) callback();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // While the service cannot be reached, the table is emptied, so lookups report no connections.
    if (table_.Size() != 0) table_.Clear();
  } catch (...) {
    // A pass that failed changes nothing more; the next one starts afresh.
  }
}
