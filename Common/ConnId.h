// Common::CConnID: the key of a connection-table entry or of a pending mirror request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace Common {

// A random GUID and its key text: the 28-bit ELF hash of the GUID's upper-case text form (without
// braces) in decimal. Only the text is the key; ids are not checked for uniqueness, so two ids may
// share a text. A plain value: copies carry both fields.
class CConnID {
 public:
  // A fresh id. Failure of the random source throws CRunTimeException code 0, system error 0.
  CConnID();
  // An id made from a key text alone, to look an entry up by its key; the GUID stays nil.
  explicit CConnID(std::string key);

  const boost::uuids::uuid& Guid() const { return guid_; }
  const std::string& Text() const { return text_; }

 private:
  boost::uuids::uuid guid_{};
  std::string text_ = "0";
};

// The ELF hash over UTF-16 code units: h = (h << 4) + c; g = h & 0xF0000000; when g is not 0,
// h ^= g >> 24; h &= 0x0FFFFFFF. The result is below 2^28.
uint32_t ElfHash(std::u16string_view text);

// The key text of a GUID: the decimal ElfHash of its upper-case form "XXXXXXXX-XXXX-...".
std::string ConnIdText(const boost::uuids::uuid& guid);

}  // namespace Common
