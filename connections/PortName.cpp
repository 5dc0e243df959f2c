// Port names as both programs compare them.
#include "connections/PortName.h"

#include <algorithm>

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string NormalizePortName(std::string_view name) {
  std::string text(name);
  // A COM name needs more than three characters, all after "COM" digits: "com12" qualifies, while
  // "COM" and "com1a" do not.
  const bool comName = text.size() > 3 && AsciiUpper(text[0]) == 'C' && AsciiUpper(text[1]) == 'O' &&
                       AsciiUpper(text[2]) == 'M' &&
                       std::all_of(text.begin() + 3, text.end(), IsAsciiDigit);
  // Only a qualifying name is upper-cased; every other name is returned exactly as given.
  if (comName) std::transform(text.begin(), text.end(), text.begin(), AsciiUpper);
  return text;
}

// Both names are normalized, then compared exactly.
bool SamePortName(std::string_view a, std::string_view b) {
  return NormalizePortName(a) == NormalizePortName(b);
}
