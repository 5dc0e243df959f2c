// ServiceUnit: the unit text of the service with its program path quoted for systemd.
#include "platform/ServiceUnit.h"

#include <cerrno>

#include "platform/Utf.h"

namespace Platform {

Result CheckServicePath(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return Result::Fail("the program path must be absolute", EINVAL);
  }
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL are refused; bytes from 0x80 upward pass here and are left to the
    // UTF-8 test below.
    if (byte < 0x20 || byte == 0x7F) {
      return Result::Fail("the program path holds a control character", EINVAL);
    }
    // systemd refuses these in an executable's name.
    if (c == '"' || c == '\\') {
      return Result::Fail("the program path holds a quote or a backslash", EINVAL);
    }
  }
  // A path that does not come back unchanged from the round trip to UTF-16 and back is taken as
  // invalid UTF-8.
  if (Utf16ToUtf8(Utf8ToUtf16(path)) != path) {
    return Result::Fail("the program path is not valid UTF-8", EINVAL);
  }
  return Result::Ok();
}

std::string QuoteExecPath(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    // Each '%' is written twice, so /opt/50%/run becomes "/opt/50%%/run"; every other byte is
    // copied as it is.
    if (c == '%') quoted += c;
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string ServiceUnitText(std::string_view path) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + std::string(kServiceDisplayName) + "\n";
  text += "After=network.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  // The path is only quoted here, not checked; it must already have passed CheckServicePath.
  text += "ExecStart=" + QuoteExecPath(path) + "\n";
  text += "Restart=no\n";
  text += "TimeoutStopSec=300\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

}  // namespace Platform
