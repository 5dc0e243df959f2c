// The information page's state picture, network table and remote-hosts table.
#include "connections/StatusElement.h"
#include "gui/pages/InfoConnTables.h"

#include <algorithm>
#include <cstdio>

#include "Common/DateText.h"
#include "gui/core/DisplayTexts.h"
#include "gui/pages/HtmlText.h"

namespace Gui::InfoConnTables {
namespace {

// Every table on the page starts with this same full-width, borderless, zero-spacing opening tag.
constexpr const char* kTableStart =
    "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">";

const char* YesNo(bool on) { return on ? "yes" : "no"; }

// Title and value go in unescaped, so callers pass only fixed or already safe texts.
std::string Pair(const std::string& title, const std::string& value) {
  return "\t<td class=\"td-title\">" + title + "</td><td class=\"td-param\">" + value + "</td>\n";
}

std::string Row(const std::string& pairs) { return "<tr>\n" + pairs + "</tr>\n"; }

// A state with no known text gives an empty cell rather than a failure.
std::string ConnectionState(const GUIConnections::CConnection& c) {
  const auto text = GetConnectionStateText(c.GetConnectionState());
  return text ? std::string(*text) : std::string();
}

// Whole days fall out through the % 24, e.g. 90061 seconds (one day, 1 h, 1 min, 1 s) gives
// "01:01:01", and 86400 gives "00:00:00".
std::string Clock(long long seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600 % 24, seconds / 60 % 60,
                seconds % 60);
  return text;
}

// Two or more colons mark an IPv6 address, which is bracketed so the port stays apart: "fe80::1"
// on port 23 becomes "[fe80::1]:23"; port 0 adds no port at all.
std::string HostText(const GUIConnections::CRemoteHostStat& h) {
  std::string text =
      std::count(h.host.begin(), h.host.end(), ':') >= 2 ? "[" + h.host + "]" : h.host;
  if (h.port != 0)
    text += ":" + std::to_string(h.port);
  return HtmlText::Escape(text);
}

}  // namespace

std::string CutPortName(const std::string& comPort) { return HtmlText::Cut(comPort, 30, 27); }

Picture StatePicture(const GUIConnections::CConnection& c) {
  const CConnectionSettings& s = c.GetSettings();
  Picture p;
  // The suffix follows the setting, not the port state; the error class below is chosen
  // separately.
  std::string port = CutPortName(s.comPort) + (s.isVirtual ? " [Virtual]" : " [Real]");
  p.className = "infographics";
  const int32_t portState = c.GetPortState();
  // Either failing port state makes the class " error", and then " real" is never added.
  if (portState == PortState::kNoVirtualPort || portState == PortState::kRealPortClosed)
    p.className += " error";
  else if (!s.isVirtual)
    p.className += " real";
  // Each kind appends its own word, so the state suffix below joins it, e.g. a real client in
  // state 1 gives "infographics real client_connected".
  const EConnectionType kind = c.GetType();
  switch (kind) {
    case EConnectionType::Server:
      p.className += " server";
      p.remoteText = "Remote Client";
      p.linkText = "TCP/IP";
      p.title = "Information about this server connection";
      break;
    case EConnectionType::Client:
      p.className += " client";
      p.remoteText = "Remote Server";
      p.linkText = "TCP/IP";
      p.title = "Information about this client connection";
      break;
    case EConnectionType::Udp:
      p.className += " udp connected";
      p.remoteText = "Remote UDP";
      p.linkText = "UDP/IP";
      p.title = "Information about this UDP connection";
      break;
  }
  switch (c.GetConnectionState()) {
    // A state of 3 also extends the port text, so the suffix and the port caption change together.
    case 3:
      port += ", Server is full";
      p.className += "_full";
      break;
    case 1:
      p.className += "_connected";
      break;
    // For UDP no suffix is added in this state; a client's suffix depends on its portOpenCondition
    // setting.
    case 0:
      if (kind == EConnectionType::Server)
        p.className += "_disconnected";
      else if (kind == EConnectionType::Client)
        p.className += s.portOpenCondition ? "_disconnected" : "_wait";
      break;
    default:
      // In any other state, a server still counts as connected when it already has remote hosts;
      // for UDP the class is left as it is.
      if (kind == EConnectionType::Client) {
        p.className += "_wait";
      } else if (kind == EConnectionType::Server) {
        port += ", Server is listening";
        p.className += c.GetRemoteHosts().empty() ? "_wait" : "_connected";
      }
      break;
  }
  // The port name is escaped only here, after every suffix has been added.
  p.portHtml = HtmlText::Escape(port);
  return p;
}

std::string NetworkTable(const GUIConnections::CConnection& c) {
  const CConnectionSettings& s = c.GetSettings();
  // The isRaw setting picks the protocol text for TCP kinds only; UDP always shows "RAW" below.
  const std::string protocol = s.isRaw ? "RAW" : "Telnet";
  std::string rows;
  switch (c.GetType()) {
    case EConnectionType::Server:
      rows += Row(Pair("Protocol:", protocol) + Pair("Listening on:", std::to_string(s.localPort)));
      rows += Row(Pair("Max allowed connections:", std::to_string(s.maxConnections)) +
                  Pair("Active connections:", std::to_string(c.GetActiveConnections())));
      rows += Row(Pair("Use encryption:", YesNo(s.encrypt)) +
                  Pair("Use authorization:", YesNo(s.authenticate)));
      // An empty pair is added so the status row has the same four cells as the rows above it.
      rows += Row(Pair("Status:", ConnectionState(c)) +
                  "\t<td class=\"td-title\"></td><td class=\"td-param\"></td>\n");
      break;
    case EConnectionType::Client: {
      const char* proxy = s.proxyType == EProxyType::Socks4   ? "SOCKS 4"
                          : s.proxyType == EProxyType::Socks5 ? "SOCKS 5"
                          : s.proxyType == EProxyType::Http   ? "HTTP"
                                                              : "no";
      // Shows active connections over configured hosts, e.g. 1 of 3 hosts gives "1/3".
      rows += Row(Pair("Protocol:", protocol) +
                  Pair("Connections established:", std::to_string(c.GetActiveConnections()) + "/" +
                                                       std::to_string(s.hosts.size())));
      rows += Row(Pair("Proxy:", proxy) + Pair("Proxy authorization:", YesNo(s.proxyAuth)));
      rows += Row(Pair("Use encryption:", YesNo(s.encrypt)) +
                  Pair("Use authorization:", YesNo(s.authenticate)));
      break;
    }
    case EConnectionType::Udp:
      rows += Row(Pair("Protocol:", "RAW") + Pair("Listening on:", std::to_string(s.localPort)));
      break;
  }
  return kTableStart + rows + "</table>";
}

std::string ActiveTime(const std::optional<TimePoint>& connected, TimePoint now) {
  if (!connected)
    return "-";
  const std::string local = DateToText(*connected);  // "dd/mm/yyyy hh:mm:ss" in local time
  // A connect time that falls exactly on local midnight is treated like no time, so its row shows
  // "-".
  if (local.size() >= 8 && local.compare(local.size() - 8, 8, "00:00:00") == 0)
    return "-";
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *connected).count();
  // A connect time after `now` would give a negative count, so it is clamped to 0 and shows
  // "00:00:00".
  return Clock(std::max<long long>(elapsed, 0));
}

std::string HostsTable(const std::vector<GUIConnections::CRemoteHostStat>& hosts, TimePoint now) {
  std::string t = kTableStart;
  t += "<thead><tr class=\"tr_header\">";
  for (const char* title : {"Remote host", "Status", "Sent", "Recieved", "Active"})
    t += std::string("<th scope=\"col\" align=\"left\">") + title + "</th>";
  t += "</tr></thead><tbody>";
  for (const auto& h : hosts) {
    t += "<tr>\n";
    t += "\t<td class=\"remote_host_name\">" + HostText(h) + "</td>\n";
    // Only state 1 reads "connected"; every other value, known or not, shows "disconnected".
    t += std::string("\t<td>") + (h.state == 1 ? "connected" : "disconnected") + "</td>\n";
    t += "\t<td>" + FormatBytes(h.sent) + "</td>\n";
    t += "\t<td>" + FormatBytes(h.recv) + "</td>\n";
    t += "\t<td>" + ActiveTime(h.time, now) + "</td>\n";
    t += "</tr>\n";
  }
  return t + "</tbody></table>";
}

std::optional<std::string> NextSecond(const std::string& text) {
  unsigned h = 0, m = 0, s = 0;
  char tail = 0;
  // The size and colon checks fix the layout; sscanf must fill exactly three fields, which rules
  // out trailing text.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':' ||
      std::sscanf(text.c_str(), "%2u:%2u:%2u%c", &h, &m, &s, &tail) != 3)
    return std::nullopt;
  // %u also accepts a blank or a sign, e.g. " 1:02:03" or "+1:02:03", so each digit position is
  // checked by hand.
  for (size_t i : {0, 1, 3, 4, 6, 7})
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
  // "00:00:00" is refused, so a zero time (such as one clamped by ActiveTime) is never advanced.
  if (h > 23 || m > 59 || s > 59 || (h == 0 && m == 0 && s == 0))
    return std::nullopt;
  // The next second carries over, e.g. "00:59:59" gives 3600 seconds, "01:00:00"; "23:59:59" wraps
  // to "00:00:00" through Clock.
  return Clock(h * 3600LL + m * 60 + s + 1);
}

}  // namespace Gui::InfoConnTables
