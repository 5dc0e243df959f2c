// CConnection: one connection outside the engine (name, settings, last status) and its XML groups.
#include "connections/Connection.h"

#include <utility>

#include "connections/ControlLineGroup.h"
#include "connections/ElementValues.h"

namespace GUIConnections {

CConnection::CConnection(std::string name, CConnectionSettings settings)
    : name_(std::move(name)), settings_(std::move(settings)) {}

// ---- writers ---------------------------------------------------------------------------------

void CConnection::WritePort(pugi::xml_node parent, std::optional<std::string_view> portName,
                            std::optional<bool> isVirtual) const {
  // Only the settings are written; `portName` and `isVirtual` override the record's COM port name
  // and virtual flag when given.
  const CConnectionSettings& s = settings_;
  pugi::xml_node port = parent.append_child("port");
  AddTextElement(port, "name", portName ? *portName : std::string_view(s.comPort));
  for (const CSendMode& mode : s.sendModes) {
    pugi::xml_node e = port.append_child("sendmode");
    AddNumber(e, "mode", mode.mode);
    AddNumber(e, "param", mode.param);
  }
  pugi::xml_node buffer = port.append_child("buffer");
  AddFlag(buffer, "enable", s.portBuffer);
  // `max` is written only with the buffer on, so a reader finds no maximum for a disabled buffer.
  if (s.portBuffer) {
    AddNumber(buffer, "max", s.portBufferMax);
  }
  // The `type` and `stricted` elements appear only for a virtual port; ReadPort takes a missing
  // `type` to mean a real port.
  if (isVirtual.value_or(s.isVirtual)) {
    AddTextElement(port, "type", "Virtual");
    AddFlag(port.append_child("stricted"), "enable", s.strictBaudrate);
  }
  AddTextElement(port, "settings", s.FormatComSettings());
}

void CConnection::WriteTcpNetwork(pugi::xml_node parent) const {
  const CConnectionSettings& s = settings_;
  pugi::xml_node network = parent.append_child("network");
  WriteHosts(network, s.hosts);
  // The record stores whether Nagle is disabled, but the element states whether it is enabled, so
  // the flag is inverted here and again in ReadNetwork.
  AddFlag(network.append_child("nagle"), "enable", !s.nagleDisabled);
  pugi::xml_node keepalive = network.append_child("keepalive");
  AddNumber(keepalive, "timeout", s.keepAliveTime);
  AddNumber(keepalive, "noreply", s.keepAliveInterval);
  AddText(keepalive, "units", "msec");
  AddFlag(keepalive, "enable", s.keepAlive);
  pugi::xml_node brk = network.append_child("break");
  AddNumber(brk, "timeout", s.inactivityTimeout);
  AddFlag(brk, "enable", s.inactivityBreak);
  AddNumber(network.append_child("incomeport"), "port", s.localPort);
}

void CConnection::WriteNetwork(pugi::xml_node parent) const { WriteTcpNetwork(parent); }

void CConnection::WriteProxy(pugi::xml_node parent) const {
  const CConnectionSettings& s = settings_;
  // Without a proxy no `proxy` element is written at all; ReadProxy then turns the proxy off.
  if (!s.useProxy) {
    return;
  }
  pugi::xml_node proxy = parent.append_child("proxy");
  AddText(proxy, "type", ProxyTypeWord(s.proxyType));
  AddFlag(proxy, "dns", s.proxyDns);
  AddHostElement(proxy, s.proxyHost, s.proxyPort);
  // Only with authentication on: reading `auth` back switches authentication on.
  if (s.proxyAuth) {
    pugi::xml_node auth = proxy.append_child("auth");
    AddText(auth, "user", s.proxyUser);
    // An empty proxy password leaves out `pwd`, so reading back keeps whatever password the record
    // held.
    if (!s.proxyPassword.empty()) {
      AddText(auth, "pwd", ScramblePassword(s.proxyPassword));
    }
  }
}

void CConnection::WriteSecurity(pugi::xml_node parent) const {
  const CConnectionSettings& s = settings_;
  pugi::xml_node security = parent.append_child("security");
  pugi::xml_node auth = security.append_child("auth");
  AddFlag(auth, "enable", s.authenticate);
  AddText(auth, "dll", s.authDll);
  // Unlike the proxy password, this password is written even when empty.
  AddText(auth, "pwd", ScramblePassword(s.authPassword));
  pugi::xml_node crypt = security.append_child("crypt");
  AddFlag(crypt, "enable", s.encrypt);
  if (s.encrypt) {
    AddText(crypt, "dll", s.cryptDll);
  }
}

void CConnection::WriteControlLines(pugi::xml_node parent) const {
  WriteControlLineGroup(parent, settings_, false);
}

// ---- readers ---------------------------------------------------------------------------------

namespace {

template <class T, class U>
void SetIf(const std::optional<U>& value, T& field) {
  if (value) {
    field = static_cast<T>(*value);
  }
}

}  // namespace

Platform::Result CConnection::ReadNetwork(pugi::xml_node node, CConnectionSettings& s) const {
  const pugi::xml_node network = node.child("network");
  // Without a `network` element the record is left untouched and the read succeeds.
  if (!network) {
    return Platform::Result::Ok();
  }
  if (Platform::Result r = ReadHosts(network, s.hosts); !r.ok()) {
    return r;
  }
  if (pugi::xml_node nagle = network.child("nagle")) {
    // With `nagle` present but no `enable`, the value defaults to false, so nagleDisabled becomes
    // true.
    s.nagleDisabled = !FlagAttribute(nagle, "enable").value_or(false);
  }
  if (pugi::xml_node keepalive = network.child("keepalive")) {
    // Once `keepalive` is present, every field is assigned: a missing attribute resets its field
    // to false or 0 instead of keeping the old value.
    s.keepAlive = FlagAttribute(keepalive, "enable").value_or(false);
    s.keepAliveTime = NumberAttribute(keepalive, "timeout").value_or(0);
    s.keepAliveInterval = NumberAttribute(keepalive, "noreply").value_or(0);
  }
  if (pugi::xml_node brk = network.child("break")) {
    // As with keepalive, `break` being present resets a missing timeout to 0 and a missing flag to
    // false.
    s.inactivityTimeout = NumberAttribute(brk, "timeout").value_or(0);
    s.inactivityBreak = FlagAttribute(brk, "enable").value_or(false);
  }
  if (pugi::xml_node incomeport = network.child("incomeport")) {
    std::optional<uint16_t> port;
    // A port outside 0..65535 fails the whole group; the fields read above stay in the record.
    if (Platform::Result r = PortAttribute(incomeport, "port", port); !r.ok()) {
      return r;
    }
    SetIf(port, s.localPort);
  }
  return Platform::Result::Ok();
}

Platform::Result CConnection::ReadPort(pugi::xml_node node, CConnectionSettings& s) const {
  const pugi::xml_node port = node.child("port");
  if (!port) {
    return Platform::Result::Ok();
  }
  if (pugi::xml_node name = port.child("name")) {
    s.comPort = name.child_value();
  }
  // A real port is written without `type`: inside `port`, its absence means a real port.
  s.isVirtual = EqualsNoCase(port.child("type").child_value(), "Virtual");
  if (pugi::xml_node settings = port.child("settings")) {
    // Read by its plain meaning; whether a port can take it is asked where the element is read
    // (ReadConnection), since a stored connection is read as it was written.
    s.ParseComSettings(SettingsText(settings));
  }
  SetIf(FlagAttribute(port.child("stricted"), "enable"), s.strictBaudrate);
  if (pugi::xml_node buffer = port.child("buffer")) {
    SetIf(FlagAttribute(buffer, "enable"), s.portBuffer);
    // The test uses the flag after reading, so with `enable` absent the maximum is still read when
    // the record already had the buffer on.
    if (s.portBuffer) {
      SetIf(NumberAttribute(buffer, "max"), s.portBufferMax);
    }
  }
  // Send modes are appended, not replaced: reading the same element twice into one record doubles
  // the list.
  for (pugi::xml_node m = port.child("sendmode"); m; m = m.next_sibling("sendmode")) {
    s.sendModes.push_back(CSendMode{NumberAttribute(m, "mode").value_or(0),
                                    NumberAttribute(m, "param").value_or(0)});
  }
  return Platform::Result::Ok();
}

// The base kind has no protocol group; kinds that have one override this.
Platform::Result CConnection::ReadProtocol(pugi::xml_node, CConnectionSettings&) const {
  return Platform::Result::Ok();
}

Platform::Result CConnection::ReadSecurity(pugi::xml_node node, CConnectionSettings& s) const {
  const pugi::xml_node security = node.child("security");
  // Assigned on every call, unlike most fields, and true only when the leading number is above 0.
  s.encrypt = LeadingNumber(security.child("crypt").attribute("enable").value()) > 0;
  if (pugi::xml_node auth = security.child("auth")) {
    s.authenticate = LeadingNumber(auth.attribute("enable").value()) > 0;
    if (pugi::xml_attribute pwd = auth.attribute("pwd")) {
      s.authPassword = UnscramblePassword(pwd.value());
    }
  }
  return Platform::Result::Ok();
}

Platform::Result CConnection::ReadProxy(pugi::xml_node node, CConnectionSettings& s) const {
  // Cleared before anything else, so a message without a proxy type, or with a type that reads to
  // None, turns the proxy off while the other proxy fields keep their values.
  s.useProxy = false;
  const pugi::xml_node proxy = node.child("proxy");
  const pugi::xml_attribute type = proxy.attribute("type");
  if (!type) {
    return Platform::Result::Ok();
  }
  const std::optional<EProxyType> kind = ProxyTypeFromWord(type.value());
  if (!kind || *kind == EProxyType::None) {
    return Platform::Result::Ok();
  }
  s.useProxy = true;
  s.proxyType = *kind;
  SetIf(FlagAttribute(proxy, "dns"), s.proxyDns);
  if (pugi::xml_node host = proxy.child("host")) {
    if (pugi::xml_attribute name = host.attribute("name")) {
      s.proxyHost = name.value();
    }
    std::optional<uint16_t> port;
    if (Platform::Result r = PortAttribute(host, "port", port); !r.ok()) {
      return r;
    }
    SetIf(port, s.proxyPort);
  }
  // The presence of `user` switches authentication on; without it proxyAuth keeps its old value.
  // This mirrors WriteProxy, which writes `auth` only with authentication on.
  if (pugi::xml_attribute user = proxy.child("auth").attribute("user")) {
    s.proxyUser = user.value();
    s.proxyAuth = true;
    if (pugi::xml_attribute pwd = proxy.child("auth").attribute("pwd")) {
      s.proxyPassword = UnscramblePassword(pwd.value());
    }
  }
  return Platform::Result::Ok();
}

Platform::Result CConnection::ReadControlLines(pugi::xml_node node, CConnectionSettings& s) const {
  ReadControlLineGroup(node, s, false);
  return Platform::Result::Ok();
}

// ---- status ----------------------------------------------------------------------------------

Platform::Result CConnection::ReadStatus(pugi::xml_node status) {
  // The lock is held for the whole read, including ReadKindStatus, so a getter never sees a status
  // half read.
  std::lock_guard<std::mutex> guard(lock_);
  if (pugi::xml_node port = status.child("port")) {
    const int32_t state = LeadingNumber(port.attribute("state").value());
    if (state != portState_) {
      portState_ = state;
      changeFlags_ |= kChangePort;
    }
    if (pugi::xml_node name = port.child("name")) {
      // The name is compared as text, and a change raises kChangePort only when it differs.
      if (name.child_value() != portName_) {
        portName_ = name.child_value();
        changeFlags_ |= kChangePort;
      }
    }
    if (pugi::xml_attribute settings = port.attribute("settings")) {
      if (settings.value() != comSettingsText_) {
        comSettingsText_ = settings.value();
        changeFlags_ |= kChangePort;
      }
    }
    // The application name is assigned on every read and raises no change bit.
    appName_ = port.attribute("app").value();
  }
  if (pugi::xml_node stat = status.child("stat")) {
    const std::pair<const char*, int64_t*> counters[] = {{"sent", &sentBytes_},
                                                         {"recv", &receivedBytes_}};
    for (const auto& [attribute, counter] : counters) {
      const pugi::xml_attribute a = stat.attribute(attribute);
      if (!a) {
        continue;
      }
      const std::optional<int64_t> value = StrictNumber64(a.value());
      if (!value) {
        // Earlier counters and the port fields already updated stay changed when this fails.
        return Platform::Result::Fail(std::string("status counter ") + attribute +
                                      " is not a number");
      }
      if (*value != *counter) {
        *counter = *value;
        changeFlags_ |= kChangeTraffic;
      }
    }
  }
  // settings_ is fixed at construction, so this fires at most once. For example, with
  // maxConnections 10 it fires on the first read (last value 0) and never again.
  if (settings_.maxConnections != lastMaxConnections_) {
    lastMaxConnections_ = settings_.maxConnections;
    changeFlags_ |= kChangeHosts;
  }
  // Runs under the same lock; its result becomes the result of the whole read.
  return ReadKindStatus(status);
}

void CConnection::NoteHostCounts(int32_t activeBefore) {
  // lastHostCount_ starts at 0, so the first call with any configured host sets kChangeHosts even
  // when no connection is active.
  const auto hostCount = static_cast<int32_t>(settings_.hosts.size());
  if (activeConnections_ != activeBefore || hostCount != lastHostCount_) {
    lastHostCount_ = hostCount;
    changeFlags_ |= kChangeHosts;
  }
}

std::vector<CRemoteHostStat> CConnection::GetRemoteHosts() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy, so the caller may iterate it while another thread's ReadStatus rebuilds the
  // list.
  return remoteHosts_;
}

// Each getter takes the lock and returns its member by value.
#define PVX_STATUS_GETTER(Type, Name, member)  \
  Type CConnection::Name() const {              \
    std::lock_guard<std::mutex> guard(lock_);   \
    return member;                              \
  }
PVX_STATUS_GETTER(int64_t, GetReceivedBytes, receivedBytes_)
PVX_STATUS_GETTER(int64_t, GetSentBytes, sentBytes_)
PVX_STATUS_GETTER(int32_t, GetConnectionState, connectionState_)
PVX_STATUS_GETTER(int32_t, GetPortState, portState_)
PVX_STATUS_GETTER(int32_t, GetActiveConnections, activeConnections_)
PVX_STATUS_GETTER(std::string, GetPortName, portName_)
PVX_STATUS_GETTER(std::string, GetAppName, appName_)
PVX_STATUS_GETTER(std::string, GetComSettingsText, comSettingsText_)
PVX_STATUS_GETTER(uint32_t, GetChangeFlags, changeFlags_)
#undef PVX_STATUS_GETTER

uint32_t CConnection::TakeChangeFlags(uint32_t mask) {
  std::lock_guard<std::mutex> guard(lock_);
  // For example, with flags 0x19 and mask 0x18 it returns 0x18 and leaves 0x1 set for a later
  // call.
  const uint32_t taken = changeFlags_ & mask;
  changeFlags_ &= ~mask;
  return taken;
}

}  // namespace GUIConnections
