// CServiceOptions: the service's option store.
#include "Common/ServiceOptions.h"

CServiceOptions::CServiceOptions(std::shared_ptr<Platform::CKeyStore> store)
    : Common::COptions(std::move(store), "") {
  // The option must be declared before Load, since Load only reads names already in current_.
  AddOption(kOptionOnMirrorRequest, int32_t{kMirrorAsk});
  Load();
}

Common::Ptr<CServiceOptions> CServiceOptions::Instance() {
  // Made once per process and never released, because the static reference keeps the count above
  // zero.
  static const Common::Ptr<CServiceOptions> instance(new CServiceOptions(Platform::ServiceKeyStore()));
  return instance;
}
