// Which connection names both programs take.
#include "connections/ConnectionName.h"

#include "Common/XmlText.h"
#include "platform/Utf.h"

// Faults are checked in order and only the first is returned, so an empty name reports Empty,
// never another fault.
ENameFault CheckConnectionName(std::string_view name) {
  if (name.empty()) return ENameFault::Empty;
  if (!Common::IsXmlText(name)) return ENameFault::ControlCharacter;
  // The length counts UTF-16 units after conversion: 131 emoji make 262 units and are refused,
  // though they are only 131 characters.
  if (Platform::Utf8ToUtf16(name).size() > kMaxConnectionNameUnits) return ENameFault::TooLong;
  return ENameFault::None;
}
