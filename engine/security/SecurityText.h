// SecurityText: the text naming a connection's security plug-ins, made from its settings.
#pragma once

#include <string>

#include "Common/Texts.h"
#include "connections/ConnectionSettings.h"
#include "platform/Result.h"

struct SecurityTextResult {
  Platform::Result result;  // failure message: kIncorrectSecurity
  std::string text;         // set when result is ok
};

inline constexpr const char* kIncorrectSecurity = Texts::kBadSecurityParameters.data();

// "<cryptDll when encrypt>:" followed, when authenticate is set, by "<authDll>^<authPassword>".
// Refused with kIncorrectSecurity: authentication on with an empty password (the text would
// silently mean "no authentication"), and a password or plug-in name holding ':' or '^' (the
// reader would cut it). The message never holds the password.
SecurityTextResult MakeSecurityText(const CConnectionSettings& settings);
