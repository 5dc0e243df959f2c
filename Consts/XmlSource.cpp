// CXmlSource: reading a file or "/XML=" text into its top-level nodes, and naming it in lines.
#include "Consts/XmlSource.h"

#include "Common/CommandParser.h"
#include "Common/FormatText.h"
#include "Common/XmlText.h"
#include "Consts/CmdOperation.h"
#include "Consts/ConsoleTexts.h"
#include "platform/StopSignals.h"
#include "platform/TextFile.h"

namespace CommandLine {
namespace {

constexpr std::string_view kXmlOption = "/XML=";

// Several top-level elements (and texts, to refuse them by name); a text of blanks alone is kept
// as the parser of the service keeps it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_fragment;

bool IsText(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

CXmlSource::CXmlSource(std::string_view word, size_t argument)
    : word_(word), isText_(HasPrefixNoCase(word, kXmlOption)) {
  if (!isText_) {
    name_ = FormatText(Texts::kSourceFile, word);
  } else if (argument == 0) {
    name_ = Texts::kSourceText;
  } else {
    name_ = FormatText(Texts::kSourceTextOf, static_cast<int32_t>(argument));
  }
}

bool CXmlSource::Refuse(std::string_view line, std::string_view why) {
  failure_ = std::string(line) + Why(why);
  return false;
}

bool CXmlSource::Load() {
  std::string text;
  if (isText_) {
    text = word_.substr(kXmlOption.size());
  } else {
    if (!Platform::FileExists(word_)) return Refuse(Texts::kFileNotFound, Texts::kNoSuchFile);
    // A device (a terminal, a serial port) or a socket is never read: it may never end. A pipe is
    // read (/dev/stdin, a FIFO another program writes) until its writer closes it.
    const auto kind = Platform::FileKindOf(word_);
    if (kind == Platform::EFileKind::Device) return Refuse(Texts::kBadFormat, Texts::kIsDevice);
    if (kind == Platform::EFileKind::Socket) return Refuse(Texts::kBadFormat, Texts::kIsSocket);
    Platform::SetStopNote(FormatText(Texts::kStoppedReading, std::string_view(name_)));
    auto read = Platform::ReadTextFile(word_, Common::CCommandParser::kMaxDocument);
    Platform::SetStopNote({});
    if (!read) return Refuse(Texts::kBadFormat, Texts::kUnreadable);
    text = std::move(*read);
  }
  // The service refuses what this refuses; said here, the line names the source.
  if (!Common::IsAcceptableXmlInput(text)) return Refuse(Texts::kBadFormat, Texts::kNotXmlText);
  document_ = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result parsed =
      document_->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    return Refuse(Texts::kBadFormat, FormatText(Texts::kNotXml, std::string_view(parsed.description()),
                                                static_cast<int32_t>(parsed.offset)));
  }
  for (pugi::xml_node node : document_->children()) {
    if (IsText(node) ? !IsBlank(node.value()) : node.type() == pugi::node_element) nodes_.push_back(node);
  }
  if (nodes_.empty()) return Refuse(Texts::kBadFormat, Texts::kNoXml);
  return true;
}

std::string CXmlSource::Why(std::string_view why) const {
  return FormatText(Texts::kSourceReason, std::string_view(name_), why);
}

std::string CXmlSource::Why(std::string_view why, size_t node) const {
  if (nodes_.size() < 2) return Why(why);
  const std::string item = FormatText(Texts::kSourceNode, std::string_view(name_), static_cast<int32_t>(node + 1),
                                      static_cast<int32_t>(nodes_.size()));
  return FormatText(Texts::kSourceReason, std::string_view(item), why);
}

}  // namespace CommandLine
