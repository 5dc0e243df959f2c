// CServiceOptions: the service's option store ("on-mirror-request"), one per process.
#pragma once

#include "Common/Options.h"

// Values of "on-mirror-request": what the mirror listener does with an incoming request.
enum EMirrorRequestAction : int32_t {
  kMirrorAsk = 1,      // keep it pending and ask the user
  kMirrorAccept = 2,   // create the connection at once
  kMirrorDecline = 3,  // drop it
};

inline constexpr const char* kOptionOnMirrorRequest = "on-mirror-request";

class CServiceOptions : public Common::COptions {
 public:
  // Declares "on-mirror-request" = 1 and loads from the root key of the store.
  explicit CServiceOptions(std::shared_ptr<Platform::CKeyStore> store);

  // The process's instance on the service key store (Platform::ServiceKeyStore()), made and loaded
  // on first use, saved when the process exits normally. Any thread.
  static Common::Ptr<CServiceOptions> Instance();
};
