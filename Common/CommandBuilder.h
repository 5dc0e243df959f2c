// CCommandBuilder: builds one control message (request or reply) and keeps its exact text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace Common {

// The version every sender writes into `proto`; no receiver reads it.
inline constexpr std::string_view kProtoVersion = "6.0";

// A message is the document <proto version="6.0"><operation type="..."> ... </operation></proto>.
// Every Add and Set operation leaves the text up to date (it prints the document with PrintXml);
// a caller that changes the document through a returned node prints it again with Serialize. A
// message of many elements is built under a CPrintHold and printed once at the end, so that its
// cost grows with its size, not with the square of its element count.
//
// Texts are UTF-8. A text that is not well-formed UTF-8 or holds a character XML 1.0 forbids
// (control characters other than tab, line feed, carriage return) is refused: the operation returns
// false or an empty node and the document stays as it was.
//
// Connection elements are written by the connections library (connections/ConnectionElement.h).
//
// One thread at a time; node handles are valid while the builder lives.
class CCommandBuilder {
 public:
  // A builder holding the empty message of the given operation type, already printed. The type is
  // taken as it stands (it is one of the protocol's fixed ASCII words).
  static std::shared_ptr<CCommandBuilder> Create(std::string_view type);

  CCommandBuilder(const CCommandBuilder&) = delete;
  CCommandBuilder& operator=(const CCommandBuilder&) = delete;

  // Appends `proto` (version "6.0") to the document and `operation` with `type` to it; returns the
  // `operation` node.
  static pugi::xml_node WriteHeader(pugi::xml_document& document, std::string_view type);

  // Holds printing back while it lives: the builder's operations, and Serialize, leave the text as
  // last printed. The caller prints once with Serialize after the hold has ended. Holds nest; the
  // builder must outlive them.
  class CPrintHold {
   public:
    explicit CPrintHold(CCommandBuilder& builder) : builder_(builder) { ++builder_.holds_; }
    ~CPrintHold() { --builder_.holds_; }
    CPrintHold(const CPrintHold&) = delete;
    CPrintHold& operator=(const CPrintHold&) = delete;

   private:
    CCommandBuilder& builder_;
  };

  // Prints the whole document again; does nothing while a CPrintHold lives.
  void Serialize();
  // The message text as last printed.
  const std::string& GetText() const { return text_; }
  // Times the document was printed.
  int32_t ChangeCount() const { return changes_; }

  pugi::xml_document& Document() { return document_; }
  pugi::xml_node Operation() const { return operation_; }

  // Appends a `connection` element holding only `name`; returns it (empty node when refused).
  pugi::xml_node AddConnectionName(std::string_view name);
  // Appends an attribute to `operation`.
  bool SetAttribute(std::string_view name, std::string_view value);
  // Appends `option` with `name` and, when given, `value`.
  bool AddOption(std::optional<std::string_view> value, std::string_view name);
  bool AddOptionW(std::optional<std::string_view> value, std::string_view name) {
    return AddOption(value, name);
  }
  // Appends an element to `operation`, with one text child when a text is given.
  bool AddElement(std::optional<std::string_view> text, std::string_view name);
  bool AddElementW(std::optional<std::string_view> text, std::string_view name) {
    return AddElement(text, name);
  }

  // The text of an ERROR reply; with a text, it carries `option` name="what" value=text and the
  // element `what` holding the text. A text XML cannot carry has its forbidden characters replaced
  // by U+FFFD, so an error is always reported.
  static std::string MakeErrorReply(std::string_view errorText);

 private:
  CCommandBuilder() = default;
  pugi::xml_document document_;
  pugi::xml_node operation_;
  std::string text_;
  int32_t changes_ = 0;
  int32_t holds_ = 0;  // live CPrintHolds
};

// The two ready-made replies, built on first use (thread-safe) and read-only afterwards.
const CCommandBuilder& SuccessReply();
const std::string& SuccessReplyText();
const CCommandBuilder& ErrorReply();
const std::string& ErrorReplyText();

}  // namespace Common
