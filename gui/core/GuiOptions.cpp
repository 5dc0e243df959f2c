// CGuiOptions: the front end's option store.
#include "gui/core/GuiOptions.h"

#include "platform/KeyStore.h"

CGuiOptions::CGuiOptions(std::shared_ptr<Platform::CKeyStore> store)
    : Common::COptions(std::move(store), "") {
  AddOption(kShowFirstLaunch, int32_t{kShowFirstLaunchDefault});
  Load();
}

Common::Ptr<CGuiOptions> CGuiOptions::Instance() {
  // A function-local static: it is built and loaded once, on the first call, even when several
  // threads call at once.
  static const Common::Ptr<CGuiOptions> instance(new CGuiOptions(Platform::UserKeyStore()));
  return instance;
}

bool CGuiOptions::GetShowFirstLaunch(int32_t& value) const {
  const auto v = GetNumber(kShowFirstLaunch);
  // On failure, value is left as it was.
  if (!v) return false;
  value = *v;
  return true;
}

// Returns whatever SetNumber reports.
bool CGuiOptions::SetShowFirstLaunch(int32_t value) { return SetNumber(kShowFirstLaunch, value); }
