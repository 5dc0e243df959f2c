// SecurityText: builds the security text and refuses settings it cannot carry faithfully.
#include "engine/security/SecurityText.h"

namespace {

bool HoldsSeparator(const std::string& text) {
  return text.find_first_of(":^") != std::string::npos;
}

}  // namespace

SecurityTextResult MakeSecurityText(const CConnectionSettings& settings) {
  SecurityTextResult out;
  if (settings.encrypt) {
    if (settings.cryptDll.empty() || HoldsSeparator(settings.cryptDll)) {
      out.result = Platform::Result::Fail(kIncorrectSecurity);
      return out;
    }
    out.text = settings.cryptDll;
  }
  // The ':' is always present, so with encrypt off the text starts with ':' and the reader treats
  // it as authentication only, e.g. ":vouch.dll^pw"; with neither flag it is ":" alone.
  out.text += ":";
  if (settings.authenticate) {
    if (settings.authPassword.empty() || HoldsSeparator(settings.authPassword) ||
        settings.authDll.empty() || HoldsSeparator(settings.authDll)) {
      out.result = Platform::Result::Fail(kIncorrectSecurity);
      // The cipher part already written is dropped, so a failure never carries a partial text.
      out.text.clear();
      return out;
    }
    out.text += settings.authDll + "^" + settings.authPassword;
  }
  return out;
}
