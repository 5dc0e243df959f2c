// Fuzz target: the message framer and parser, and every reader, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/MessageFramer.h"
#include "connections/ConnectionElement.h"
#include "connections/ConnectionSettings.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// A connection read from the input, written and read again, must print the same text each time.
void RoundTrip(EConnectionType kind, const CConnectionSettings& read) {
  auto first = Common::CCommandBuilder::Create("ADD");
  if (!GUIConnections::AddConnection(*first, kind, read)) {
    return;  // texts XML cannot carry: refused, fine
  }
  auto parser = Common::CCommandParser::Parse(first->GetText());
  Check(parser != nullptr);
  CConnectionSettings again;
  const auto outcome = GUIConnections::ReadConnection(
      parser->GetCurrentNode().child("connection"), again);
  Check(static_cast<bool>(outcome) && *outcome.kind == kind);
  auto second = Common::CCommandBuilder::Create("ADD");
  Check(static_cast<bool>(GUIConnections::AddConnection(*second, kind, again)));
  Check(second->GetText() == first->GetText());
}

void ParseAndRead(std::string_view text) {
  auto parser = Common::CCommandParser::Parse(text);
  if (!parser) {
    return;
  }
  (void)parser->GetResult();
  (void)parser->GetDeleteList();
  (void)parser->GetConnectionNames();
  (void)parser->GetOptions();
  (void)parser->GetChildText("what");
  CConnectionSettings mirror;
  (void)GUIConnections::ReadMirrorConnection(*parser, mirror);
  for (pugi::xml_node c = parser->GetCurrentNode().child("connection"); c;
       c = c.next_sibling("connection")) {
    CConnectionSettings settings;
    const auto outcome = GUIConnections::ReadConnection(c, settings);
    if (outcome) {
      RoundTrip(*outcome.kind, settings);
      const auto connection = GUIConnections::MakeConnection(*outcome.kind, settings.name, settings);
      (void)connection->ReadStatus(c.child("status"));
      (void)connection->GetRemoteHosts();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ParseAndRead(input);

  // The framer: cut the input into reads of sizes taken from its first byte; every message it
  // hands out ends with the terminator and holds it nowhere else, and the bytes add up.
  Common::CMessageFramer framer(4096);
  const size_t step = size > 0 ? (data[0] % 16) + 1 : 1;
  size_t handed = 0;
  for (size_t at = 0; at < size; at += step) {
    if (!framer.Feed(input.substr(at, step)).ok()) {
      Check(framer.Failed());
      return 0;
    }
    while (auto message = framer.Next()) {
      const std::string_view t = Common::CMessageFramer::kTerminator;
      Check(message->size() >= t.size());
      Check(message->find(t) == message->size() - t.size());
      handed += message->size();
      ParseAndRead(*message);
    }
  }
  Check(handed + framer.Pending() <= size);
  return 0;
}
