// ADD, DELETE and UPDATE over the control socket.
#include "Consts/ConnectionCommands.h"

#include <optional>
#include <sstream>

#include <pugixml.hpp>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Consts/ConsoleTexts.h"
#include "Consts/PipeSession.h"
#include "connections/ConnectionElement.h"
#include "connections/ConnectionSettings.h"
#include "platform/TextFile.h"

namespace CommandLine {
namespace {

constexpr std::string_view kXmlOption = "/XML=";

// The XML text of a source: the option's text, or the file's; else nullopt and the line that
// says why not.
std::optional<std::string> SourceText(const std::string& word, std::string_view& why) {
  if (HasPrefixNoCase(word, kXmlOption)) return word.substr(kXmlOption.size());
  if (!Platform::FileExists(word)) {
    why = Texts::kFileNotFound;
    return std::nullopt;
  }
  auto text = Platform::ReadTextFile(word, Common::CCommandParser::kMaxDocument);
  if (!text) why = Texts::kBadFormat;
  return text;
}

std::string NodeText(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "\t");
  return out.str();
}

}  // namespace

size_t CAddConnection::Execute(std::span<const std::string> words) {
  if (words.size() < 2) Fail({}, RunTimeCode::kBadArguments);
  CPipeSession session(console_);
  session.Connect();
  for (size_t i = 1; i < words.size(); ++i) {
    std::string_view why;
    const auto text = SourceText(words[i], why);
    if (!text) {
      PrintFailure(why);
      continue;
    }
    // A backup file holds one `proto` per connection, so several top-level elements are read.
    pugi::xml_document document;
    const auto parsed = document.load_buffer(text->data(), text->size(),
                                             pugi::parse_default | pugi::parse_fragment,
                                             pugi::encoding_utf8);
    if (!parsed || !document.first_child()) {
      PrintFailure(Texts::kBadFormat);
      continue;
    }
    for (pugi::xml_node proto : document.children("proto")) {
      const std::string name = proto.child("operation").child("connection").child("name").text().get();
      if (name.empty()) {
        PrintFailure(Texts::kBadFormat);
        continue;
      }
      session.Send(NodeText(proto));
      Print(FormatText(Texts::kCreated, std::string_view(name)));
    }
  }
  return words.size();
}

size_t CDeleteConnection::Execute(std::span<const std::string> words) {
  if (words.size() < 2) Fail({}, RunTimeCode::kBadArguments);
  CPipeSession session(console_);
  session.Connect();
  for (size_t i = 1; i < words.size(); ++i) {
    auto builder = Common::CCommandBuilder::Create("DELETE");
    if (!builder->AddConnectionName(words[i])) {
      PrintFailure(Texts::kServiceErrorNoText);
      continue;
    }
    session.Send(builder->GetText());
    Print(Texts::kDeleted);
  }
  return words.size();
}

size_t CUpdateConnection::Execute(std::span<const std::string> words) {
  if (words.size() < 3) Fail({}, RunTimeCode::kBadArguments);
  CPipeSession session(console_);
  session.Connect();
  const std::string& source = words[2];
  std::shared_ptr<Common::CCommandParser> parser;
  pugi::xml_node connection;
  if (HasPrefixNoCase(source, kXmlOption)) {
    parser = Common::CCommandParser::Parse(std::string_view(source).substr(kXmlOption.size()));
    if (!parser) Fail(Texts::kBadFormat, RunTimeCode::kSystemCall);
    connection = parser->GetCurrentNode().child("connection");
  } else {
    if (!Platform::FileExists(source)) Fail(Texts::kFileNotFound, RunTimeCode::kSystemCall);
    parser = Common::CCommandParser::ParseFile(source);
    if (!parser) Fail(Texts::kBadFormat, RunTimeCode::kSystemCall);
    connection = parser->GetCurrentNode();
  }
  if (std::string_view(connection.name()) != "connection") Fail(Texts::kBadFormat, RunTimeCode::kSystemCall);
  CConnectionSettings settings;
  const auto read = GUIConnections::ReadConnection(connection, settings);
  if (!read) {
    if (!ConnectionTypeFromWord(connection.child("type").text().get())) {
      Fail(Texts::kNoConnectionType, RunTimeCode::kUpdateTargetMissing);
    }
    // The line that says the element was refused, then why.
    Fail(std::string(Texts::kBadFormat) +
             FormatText(Texts::kReasonLine, std::string_view(read.error)),
         RunTimeCode::kSystemCall);
  }
  auto builder = Common::CCommandBuilder::Create("UPDATE");
  if (!builder->SetAttribute("applyto", words[1]) || !GUIConnections::AddConnection(*builder, *read.kind, settings)) {
    Fail(Texts::kBadFormat, RunTimeCode::kSystemCall);
  }
  session.Send(builder->GetText());
  Print(Texts::kUpdated);
  return 3;
}

}  // namespace CommandLine
