// The service's two ways of running, and the manager's configuration from the environment.
#include "service/Service.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "Common/Log.h"
#include "platform/InstanceLock.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/ServiceNotify.h"
#include "platform/StopSignals.h"
#include "service/MirrorServer.h"

namespace {

// How long the service manager is asked to wait for a stop.
constexpr uint64_t kStopWaitMicroseconds = 300000ull * 1000;

void Log(std::string_view text) { WriteLog(kLogEvents, text); }

// One service per runtime folder: a second one would take the control socket and the store.
Platform::Result LockInstance(Platform::CInstanceLock& lock) {
  return lock.Acquire(Platform::RuntimeDir() + "/pvx_serv.lock");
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
  config.updateCounterPath = Platform::UpdateSeqPath();
  config.mirrorPort = Platform::MirrorPort();
  config.makeMirrorListener = [] { return std::make_unique<CMirrorServer>(); };
  return config;
}

SServiceHooks DefaultServiceHooks() {
  SServiceHooks hooks;
  hooks.makeManager = [] { return std::make_unique<CManager>(MakeServiceManagerConfig()); };
  hooks.waitForStop = [] { return Platform::WaitForStopSignal(); };
  return hooks;
}

int RunServiceMode(const SServiceHooks& hooks) {
  if (!Platform::ServiceManagerPresent()) return 1;
  Platform::CInstanceLock lock;
  if (auto locked = LockInstance(lock); !locked.ok()) {
    Platform::NotifyServiceManager("STATUS=another service runs on this runtime folder");
    return 1;
  }
  StartLogPipe();
  std::unique_ptr<CManager> manager;
  bool started = false;
  try {
    Log("Service is starting");
    manager = hooks.makeManager();
    Log("Service is running");
    const Platform::Result result = manager->Start();
    started = result.ok();
    if (!started) Platform::NotifyServiceManager("STATUS=" + result.message());
  } catch (...) {
    Log("Start service is broken");
  }
  if (!started) return 1;
  Platform::NotifyServiceManager("READY=1");

  hooks.waitForStop();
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
  Platform::Result result;
  try {
    manager = hooks.makeManager();
    result = manager->Start();
  } catch (const std::exception& e) {
    result = Platform::Result::Fail(e.what());
  }
  if (!result.ok()) {
    std::fprintf(stderr, "pvx_serv run: the service could not start: %s\n", result.message().c_str());
    return 1;
  }
  std::fprintf(stderr, "pvx_serv run: control socket %s; stop with Ctrl+C\n",
               Platform::ControlPipePath().c_str());
  hooks.waitForStop();
  manager->Stop();
  SaveOptions();
  return 0;
}
