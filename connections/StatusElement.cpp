// The status element a running connection writes into STAT and LIST replies.
#include "connections/StatusElement.h"

#include "Common/DateText.h"
#include "connections/ElementValues.h"

namespace GUIConnections {
namespace {

// withPortAndState is false for a server's clients, whose port and state are not written. The
// three error attributes go out together, and only while the failure text is non-empty.
void WriteHost(pugi::xml_node status, const SRemoteHostReport& h, bool withPortAndState) {
  pugi::xml_node e = status.append_child("remotehost");
  AddText(e, "host", h.host);
  if (withPortAndState) {
    AddNumber(e, "port", h.port);
    AddNumber(e, "state", h.state);
  }
  AddNumber(e, "sent", h.sent);
  AddNumber(e, "recv", h.recv);
  AddText(e, "time", DateToText(h.time));
  if (!h.failure.empty()) {
    AddNumber(e, "error", h.failureCode);
    AddText(e, "errortext", h.failure);
    AddText(e, "errortime", DateToText(h.failureTime));
  }
}

}  // namespace

// The host is read even when absent, as an empty text. pugixml returns "" for a missing attribute,
// so sent, recv and state then read as 0 through the number readers. A bad port returns with the
// host already set.
Platform::Result ReadRemoteHost(pugi::xml_node element, bool withPortAndState, CRemoteHostStat& entry) {
  entry.host = element.attribute("host").value();
  if (withPortAndState) {
    std::optional<uint16_t> port;
    if (Platform::Result r = PortAttribute(element, "port", port); !r.ok()) {
      return r;
    }
    // An absent port attribute leaves the optional empty, and the port reads as 0.
    entry.port = port.value_or(0);
    entry.state = LeadingNumber(element.attribute("state").value());
  }
  entry.sent = LeadingNumber64(element.attribute("sent").value());
  entry.recv = LeadingNumber64(element.attribute("recv").value());
  entry.time = TextToDate(element.attribute("time").value());
  return Platform::Result::Ok();
}

pugi::xml_node WriteStatus(pugi::xml_node connection, EConnectionType kind,
                           const SStatusReport& report) {
  pugi::xml_node status = connection.append_child("status");
  pugi::xml_node port = status.append_child("port");
  AddNumber(port, "state", report.portState);
  AddText(port, "settings", report.portSettings);
  if (!report.app.empty()) {
    AddText(port, "app", report.app);
  }
  AddTextElement(port, "name", report.portName);
  pugi::xml_node stat = status.append_child("stat");
  AddNumber(stat, "sent", report.sent);
  AddNumber(stat, "recv", report.recv);
  // The order of children differs by kind. A server writes its clients, then serverstate with
  // activeconns. UDP writes serverstate before its hosts. A client writes no serverstate.
  switch (kind) {
    case EConnectionType::Client:
      for (const auto& h : report.hosts) WriteHost(status, h, true);
      break;
    case EConnectionType::Server: {
      for (const auto& h : report.hosts) WriteHost(status, h, false);
      pugi::xml_node server = status.append_child("serverstate");
      AddNumber(server, "state", report.serverState);
      AddNumber(server, "activeconns", report.activeConnections);
      break;
    }
    case EConnectionType::Udp:
      AddNumber(status.append_child("serverstate"), "state", report.serverState);
      for (const auto& h : report.hosts) WriteHost(status, h, true);
      break;
  }
  return status;
}

}  // namespace GUIConnections
