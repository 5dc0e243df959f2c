// Common::CConnID: GUID generation and the ELF-hash key text.
#include "Common/ConnId.h"

#include <cctype>
#include <exception>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "Common/RunTimeException.h"

namespace Common {

// Turns a random GUID into its key text. ElfHash folds UTF-16 units into 28 bits: for units 'A',
// 'B' it gives 65, then 65*16+66 = 1106. ConnIdText upper-cases the GUID's text, hashes it and
// prints the hash in decimal.
uint32_t ElfHash(std::u16string_view text) {
  uint32_t h = 0;
  for (const char16_t c : text) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
    }
    h &= 0x0FFFFFFFu;
  }
  return h;
}

std::string ConnIdText(const boost::uuids::uuid& guid) {
  const std::string form = boost::uuids::to_string(guid);  // 36 characters, ASCII
  std::u16string units;
  units.reserve(form.size());
  for (const char c : form) {
    // Upper-casing changes only the hex letters a-f; digits and dashes pass unchanged.
    units += static_cast<char16_t>(std::toupper(static_cast<unsigned char>(c)));
  }
  return std::to_string(ElfHash(units));
}

CConnID::CConnID() {
  try {
    boost::uuids::random_generator generate;
    guid_ = generate();
  } catch (const std::exception&) {
    ThrowRunTime(RunTimeCode::kSystemCall, 0, ThrowSite::kConnIdCreate);
  }
  text_ = ConnIdText(guid_);
}

CConnID::CConnID(std::string key) : text_(std::move(key)) {}

}  // namespace Common
