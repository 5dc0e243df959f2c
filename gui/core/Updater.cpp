// CFreshgrader: binding of the updater library and the update check.
#include "gui/core/Updater.h"

#include <mutex>

#include "gui/core/VersionTexts.h"

namespace Gui {
namespace {

// The close request of the check that runs (UI thread; the library calls back during its calls).
std::mutex closeMutex;
// Each CheckForUpdates sets this before it calls the library; OnCloseApplication reads it. The
// mutex guards only the swap.
std::function<void()> closeProgram;

// The context is 1 only for an interactive check, so the quiet start-up check never shows a box.
extern "C" void OnUpdateError(std::int32_t, std::intptr_t context) {
  if (context != 0)
    Dialogs().MessageBox(kUpdateErrorText, kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
}

// The function is copied under the lock and called outside it, so it runs without holding
// closeMutex.
extern "C" void OnCloseApplication(std::intptr_t) {
  std::function<void()> close;
  {
    std::lock_guard<std::mutex> lock(closeMutex);
    close = closeProgram;
  }
  if (close) close();
}

extern "C" int OnNoUpdatesAvailable(std::intptr_t context) {
  if (context != 0)
    Dialogs().MessageBox(kNoUpdatesText, kBoxCaption, BoxButtons::Ok, BoxIcon::Information);
  return 0;
}

extern "C" int OnUpdatesAvailable(const char*, std::intptr_t) { return 0; }

// Casts the symbol's address to the function-pointer type F; the result is false when the name is
// not found.
template <typename F>
bool Resolve(const Platform::SharedLibrary& library, const char* name, F& out) {
  out = reinterpret_cast<F>(library.Symbol(name));
  return out != nullptr;
}

}  // namespace

// The constructor is private, so make_shared cannot be used. The resolved pointers live in
// library_ inside this object. The && chain stops at the first missing required function and drops
// the whole binding.
std::shared_ptr<CFreshgrader> CFreshgrader::Bind(const std::string& path) {
  std::shared_ptr<CFreshgrader> bound(new CFreshgrader());
  if (!bound->library_.Open(path).ok()) return nullptr;
  const Platform::SharedLibrary& lib = bound->library_;
  void (*setParent)(void*) = nullptr;
  const bool complete = Resolve(lib, "Update_Init", bound->init_) &&
                        Resolve(lib, "Update_Check", bound->check_) &&
                        Resolve(lib, "Set_OnCloseApplication", bound->setOnClose_) &&
                        Resolve(lib, "Update_SetProductName", bound->setProductName_) &&
                        Resolve(lib, "Set_OnUpdatesAvailable", bound->setOnAvailable_) &&
                        Resolve(lib, "Update_SetParentWnd", setParent) &&
                        Resolve(lib, "Set_OnError", bound->setOnError_) &&
                        Resolve(lib, "Update_Close", bound->close_) &&
                        Resolve(lib, "Update_ClearLostOfSkippedVersions", bound->clearSkipped_);
  if (!complete) return nullptr;
  // This one is optional: a missing symbol leaves setOnNoUpdates_ null, and CheckForUpdates skips
  // it.
  Resolve(lib, "Set_OnNoUpdatesAvailable", bound->setOnNoUpdates_);
  return bound;
}

int CFreshgrader::Init(const std::string& version) {
  return init_(kUpdateSettingsUrl, version.c_str());
}

// closed_ turns repeat calls into no-ops, so the library's close runs at most once.
void CFreshgrader::Close() {
  if (closed_) return;
  closed_ = true;
  close_();
}

// No binding means no check, and start-up goes on. The close function is stored before any library
// call, since the library calls back during those calls.
bool CheckForUpdates(std::shared_ptr<CFreshgrader>& updater, bool interactive,
                     std::function<void()> close) {
  if (!updater) return true;
  {
    std::lock_guard<std::mutex> lock(closeMutex);
    closeProgram = std::move(close);
  }
  CFreshgrader& u = *updater;
  const std::intptr_t context = interactive ? 1 : 0;
  u.setProductName_("Pontivar");
  u.setOnError_(&OnUpdateError, context);
  u.setOnClose_(&OnCloseApplication, context);
  if (u.setOnNoUpdates_ != nullptr) u.setOnNoUpdates_(&OnNoUpdatesAvailable, context);
  // -1 drops the binding and lets the program start. 0 runs the check, first clearing skipped
  // versions when interactive. 1 stops the start-up. Any other value is treated as success without
  // a check.
  switch (u.Init(GetFileVersionText())) {
    case -1:
      updater.reset();
      return true;
    case 0:
      u.setOnAvailable_(&OnUpdatesAvailable, 1);
      if (interactive) u.clearSkipped_();
      u.check_();
      return true;
    case 1:
      return false;
    default:
      return true;
  }
}

}  // namespace Gui
