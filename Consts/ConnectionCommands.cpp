// ADD, DELETE and UPDATE over the control socket.
#include "Consts/ConnectionCommands.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "Common/CommandBuilder.h"
#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Consts/ConsoleTexts.h"
#include "Consts/PipeSession.h"
#include "Consts/XmlSource.h"
#include "connections/ConnectionElement.h"
#include "connections/ConnectionSettings.h"

namespace CommandLine {
namespace {

std::string NodeText(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "\t");
  return out.str();
}

// A connection element found in a source, or why none can be used.
struct SFound {
  pugi::xml_node connection;
  std::string refused;  // empty when found
};

SFound Refused(std::string why) { return {{}, std::move(why)}; }

// The one `connection` child of a message's `operation` (or of a `proto` without one).
SFound OneConnection(pugi::xml_node holder) {
  const auto connections = holder.children("connection");
  const auto count = std::distance(connections.begin(), connections.end());
  if (count == 1) return {holder.child("connection"), {}};
  if (count == 0) return Refused(FormatText(Texts::kNoConnection, std::string_view(holder.name())));
  return Refused(
      FormatText(Texts::kSeveralConnections, std::string_view(holder.name()), static_cast<int32_t>(count)));
}

// The connection a top-level node of an ADD source adds: a bare `connection` element, or the one
// of a `proto` whose operation is ADD.
SFound ConnectionToAdd(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return Refused(std::string(Texts::kTextOutside));
  const std::string_view element = node.name();
  if (element == "connection") return {node, {}};
  if (element != "proto") return Refused(FormatText(Texts::kNotAMessage, element));
  const pugi::xml_node operation = node.child("operation");
  if (!operation) return Refused(std::string(Texts::kNoOperation));
  const std::string_view type = operation.attribute("type").value();
  if (type != "ADD") return Refused(FormatText(Texts::kNotAdd, type));
  return OneConnection(operation);
}

// The connection of UPDATE's source: its one top-level node when that is a `connection` element,
// else the one of that node's `operation` (a control message), else the one of a `proto` without
// operation. The reason names the source.
SFound UpdateConnection(const CXmlSource& source) {
  const auto& nodes = source.Nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].type() != pugi::node_element) return Refused(source.Why(Texts::kTextOutside, i));
  }
  if (nodes.size() != 1) {
    return Refused(source.Why(FormatText(Texts::kNotOneConnection, static_cast<int32_t>(nodes.size()))));
  }
  const pugi::xml_node node = nodes.front();
  const std::string_view element = node.name();
  if (element == "connection") return {node, {}};
  pugi::xml_node holder = node.child("operation");
  if (!holder && element == "proto") holder = node;
  if (!holder) return Refused(source.Why(FormatText(Texts::kNoConnection, element)));
  SFound found = OneConnection(holder);
  if (!found.connection) found.refused = source.Why(found.refused);
  return found;
}

// The ADD message that carries a connection: the node's own `proto` as it stands, or, for a bare
// element, a new ADD message around it.
std::string AddMessageText(pugi::xml_node node, pugi::xml_node connection) {
  if (node != connection) return NodeText(node);
  pugi::xml_document message;
  Common::CCommandBuilder::WriteHeader(message, "ADD").append_copy(connection);
  return NodeText(message.document_element());
}

// The items of a source from `first` on, by the name of their connection ("item N" for one that
// names none).
std::string ItemNames(const CXmlSource& source, size_t first) {
  const auto& nodes = source.Nodes();
  std::string names;
  for (size_t k = first; k < nodes.size(); ++k) {
    if (!names.empty()) names += ", ";
    const SFound found = ConnectionToAdd(nodes[k]);
    const std::string_view name = found.connection ? found.connection.child("name").text().get() : "";
    names += name.empty() ? FormatText(Texts::kItemNumber, static_cast<int32_t>(k + 1))
                          : FormatText(Texts::kQuotedName, name);
  }
  return names;
}

// What a stopped ADD leaves unsent: the items of the current source after `next`, then each later
// source by its name (not read). words: the later sources; `argument`: the place of the first of
// them among `sources`.
std::string NotSent(const CXmlSource& source, size_t next, std::span<const std::string> words, size_t argument,
                    size_t sources) {
  std::vector<std::string> parts;
  if (const size_t left = source.Nodes().size() - std::min(next, source.Nodes().size()); left > 0) {
    parts.push_back(FormatText(left == 1 ? Texts::kNotSentItem : Texts::kNotSentItems, std::string_view(source.Name()),
                               static_cast<int32_t>(left), std::string_view(ItemNames(source, next))));
  }
  for (size_t j = 0; j < words.size(); ++j) {
    parts.push_back(CXmlSource(words[j], sources > 1 ? argument + j : 0).Name());
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

size_t CAddConnection::Execute(std::span<const std::string> words) {
  if (words.size() < 2) Fail({}, RunTimeCode::kBadArguments);
  CPipeSession session(console_);
  session.Connect();
  const size_t sources = words.size() - 1;
  for (size_t i = 1; i < words.size(); ++i) {
    CXmlSource source(words[i], sources > 1 ? i : 0);
    if (!source.Load()) {
      PrintFailure(source.Failure());
      continue;
    }
    // A backup file holds one `proto` per connection: each top-level node goes on its own.
    const auto& nodes = source.Nodes();
    for (size_t k = 0; k < nodes.size(); ++k) {
      // The connection must read as the service reads it: a refusal is said here, naming the
      // source, and the rest of the line goes on.
      SFound found = ConnectionToAdd(nodes[k]);
      CConnectionSettings settings;
      if (found.connection) {
        if (const auto read = GUIConnections::ReadConnection(found.connection, settings); !read) {
          found.refused = read.error;
        }
      }
      if (!found.refused.empty()) {
        PrintFailure(std::string(Texts::kBadFormat) + source.Why(found.refused, k));
        continue;
      }
      try {
        session.Send(AddMessageText(nodes[k], found.connection));
      } catch (const CRunTimeException& e) {
        // The line stops here: which connection the failure is about, and what was not sent.
        const std::string_view fate =
            e.code == RunTimeCode::kReplyUnparsable ? Texts::kMayBeCreated : Texts::kNotCreated;
        PrintError(source.Why(FormatText(fate, std::string_view(settings.name)), k));
        if (const std::string rest = NotSent(source, k + 1, words.subspan(i + 1), i + 1, sources); !rest.empty()) {
          PrintError(FormatText(Texts::kAddStopped, std::string_view(rest)));
        }
        throw;
      }
      Print(FormatText(Texts::kCreated, std::string_view(settings.name)));
    }
  }
  return words.size();
}

size_t CDeleteConnection::Execute(std::span<const std::string> words) {
  if (words.size() < 2) Fail({}, RunTimeCode::kBadArguments);
  CPipeSession session(console_);
  session.Connect();
  // The service answers SUCCESS for a name it does not list: the list says whether it was there.
  std::set<std::string> listed;
  const auto list = session.Ask(Common::CCommandBuilder::Create("GETLIST")->GetText());
  const pugi::xml_node listing = list->Document().document_element().child("operation");
  for (const pugi::xml_node connection : listing.children("connection")) {
    listed.insert(connection.child("name").text().get());
  }
  for (size_t i = 1; i < words.size(); ++i) {
    auto builder = Common::CCommandBuilder::Create("DELETE");
    if (!builder->AddConnectionName(words[i])) {
      PrintFailure(Texts::kServiceErrorNoText);
      continue;
    }
    session.Send(builder->GetText());
    Print(FormatText(listed.contains(words[i]) ? Texts::kDeletedName : Texts::kDeletedNotThere,
                     std::string_view(words[i])));
  }
  return words.size();
}

size_t CUpdateConnection::Execute(std::span<const std::string> words) {
  if (words.size() < 3) Fail({}, RunTimeCode::kBadArguments);
  CPipeSession session(console_);
  session.Connect();
  CXmlSource source(words[2], 0);
  if (!source.Load()) Fail(source.Failure(), RunTimeCode::kSystemCall);
  const auto [connection, refused] = UpdateConnection(source);
  if (!connection) Fail(std::string(Texts::kBadFormat) + refused, RunTimeCode::kSystemCall);
  CConnectionSettings settings;
  const auto read = GUIConnections::ReadConnection(connection, settings);
  if (!read) {
    if (!ConnectionTypeFromWord(connection.child("type").text().get())) {
      Fail(Texts::kNoConnectionType, RunTimeCode::kUpdateTargetMissing);
    }
    // The line that says the element was refused, then why.
    Fail(std::string(Texts::kBadFormat) + source.Why(read.error), RunTimeCode::kSystemCall);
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
