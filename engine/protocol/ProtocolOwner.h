// CProtocolOwner: what a protocol asks of the connection that holds it.
#pragma once

#include <string>

#include "Common/RefCounter.h"

class CComPortReal;

// Implemented by the connections. A protocol calls it from any of its threads (port, socket, timer
// or control thread), one call at a time under its own connection lock, and never after the
// connection has let go of it (CBaseProtocol::DetachConnection).
class CProtocolOwner {
 public:
  virtual ~CProtocolOwner() = default;

  // Writes "<name>: <text>" to the service log (level 1), control characters stripped.
  virtual void Report(const std::string& text) const = 0;
  virtual std::string GetName() const = 0;
  // A counted reference to the connection's port; null when it has none.
  virtual Common::Ptr<CComPortReal> GetComPort() const = 0;
  // Records why the connection could not start.
  virtual void SetLastErrorText(const std::string& text) = 0;
};
