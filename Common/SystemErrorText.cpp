// GetSystemErrorText: errno descriptions with every CR LF pair removed.
#include "Common/SystemErrorText.h"

#include "platform/ErrorText.h"

std::string GetSystemErrorText(int32_t error) {
  std::string text = Platform::ErrnoText(error);
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 2);
  }
  return text;
}
