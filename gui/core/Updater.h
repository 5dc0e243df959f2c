// CFreshgrader: the optional updater library, bound at run time from the plug-in folder, and the
// update check the program runs at start-up (quiet) and from the Help menu (interactive).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gui/core/Dialogs.h"
#include "platform/SharedLibrary.h"

namespace Gui {

// The library's file name in the plug-in folder (not shipped with the program).
inline constexpr const char* kUpdaterLibrary = "libfreshgrade.so";
inline constexpr const char* kUpdateSettingsUrl =
    "https://www.pontivar.com/updates/pontivar-update.xml";
inline constexpr const char* kUpdateErrorText =
    "An error occurred while checking for updates. Please try again later. In case the problem "
    "still persists, "
    "email us at support@pontivar.com or check for updates at our website.";
inline constexpr const char* kNoUpdatesText = "Currently there are no updates available.";

// The library's C interface: texts are UTF-8, contexts are the caller's numbers.
extern "C" {
using UpdErrorCallback = void (*)(std::int32_t code, std::intptr_t context);
using UpdCloseCallback = void (*)(std::intptr_t context);
using UpdNoUpdatesCallback = int (*)(std::intptr_t context);
using UpdAvailableCallback = int (*)(const char* info, std::intptr_t context);
}

class CFreshgrader {
 public:
  // Binds the library at `path` (absolute, a regular file nobody but its owner may write): null
  // when it is missing, unsafe, or lacks a required function ("Set_OnNoUpdatesAvailable" is the
  // one that may be missing).
  static std::shared_ptr<CFreshgrader> Bind(const std::string& path);

  // "Update_Init" with the update settings address and the version: -1, 0 or 1.
  int Init(const std::string& version);
  void Close();  // "Update_Close", once
  bool HasNoUpdatesCallback() const { return setOnNoUpdates_ != nullptr; }

 private:
  friend bool CheckForUpdates(std::shared_ptr<CFreshgrader>&, bool, std::function<void()>);
  CFreshgrader() = default;

  int (*init_)(const char*, const char*) = nullptr;
  void (*close_)() = nullptr;
  void (*check_)() = nullptr;
  void (*setOnClose_)(UpdCloseCallback, std::intptr_t) = nullptr;
  void (*setOnAvailable_)(UpdAvailableCallback, std::intptr_t) = nullptr;
  void (*setProductName_)(const char*) = nullptr;
  void (*setOnError_)(UpdErrorCallback, std::intptr_t) = nullptr;
  void (*clearSkipped_)() = nullptr;
  void (*setOnNoUpdates_)(UpdNoUpdatesCallback, std::intptr_t) = nullptr;
  bool closed_ = false;
  Platform::SharedLibrary library_;  // last: the functions above live in it
};

// The update check on the UI thread: false only when the updater asks the program not to start
// ("Update_Init" gave 1). "Update_Init" giving -1 drops the binding (`updater` becomes empty). The
// library's callbacks show their messages through Dialogs() only for an interactive check; its
// close request runs `closeProgram`.
bool CheckForUpdates(std::shared_ptr<CFreshgrader>& updater, bool interactive,
                     std::function<void()> closeProgram);

}  // namespace Gui
