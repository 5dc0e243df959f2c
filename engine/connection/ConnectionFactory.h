// The maker of running connections: a function the manager calls, which tests replace.
#pragma once

#include <functional>
#include <memory>

#include "connections/ConnectionSettings.h"
#include "engine/connection/BaseConnection.h"

// Makes a connection of the kind from the settings (not started). Empty for a kind outside the
// enumeration; throws CRunTimeException when the settings cannot make a connection.
using ConnectionFactory =
    std::function<std::shared_ptr<CBaseConnection>(const CConnectionSettings&, EConnectionType)>;

// The factory of the service: server, client (raw or Telnet, from the settings) and UDP
// connections; UDP with Telnet throws CRunTimeException (RunTimeCode::kUdpSetup).
ConnectionFactory DefaultConnectionFactory();
