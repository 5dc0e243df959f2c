// Verification: the record checks of the editors and their user texts.
#include "gui/pages/Verification.h"

#include <boost/lexical_cast.hpp>

#include "Common/FormatText.h"
#include "connections/ConnectionName.h"
#include "connections/PortName.h"
#include "connections/SettingsLimits.h"
#include "gui/core/ConnManager.h"

namespace Verification {
namespace {

// Every failed check ends here. Because it is noreturn, a switch case ending in Refuse needs no
// break.
[[noreturn]] void Refuse(std::string text, ESubject subject = ESubject::None, size_t index = 0) {
  throw CVerifyException(std::move(text), subject, index);
}

// The character ranges are tested directly, so any byte outside ASCII letters, digits and '_' is
// refused whatever the locale.
bool IsPortNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The names the service refuses because it could not keep them, refused here with the page's texts.
void CheckStorableName(std::string_view name) {
  // Each fault case ends in Refuse, so no case falls through into the next.
  switch (CheckConnectionName(name)) {
    case ENameFault::TooLong:
      Refuse(kNameTooLong, ESubject::Name);
    case ENameFault::ControlCharacter:
      Refuse(kNameControl, ESubject::Name);
    case ENameFault::Empty:  // refused before, with its own text
    case ENameFault::None:
      return;
  }
}

}  // namespace

void CheckConnection(const CConnectionSettings& record, const std::optional<std::string>& oldName,
                     bool editing, const Gui::ConnectionPtr& edited, const CConnManager& manager) {
  if (record.name.empty())
    Refuse(kNameEmpty, ESubject::Name);
  // With an old name, keeping it passes and renaming onto another existing name fails. Without
  // one, a page that is editing skips the taken check entirely.
  if (oldName) {
    if (record.name != *oldName && manager.FindByName(record.name))
      Refuse(kNameTaken, ESubject::Name);
  } else if (!editing && manager.FindByName(record.name)) {
    Refuse(kNameTaken, ESubject::Name);
  }
  // The checks run in order (empty, taken, symbols, storable), so the user sees the first failure
  // in that order.
  if (record.name.find_first_of("!#") != std::string::npos)
    Refuse(kNameSymbols, ESubject::Name);
  CheckStorableName(record.name);

  bool virtualUser = false;
  bool realUser = false;
  // The edited connection is skipped so it never conflicts with itself. For example, a virtual
  // record whose only other user is real sets only realUser, so neither condition below holds and
  // it passes.
  for (const Gui::ConnectionPtr& user : manager.GetPortUsers(record.comPort)) {
    if (user == edited)
      continue;
    (user->GetSettings().isVirtual ? virtualUser : realUser) = true;
  }
  if ((virtualUser && realUser) || (record.isVirtual ? virtualUser : realUser)) {
    Refuse(FormatText(kPortInUse, std::string_view(record.comPort),
                      std::string_view(record.isVirtual ? "Virtual" : "Real")),
           ESubject::ComPort);
  }
  // The in-use test comes first, so an empty port that already has users gets the in-use text.
  if (record.comPort.empty())
    Refuse(kPortEmpty, ESubject::ComPort);
  CheckPortName(record.comPort);
}

static_assert(GUIConnections::kMaxHosts == 100, "kTooManyHosts names the service's host limit");

void CheckRemoteHosts(const CConnectionSettings& record) {
  if (record.hosts.empty())
    Refuse(kHostsEmpty, ESubject::Hosts);
  // The size is checked before any host. In the loop, the first host with a bad port is reported
  // with its index so the page can mark that row.
  if (record.hosts.size() > GUIConnections::kMaxHosts)
    Refuse(kTooManyHosts, ESubject::Hosts);
  for (size_t i = 0; i < record.hosts.size(); ++i)
    if (record.hosts[i].port < 1 || record.hosts[i].port > 65535)
      Refuse(kNetworkPort, ESubject::HostPort, i);
}

void CheckHostNames(const CConnectionSettings& record) {
  for (size_t i = 0; i < record.hosts.size(); ++i)
    if (record.hosts[i].name.empty())
      Refuse(kHostsEmpty, ESubject::HostName, i);
}

void CheckVirtualPort(const CConnectionSettings& record, const Gui::ConnectionPtr& edited,
                      const CConnManager& manager) {
  // Only virtual records named like a real port go further. An edited connection that was already
  // virtual on the same name passes, so it stays editable after a scan finds that name.
  if (!record.isVirtual || !manager.IsRealComPort(record.comPort))
    return;
  if (edited) {
    const CConnectionSettings& before = edited->GetSettings();
    if (before.isVirtual && SamePortName(before.comPort, record.comPort))
      return;
  }
  Refuse(FormatText(kVirtualOverReal, std::string_view(record.comPort)), ESubject::ComPort);
}

void CheckBreakTimeout(const CConnectionSettings& record) {
  // Only 0 is refused here, and only while the break is enabled.
  if (record.inactivityBreak && record.inactivityTimeout == 0)
    Refuse(kBreakTimeout, ESubject::BreakTimeout);
}

void CheckMaxConnections(const CConnectionSettings& record) {
  if (record.maxConnections < 1 || record.maxConnections > 1024)
    Refuse(kMaxConnections, ESubject::MaxConnections);
}

void CheckPassword(const CConnectionSettings& record) {
  if (record.authenticate && record.authPassword.empty())
    Refuse(kPassword, ESubject::Password);
}

void CheckPortName(std::string_view name) {
  for (char c : name)
    if (!IsPortNameChar(c))
      Refuse(kPortSymbols, ESubject::ComPort);
}

void CheckSendModes(const CConnectionSettings& record) {
  for (size_t i = 0; i < record.sendModes.size(); ++i) {
    const CSendMode& mode = record.sendModes[i];
    // Mode 4 with -1 gets the char-code text before the general negative test, so its order
    // matters. Any other negative parameter gets the parameter text.
    if (mode.mode == 4 && mode.param == -1)
      Refuse(kCharCode, ESubject::SendMode, i);
    if (mode.param < 0)
      Refuse(kSendParameter, ESubject::SendMode, i);
  }
}

uint16_t CheckNetworkPort(int64_t port) {
  if (port < 1 || port > 65535)
    Refuse(kNetworkPort);
  // After the range check, the cast keeps the value unchanged.
  return static_cast<uint16_t>(port);
}

uint16_t ParseNetworkPort(std::string_view text) {
  // The sign is stripped only to tell a signed number from text: "-5" gives the port text, while
  // "-x" or "" throws bad_lexical_cast.
  const bool signedText = !text.empty() && (text.front() == '+' || text.front() == '-');
  const std::string_view digits = signedText ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    throw boost::bad_lexical_cast();
  if (signedText)
    Refuse(kNetworkPort);
  // Leading zeros are skipped, so "000080" is read as "80". More than 5 significant digits is
  // refused before lexical_cast, so int64 never overflows. All zeros ("0", "000") give npos and
  // the port text.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos || digits.size() - first > 5)
    Refuse(kNetworkPort);
  return CheckNetworkPort(boost::lexical_cast<int64_t>(digits.substr(first)));
}

}  // namespace Verification
