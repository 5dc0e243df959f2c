// CCommandParser: reads one control message (request or reply) or a stored connection file.
#include "Common/CommandParser.h"

#include <fstream>

#include "Common/XmlText.h"

namespace Common {
namespace {

// The library's defaults drop a text made only of blanks; keep it when it is an element's only
// child, so a name or value of blanks reads back as written. Blanks between elements still go.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Why the text is not a document to read, in words; empty when it was loaded.
std::string Load(pugi::xml_document& document, std::string_view text) {
  // Turns a message text or a connection file into a pugixml document, a current node and an
  // operation type. Load is the shared gate: size first, then the character check, then the XML
  // parser; it returns a reason or empty. Parse and WhyNotParsed both run Take, so they accept and
  // refuse the same texts, while ParseFile reads a capped file and picks its node by a looser
  // rule. The Get methods read only below the current node, each for its own operation types.
  if (text.size() > CCommandParser::kMaxDocument) {
    return "longer than " + std::to_string(CCommandParser::kMaxDocument) + " bytes";
  }
  if (!IsAcceptableXmlInput(text)) return "not UTF-8, or holds a character XML 1.0 forbids";
  // The size was checked first, so the parser never sees more than kMaxDocument bytes.
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    return "the XML is broken: " + std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
  }
  return {};
}

// The whole file, or nothing when it cannot be read or is larger than the limit.
std::optional<std::string> ReadFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  // The last short read sets failbit yet leaves gcount above zero, so its tail is still appended
  // before the loop ends.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so memory stays below the limit plus one 64 KiB buffer before the
    // file is dropped.
    if (content.size() > limit) {
      return std::nullopt;
    }
  }
  // End of file also ends the loop; only bad, a read error, refuses the content.
  if (in.bad()) {
    return std::nullopt;
  }
  return content;
}

}  // namespace

std::shared_ptr<CCommandParser> CCommandParser::Parse(std::string_view text) {
  std::shared_ptr<CCommandParser> parser(new CCommandParser());
  return parser->Take(text).empty() ? parser : nullptr;
}

// A throwaway parser on the stack; a member function may call the private constructor.
std::string CCommandParser::WhyNotParsed(std::string_view text) { return CCommandParser().Take(text); }

std::string CCommandParser::Take(std::string_view text) {
  if (std::string why = Load(document_, text); !why.empty()) return why;
  const pugi::xml_node root = document_.document_element();
  if (!root) return "it holds no XML element";
  const pugi::xml_node operation = root.child("operation");
  if (!operation) return "<" + std::string(root.name()) + "> holds no <operation>";
  // value() gives an empty string when the attribute is absent, so a missing and an empty type are
  // refused alike.
  type_ = operation.attribute("type").value();
  if (type_.empty()) return "its <operation> has no type";
  current_ = operation;
  return {};
}

std::shared_ptr<CCommandParser> CCommandParser::ParseFile(const std::string& path) {
  auto content = ReadFile(path, kMaxDocument);
  if (!content) {
    return nullptr;
  }
  std::shared_ptr<CCommandParser> parser(new CCommandParser());
  // Load's reason is dropped here; a file that fails gives only nullptr.
  if (!Load(parser->document_, *content).empty()) {
    return nullptr;
  }
  pugi::xml_node root = parser->document_.document_element();
  // A document with no element gives an empty root name, so it is refused here too.
  if (std::string_view(root.name()) != "proto") {
    return nullptr;
  }
  if (pugi::xml_node operation = root.child("operation")) {
    parser->type_ = operation.attribute("type").value();
    pugi::xml_node connection = operation.child("connection");
    // Unlike Parse, an empty or missing type is accepted for a file.
    parser->current_ = connection ? connection : operation;
    return parser;
  }
  parser->current_ = root.child("connection");
  if (!parser->current_) {
    return nullptr;
  }
  return parser;
}

CCommandParser::EResult CCommandParser::GetResult() const {
  if (type_ == "ERROR") {
    return kError;
  }
  if (type_ == "SUCCESS") {
    return kSuccess;
  }
  return kOther;
}

std::set<std::string> CCommandParser::ChildConnectionNames() const {
  std::set<std::string> names;
  for (pugi::xml_node c = current_.child("connection"); c; c = c.next_sibling("connection")) {
    std::string name = c.child("name").child_value();
    if (!name.empty()) {
      names.insert(std::move(name));
    }
  }
  return names;
}

std::optional<CCommandParser::SDeleteList> CCommandParser::GetDeleteList() const {
  if (type_ != "DELETE") {
    return std::nullopt;
  }
  SDeleteList list;
  // as_int reads 0 for a missing or non-numeric attribute, so only a value reading as 1 sets the
  // flag.
  if (current_.attribute("all").as_int() == 1) {
    list.all = true;
    return list;
  }
  list.names = ChildConnectionNames();
  return list;
}

std::optional<std::set<std::string>> CCommandParser::GetConnectionNames() const {
  if (type_ != "ACCEPT" && type_ != "DECLINE") {
    return std::nullopt;
  }
  return ChildConnectionNames();
}

std::optional<std::map<std::string, std::string>> CCommandParser::GetOptions() const {
  if (type_ != "GETOPTION" && type_ != "SETOPTION") {
    return std::nullopt;
  }
  std::map<std::string, std::string> options;
  for (pugi::xml_node o = current_.child("option"); o; o = o.next_sibling("option")) {
    pugi::xml_attribute name = o.attribute("name");
    if (name) {
      options.emplace(name.value(), o.attribute("value").value());  // emplace keeps the first
    }
  }
  // A GETOPTION or SETOPTION whose options all lack a name gives nothing rather than an empty map.
  if (options.empty()) {
    return std::nullopt;
  }
  return options;
}

std::string CCommandParser::GetChildText(std::string_view name) const {
  // child_value is empty both for a missing child and for one without text.
  return current_.child(std::string(name).c_str()).child_value();
}

}  // namespace Common
