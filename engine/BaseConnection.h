// CBaseConnection: a running connection as the manager sees it (the three kinds derive from it).
#pragma once

#include <string>

#include <pugixml.hpp>

#include "connections/ConnectionSettings.h"

// The manager holds running connections through std::shared_ptr and calls them only under its
// connection-list lock, except Stop, which it may call outside it. Start and the constructors of
// the kinds may throw CRunTimeException; the other members never throw.
class CBaseConnection {
 public:
  virtual ~CBaseConnection() = default;

  // Starts the connection; returns at once (the port opens and the network connects in the
  // background). False when it cannot start: GetLastErrorText says why.
  virtual bool Start() = 0;
  // Stops the connection and waits for its threads; with report set, logs that it was deleted.
  virtual bool Stop(bool report) = 0;
  // Appends the `status` element to the connection node of a STAT or LIST reply.
  virtual void WriteStatus(pugi::xml_node connection) const = 0;
  // A copy of the current settings record.
  virtual CConnectionSettings GetSettings() const = 0;
  virtual EConnectionType GetType() const = 0;
  // True when the new settings need a new connection object (port, listen port, protocol,
  // security, port buffer or hosts differ); the rest can be applied to the running connection.
  virtual bool IsSettingsChanged(const CConnectionSettings& settings) const = 0;
  // Called before Stop when a new connection with these settings replaces this one: hands over
  // what must survive the replacement (a virtual port kept for the new connection).
  virtual void PrepareUpdate(const CConnectionSettings& settings) = 0;
  // Hands the settings to the running protocol; when it accepts them they become the record
  // (name excepted). False when the protocol refuses them; nothing changes then.
  virtual bool ApplySettings(const CConnectionSettings& settings) = 0;

  virtual std::string GetName() const = 0;
  // Renames the connection: its name and the name in its record.
  virtual void SetName(const std::string& name) = 0;
  // The reason of the last failed Start; empty when none.
  virtual std::string GetLastErrorText() const = 0;
  // The name of the connection's COM port and whether it is a virtual port.
  virtual std::string GetComPortName() const = 0;
  virtual bool IsVirtualPort() const = 0;
};
