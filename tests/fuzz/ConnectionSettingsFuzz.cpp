// Fuzz target: the COM settings text and its check, the stored password form and the date text
// never crash and keep their invariants on any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Common/DateText.h"
#include "connections/ConnectionSettings.h"
#include "platform/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  CConnectionSettings settings;
  settings.ParseComSettings(text);
  if (settings.parity < 0 || settings.parity > 4 || settings.stopBits < 0 || settings.stopBits > 2 ||
      settings.flowControl < 0 || settings.flowControl > 2) {
    std::abort();
  }
  CConnectionSettings again;
  again.ParseComSettings(settings.FormatComSettings());
  if (!(again == settings)) std::abort();
  // A text the check lets through runs a port at a rate and a word length it can have.
  if (ComSettingsRefusal(text).empty() &&
      (settings.baudRate < 1 || settings.dataBits < 5 || settings.dataBits > 8)) {
    std::abort();
  }

  const std::string password = UnscramblePassword(text);
  if (!Platform::DecodeUtf8Strict(password)) std::abort();
  if (UnscramblePassword(ScramblePassword(password)) != password) std::abort();

  (void)TextToDate(text);
  return 0;
}
