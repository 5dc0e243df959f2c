// CCommandBuilder: builds one control message (request or reply) and keeps its exact text.
#include "Common/CommandBuilder.h"

#include "Common/XmlText.h"
#include "Common/XmlWriter.h"

namespace Common {
namespace {

// pugixml takes NUL-terminated names and values.
std::string Z(std::string_view s) { return std::string(s); }

}  // namespace

// Builds control messages as a pugixml document and keeps the printed text beside it. Create
// writes the proto/operation header and prints once. Each Add or Set method checks its texts with
// IsXmlText, appends to the operation node and calls Serialize, which prints the whole document
// again unless a CPrintHold is live.
std::shared_ptr<CCommandBuilder> CCommandBuilder::Create(std::string_view type) {
  // The constructor is private, so std::make_shared cannot reach it; new is used inside this
  // member.
  std::shared_ptr<CCommandBuilder> builder(new CCommandBuilder());
  builder->operation_ = WriteHeader(builder->document_, type);
  // Printing here makes GetText valid at once, even for a message that gets no further content.
  builder->Serialize();
  return builder;
}

pugi::xml_node CCommandBuilder::WriteHeader(pugi::xml_document& document, std::string_view type) {
  pugi::xml_node proto = document.append_child("proto");
  proto.append_attribute("version").set_value(Z(kProtoVersion).c_str());
  pugi::xml_node operation = proto.append_child("operation");
  operation.append_attribute("type").set_value(Z(type).c_str());
  return operation;
}

void CCommandBuilder::Serialize() {
  // Under a hold neither the text nor changes_ moves; the caller's later Serialize prints
  // everything added meanwhile.
  if (holds_ > 0) return;
  text_ = PrintXml(document_);
  ++changes_;
}

pugi::xml_node CCommandBuilder::AddConnectionName(std::string_view name) {
  if (!IsXmlText(name)) {
    return pugi::xml_node();
  }
  pugi::xml_node connection = operation_.append_child("connection");
  connection.append_child("name").text().set(Z(name).c_str());
  Serialize();
  return connection;
}

bool CCommandBuilder::SetAttribute(std::string_view name, std::string_view value) {
  if (!IsXmlText(name) || name.empty() || !IsXmlText(value)) {
    return false;
  }
  operation_.append_attribute(Z(name).c_str()).set_value(Z(value).c_str());
  Serialize();
  return true;
}

bool CCommandBuilder::AddOption(std::optional<std::string_view> value, std::string_view name) {
  if (!IsXmlText(name) || (value && !IsXmlText(*value))) {
    return false;
  }
  pugi::xml_node option = operation_.append_child("option");
  option.append_attribute("name").set_value(Z(name).c_str());
  if (value) {
    option.append_attribute("value").set_value(Z(*value).c_str());
  }
  Serialize();
  return true;
}

bool CCommandBuilder::AddElement(std::optional<std::string_view> text, std::string_view name) {
  // Unlike AddOption, an empty name is refused here, since it would become the element's own name.
  if (name.empty() || !IsXmlText(name) || (text && !IsXmlText(*text))) {
    return false;
  }
  pugi::xml_node element = operation_.append_child(Z(name).c_str());
  if (text) {
    element.append_child(pugi::node_pcdata).set_value(Z(*text).c_str());
  }
  Serialize();
  return true;
}

std::string CCommandBuilder::MakeErrorReply(std::string_view errorText) {
  auto builder = Create("ERROR");
  if (!errorText.empty()) {
    // The text is converted once so both adds below receive the same string; each call prints the
    // document, so a non-empty text prints it three times in all.
    const std::string text = ToXmlText(errorText);
    builder->AddOption(text, "what");
    builder->AddElement(text, "what");
  }
  return builder->GetText();
}

const CCommandBuilder& SuccessReply() {
  // A function-local static is initialised once, even with concurrent first calls, and then lives
  // to program exit.
  static const std::shared_ptr<CCommandBuilder> reply = CCommandBuilder::Create("SUCCESS");
  return *reply;
}

const std::string& SuccessReplyText() { return SuccessReply().GetText(); }

const CCommandBuilder& ErrorReply() {
  static const std::shared_ptr<CCommandBuilder> reply = CCommandBuilder::Create("ERROR");
  return *reply;
}

const std::string& ErrorReplyText() { return ErrorReply().GetText(); }

}  // namespace Common
