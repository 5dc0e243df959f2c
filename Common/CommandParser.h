// CCommandParser: reads one control message (request or reply) or a stored connection file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/Result.h"

namespace Common {

// A parsed message: the document, the current node (normally `operation`) and the operation type.
// Read-only after Parse/ParseFile; one thread at a time. Texts are UTF-8 with character references
// decoded.
//
// Input is refused (empty pointer) unless it is well-formed XML in UTF-8 that holds only characters
// XML 1.0 allows, also through character references; documents larger than kMaxDocument are refused.
//
// Connection elements are read by the connections library (connections/ConnectionElement.h).
class CCommandParser {
 public:
  static constexpr size_t kMaxDocument = 16u * 1024 * 1024;

  enum EResult : int32_t { kError = 0, kSuccess = 1, kOther = 2 };

  // Names a DELETE request carries.
  struct SDeleteList {
    bool all = false;               // `all` was 1: delete every connection (names are not read)
    std::set<std::string> names;
  };

  // A parser for a message text, or nullptr when the text is not acceptable XML, or when its first
  // element holds no `operation` with a non-empty `type`. The root's name and version are not read.
  static std::shared_ptr<CCommandParser> Parse(std::string_view text);
  // Why Parse refuses the text, in words (the XML parser's reason and offset for broken XML); empty
  // when Parse takes it.
  static std::string WhyNotParsed(std::string_view text);

  // A parser for a connection file: root `proto`; the current node is `operation` > `connection`,
  // else `operation`, or (without `operation`) the root's `connection`. nullptr when the file cannot
  // be read or parsed, or has no such node.
  static std::shared_ptr<CCommandParser> ParseFile(const std::string& path);

  CCommandParser(const CCommandParser&) = delete;
  CCommandParser& operator=(const CCommandParser&) = delete;

  const std::string& GetType() const { return type_; }
  pugi::xml_node GetCurrentNode() const { return current_; }
  const pugi::xml_document& Document() const { return document_; }
  // kError for exactly "ERROR", kSuccess for exactly "SUCCESS", else kOther.
  EResult GetResult() const;

  // For a DELETE request: the all-flag or the names of the `connection` children (empty names
  // skipped). Nothing for another type.
  std::optional<SDeleteList> GetDeleteList() const;
  // For ACCEPT and DECLINE: the names of the `connection` children. Nothing for another type.
  std::optional<std::set<std::string>> GetConnectionNames() const;
  // For GETOPTION and SETOPTION: each `option` with a `name` gives (name, value or ""); the first of
  // two equal names wins. Nothing for another type or when no option is given.
  std::optional<std::map<std::string, std::string>> GetOptions() const;
  // The text of the current node's child element of that name, or "".
  std::string GetChildText(std::string_view name) const;

 private:
  CCommandParser() = default;
  // Reads the text as Parse does; why it is refused, or empty when the parser holds it.
  std::string Take(std::string_view text);
  std::set<std::string> ChildConnectionNames() const;

  pugi::xml_document document_;
  pugi::xml_node current_;
  std::string type_;
};

}  // namespace Common
