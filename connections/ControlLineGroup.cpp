// The control-line elements: the lines a connection drives on connect and on disconnect, and the
// lines a Telnet peer may change, each written as the three flags `dtr`, `rts`, `dcd`.
#include "connections/ControlLineGroup.h"

#include "connections/ElementValues.h"

namespace GUIConnections {
namespace {

constexpr const char* kConnected = "ctrlsconn";
constexpr const char* kDisconnected = "ctrldisconn";

}  // namespace

void WriteControlLineElement(const char* element, const CControlLines& lines, pugi::xml_node parent) {
  pugi::xml_node e = parent.append_child(element);
  AddFlag(e, "dtr", lines.dtr);
  AddFlag(e, "rts", lines.rts);
  AddFlag(e, "dcd", lines.dcd);
}

void ReadControlLineElement(const char* element, pugi::xml_node node, CControlLines& lines) {
  const pugi::xml_node e = node.child(element);
  if (auto v = FlagAttribute(e, "dtr")) lines.dtr = *v;
  if (auto v = FlagAttribute(e, "rts")) lines.rts = *v;
  if (auto v = FlagAttribute(e, "dcd")) lines.dcd = *v;
}

void WriteControlLineGroup(pugi::xml_node parent, const CConnectionSettings& s, bool withDisconnected) {
  WriteControlLineElement(kConnected, s.linesConnected, parent);
  if (withDisconnected) {
    WriteControlLineElement(kDisconnected, s.linesDisconnected, parent);
  }
}

void ReadControlLineGroup(pugi::xml_node node, CConnectionSettings& s, bool withDisconnected) {
  ReadControlLineElement(kConnected, node, s.linesConnected);
  if (withDisconnected) {
    ReadControlLineElement(kDisconnected, node, s.linesDisconnected);
  }
}

}  // namespace GUIConnections
