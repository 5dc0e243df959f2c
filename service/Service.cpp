// The service's two ways of running, and the manager's configuration from the environment.
#include "service/Service.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "Common/FormatText.h"
#include "Common/Log.h"
#include "platform/InstanceLock.h"
#include "platform/KeyStore.h"
#include "platform/KillAtStep.h"
#include "platform/Paths.h"
#include "platform/ServiceNotify.h"
#include "platform/StopSignals.h"
#include "service/CaughtFailure.h"
#include "service/MirrorServer.h"

namespace {

// How long the service manager is asked to wait for a stop.
constexpr uint64_t kStopWaitMicroseconds = 300000ull * 1000;
// How much longer the service manager is asked to wait for the start before each stored connection
// loads: that connection's start and the pause after it, with room to spare.
constexpr uint64_t kLoadStepMicroseconds = 60000ull * 1000;

// Under a service manager, the start asks for more time before each stored connection and says how
// far it got, so that any number of them loads within the start time-out.
void ReportLoadProgress(size_t number, size_t count, std::chrono::milliseconds pause) {
  if (!Platform::ServiceManagerPresent()) return;
  const uint64_t extension = kLoadStepMicroseconds + static_cast<uint64_t>(pause.count()) * 1000;
  Platform::NotifyServiceManager(FormatText("EXTEND_TIMEOUT_USEC=%s\nSTATUS=Loading connection %d of %d",
                                            std::string_view(std::to_string(extension)),
                                            static_cast<int32_t>(number), static_cast<int32_t>(count)));
}

// The status once every stored connection was tried: how many run, and how many did not load.
void ReportLoadDone(size_t loaded, size_t notLoaded) {
  if (!Platform::ServiceManagerPresent()) return;
  if (notLoaded == 0) {
    Platform::NotifyServiceManager(FormatText("STATUS=Loaded %d stored connections", static_cast<int32_t>(loaded)));
    return;
  }
  Platform::NotifyServiceManager(FormatText("STATUS=Loaded %d of %d stored connections; %d not loaded "
                                            "(reasons in the journal)",
                                            static_cast<int32_t>(loaded), static_cast<int32_t>(loaded + notLoaded),
                                            static_cast<int32_t>(notLoaded)));
}

void Log(std::string_view text) { WriteLog(kLogEvents, text); }

// One service per runtime folder: a second one would take the control socket and the store.
Platform::Result LockInstance(Platform::CInstanceLock& lock) {
  return lock.Acquire(Platform::RuntimeDir() + "/pvx_serv.lock");
}

// A start that threw: the log line with its reason, the same for the service manager; exit code 1.
int StartBroken(std::string_view reason) {
  const std::string line = FormatText("Start service is broken: %s", reason);
  Log(line);
  Platform::NotifyServiceManager("STATUS=" + line);
  return 1;
}

void SaveOptions() {
  if (auto saved = CServiceOptions::Instance()->Save(); !saved.ok()) Log(saved.message());
}

}  // namespace

SManagerConfig MakeServiceManagerConfig() {
  SManagerConfig config;
  config.factory = DefaultConnectionFactory();
  config.store = Platform::ServiceKeyStore();
  config.options = CServiceOptions::Instance();
  config.controlPath = Platform::ControlPipePath();
  SControlLimits& limits = config.controlLimits;
  if (const auto ms = Platform::ControlIdleOverride()) limits.idle = std::chrono::milliseconds(*ms);
  if (const auto ms = Platform::ControlMessageOverride()) limits.message = std::chrono::milliseconds(*ms);
  if (const auto ms = Platform::ControlReplyOverride()) limits.reply = std::chrono::milliseconds(*ms);
  config.updateCounterPath = Platform::UpdateSeqPath();
  config.mirrorPort = Platform::MirrorPort();
  config.makeMirrorListener = [] { return std::make_unique<CMirrorServer>(); };
  if (const auto pause = Platform::LoadPauseOverride()) config.loadPause = std::chrono::milliseconds(*pause);
  if (const auto drain = Platform::StopDrainOverride()) config.stopDrain = std::chrono::milliseconds(*drain);
  config.onLoadProgress = [pause = config.loadPause](size_t number, size_t count) {
    ReportLoadProgress(number, count, pause);
  };
  config.onLoadDone = ReportLoadDone;
  // Set only by tests: a kill at a chosen step of a connection's rename in the store.
  config.onRenameStep = Platform::KillAtStep(Platform::RenameKillStep());
  return config;
}

SServiceHooks DefaultServiceHooks() {
  SServiceHooks hooks;
  hooks.makeManager = [] { return std::make_unique<CManager>(MakeServiceManagerConfig()); };
  hooks.waitForStop = [] { return Platform::WaitForStopSignal(); };
  hooks.wakeStopWait = [] { Platform::RaiseStopSignal(); };
  return hooks;
}

namespace {

// Waits for the stop signal on its own thread from before the manager starts, so that a stop that
// comes while the stored connections are still loading cuts the loading short instead of waiting
// for all of them (which may take longer than the service manager waits for a stop).
class CStopWatch {
 public:
  CStopWatch(const SServiceHooks& hooks, CManager& manager)
      : wake_(hooks.wakeStopWait), thread_([this, wait = hooks.waitForStop, &manager] {
          wait();
          {
            std::lock_guard lock(mutex_);
            stopped_ = true;
          }
          stopWake_.notify_all();
          manager.CancelLoading();
        }) {}
  // Ends the wait when no stop came (a failed start).
  ~CStopWatch() {
    if (!Stopped() && wake_) wake_();
    thread_.join();
  }
  CStopWatch(const CStopWatch&) = delete;
  CStopWatch& operator=(const CStopWatch&) = delete;

  bool Stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    stopWake_.wait(lock, [this] { return stopped_; });
  }

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable stopWake_;
  bool stopped_ = false;  // guarded by mutex_
  std::thread thread_;    // last: starts once the rest is made
};

}  // namespace

int RunServiceMode(const SServiceHooks& hooks) {
  if (!Platform::ServiceManagerPresent()) {
    // Started by hand: say what this program is, as a tool run without its words does.
    std::fputs("pvx_serv: without a word this is the service under systemd (NOTIFY_SOCKET is not set);\n"
               "run \"pvx_serv run\" for the service in this console, or \"pvx_serv --help\" for the "
               "commands\n",
               stderr);
    return 2;
  }
  Platform::CInstanceLock lock;
  if (auto locked = LockInstance(lock); !locked.ok()) {
    Platform::NotifyServiceManager("STATUS=another service runs on this runtime folder");
    return 1;
  }
  StartLogPipe();
  std::unique_ptr<CManager> manager;
  try {
    Log("Service is starting");
    manager = hooks.makeManager();
    Log("Service is running");
  } catch (const std::exception& e) {
    return StartBroken(CaughtFailureText(e));
  } catch (...) {
    return StartBroken(kUnknownFailure);
  }
  {
    CStopWatch watch(hooks, *manager);
    Platform::Result result;
    try {
      result = manager->Start();
      if (!result.ok()) {
        std::fprintf(stderr, "pvx_serv: the service could not start: %s\n",
                     result.message().c_str());
        Platform::NotifyServiceManager("STATUS=" + result.message());
      }
    } catch (const std::exception& e) {
      result = Platform::Result::Fail(CaughtFailureText(e));
      StartBroken(result.message());
    } catch (...) {
      result = Platform::Result::Fail(std::string(kUnknownFailure));
      StartBroken(result.message());
    }
    if (!result.ok()) return 1;
    if (!watch.Stopped()) Platform::NotifyServiceManager("READY=1");
    watch.Wait();
  }
  Log("Services is being stopped");
  Platform::NotifyServiceManager("STOPPING=1");
  Platform::ExtendServiceTimeout(kStopWaitMicroseconds);
  manager->Stop();
  SaveOptions();
  Log("Service is stopped");
  return 0;
}

int RunConsoleMode(const SServiceHooks& hooks) {
  Platform::CInstanceLock lock;
  if (auto locked = LockInstance(lock); !locked.ok()) {
    if (locked.error() == EWOULDBLOCK) {
      std::fprintf(stderr, "pvx_serv run: another service runs on %s\n", Platform::RuntimeDir().c_str());
    } else {
      std::fprintf(stderr, "pvx_serv run: the service could not start: %s\n", locked.message().c_str());
    }
    return 1;
  }
  if (auto pipe = StartLogPipe(); !pipe.ok()) {
    std::fprintf(stderr, "pvx_serv run: log socket: %s\n", pipe.message().c_str());
  }
  std::unique_ptr<CManager> manager;
  try {
    manager = hooks.makeManager();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pvx_serv run: the service could not start: %s\n",
                 CaughtFailureText(e).c_str());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "pvx_serv run: the service could not start: %s\n",
                 std::string(kUnknownFailure).c_str());
    return 1;
  }
  {
    CStopWatch watch(hooks, *manager);
    Platform::Result result;
    try {
      result = manager->Start();
    } catch (const std::exception& e) {
      result = Platform::Result::Fail(CaughtFailureText(e));
    } catch (...) {
      result = Platform::Result::Fail(std::string(kUnknownFailure));
    }
    if (!result.ok()) {
      std::fprintf(stderr, "pvx_serv run: the service could not start: %s\n", result.message().c_str());
      return 1;
    }
    std::fprintf(stderr, "pvx_serv run: control socket %s; stop with Ctrl+C\n",
                 Platform::ControlPipePath().c_str());
    watch.Wait();
  }
  manager->Stop();
  SaveOptions();
  return 0;
}
