// CGuiOptions: the front end's options of the running user, kept in the user's key store.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Options.h"

class CGuiOptions : public Common::COptions {
 public:
  static constexpr const char* kShowFirstLaunch = "show-first-launch";
  static constexpr int32_t kShowFirstLaunchDefault = 22;

  // The options on `store`, loaded.
  explicit CGuiOptions(std::shared_ptr<Platform::CKeyStore> store);

  // The process's instance on the user key store (Platform::UserKeyStore()), made and loaded on
  // first use; saved when the last reference goes.
  static Common::Ptr<CGuiOptions> Instance();

  // Not 0: with no connections the welcome page is shown at start; 0: the chooser.
  bool GetShowFirstLaunch(int32_t& value) const;
  // Stores the value (written to the store at once).
  bool SetShowFirstLaunch(int32_t value);
};
