// Item markup and line formats of the connection list.
#include "connections/StatusElement.h"
#include "gui/pages/ConnListMarkup.h"

#include "gui/core/DisplayTexts.h"
#include "gui/pages/HtmlText.h"

namespace Gui::ConnListMarkup {
namespace {

// Each value sits inside this span. Its class is also one the list page routes to the item click.
constexpr const char* kSpan = "<span class=\"con_param_click\">";
constexpr const char* kEnd = "</span>";

// A state without text gives the empty text.
std::string StateText(std::optional<std::string_view> text) {
  return text ? std::string(*text) : std::string();
}

std::string ConnectionState(const GUIConnections::CConnection& c) {
  return StateText(GetConnectionStateText(c.GetConnectionState()));
}

std::string RawOrTelnet(const CConnectionSettings& s) { return s.isRaw ? "RAW" : "Telnet"; }

// These icon classes are also among the list page's click classes. A value outside the three kinds
// gets the bare "icon".
const char* KindIcon(EConnectionType kind) {
  switch (kind) {
    case EConnectionType::Server: return "icon icon-server";
    case EConnectionType::Client: return "icon icon-client";
    case EConnectionType::Udp: return "icon icon-udp";
  }
  return "icon";
}

}  // namespace

// These are substring tests. "con_item open active" gives kStateOpen | kStateSelected = 6,
// "con_item" gives 0, and an "active" at the very start of the class is not counted.
int StateFromClass(const std::string& className) {
  int state = 0;
  if (className.find("open") != std::string::npos)
    state |= kStateOpen;
  if (className.find(" active") != std::string::npos)
    state |= kStateSelected;
  return state;
}

std::string LocalPortLine(const GUIConnections::CConnection& c) {
  const CConnectionSettings& s = c.GetSettings();
  std::string line = kSpan;
  line += HtmlText::Escape(HtmlText::Cut(s.comPort, 13, 10));
  line += s.isVirtual ? " [Virtual]: " : " [Real]: ";
  if (c.GetPortState() == PortState::kOpen)
    line += HtmlText::Escape(HtmlText::Replace(c.GetComSettingsText(), ',', '-'));
  else
    line += StateText(GetPortStateText(c.GetPortState()));
  return line + kEnd;
}

std::string ProtocolLine(const GUIConnections::CConnection& c) {
  const CConnectionSettings& s = c.GetSettings();
  std::string line = kSpan;
  switch (c.GetType()) {
    case EConnectionType::Server:
      // Example: a raw server on local port 5001 gives "RAW, Server, 5001, " followed by its state
      // text.
      line +=
          RawOrTelnet(s) + ", Server, " + std::to_string(s.localPort) + ", " + ConnectionState(c);
      break;
    case EConnectionType::Client:
      line += RawOrTelnet(s) + ", Client, " + ConnectionState(c);
      break;
    case EConnectionType::Udp:
      line += "UDP RAW, " + ConnectionState(c);
      // Outside connection state 4, the port follows: the local port when one is set, else the
      // first host's port. With neither, no port is shown.
      if (c.GetConnectionState() != 4) {
        if (s.hasLocalPort)
          line += ", " + std::to_string(s.localPort);
        else if (!s.hosts.empty())
          line += ", " + std::to_string(s.hosts.front().port);
      }
      break;
  }
  return line + kEnd;
}

std::string ActiveConnectionsLine(const GUIConnections::CConnection& c) {
  const CConnectionSettings& s = c.GetSettings();
  const std::string active = std::to_string(c.GetActiveConnections());
  std::string line = std::string("Active connections: ") + kSpan;
  switch (c.GetType()) {
    case EConnectionType::Server:
      // Example: a server with 3 active of at most 10 gives "  3 / 10 " inside the span. A client
      // counts its active connections against its number of hosts.
      line += "  " + active + " / " + std::to_string(s.maxConnections) + " ";
      break;
    case EConnectionType::Client:
      line += " " + active + " / " + std::to_string(s.hosts.size());
      break;
    case EConnectionType::Udp: line += "  " + active + " "; break;
  }
  return line + kEnd;
}

std::string TrafficLine(const GUIConnections::CConnection& c) {
  // The first value's span is closed by the literal "</span>" before "/ Received: ".
  return std::string("Sent: ") + kSpan + FormatBytes(c.GetSentBytes()) +
         "</span> / Received: " + kSpan + FormatBytes(c.GetReceivedBytes()) + kEnd;
}

// Any index other than 0, 1 or 2 gives the traffic line.
std::string Line(const GUIConnections::CConnection& c, int index) {
  switch (index) {
    case 0: return LocalPortLine(c);
    case 1: return ProtocolLine(c);
    case 2: return ActiveConnectionsLine(c);
    default: return TrafficLine(c);
  }
}

std::string Item(const std::string& key, const GUIConnections::CConnection& c, int state) {
  const bool open = (state & kStateOpen) != 0;
  // The escaped key is the item's id and the prefix of its four line ids.
  const std::string id = HtmlText::Escape(key);
  std::string item;
  item += "<div class=\"con_item";
  item += open ? " open" : "";
  item += "\" id=\"" + id + "\">\n";
  item += "  <div class=\"con_item_title\" id=\"\">\n";
  item += "     <a href=\"#open\" class=\"btn-open\"><i class=\"icon ";
  item += open ? "icon-chevron-down" : "icon-chevron-right";
  item += "\"></i></a><span class=\"con_param_click\"><i class=\"";
  item += KindIcon(c.GetType());
  item += "\"></i>" + HtmlText::Escape(c.GetName()) + "</span>\n";
  item += "  </div>\n";
  item += "  <div class=\"con_item_body\" id=\"\">\n";
  item += "    <ul>\n";
  // Each line element's id is the item id plus its suffix, and these are the ids the in-place
  // update writes to.
  for (int i = 0; i < 4; ++i)
    item += "      <li class=\"con_param_click\" id=\"" + id + kLineSuffixes[i] + "\">" +
            Line(c, i) + "</li>\n";
  item += "    </ul>\n";
  item += "  </div><br class=\"clearfloat\">\n";
  item += "</div>\n\n";
  return item;
}

// Shown when no item was drawn. The text depends only on pipeOpen.
std::string EmptyList(bool pipeOpen) {
  return std::string("<h5 class=\"list-empty\">") +
         (pipeOpen ? "You haven't created any connections yet."
                   : "The Pontivar service is not running. Start it by pressing \"Turn on Pvx\" on "
                     "the toolbar.") +
         "</h5>";
}

}  // namespace Gui::ConnListMarkup
