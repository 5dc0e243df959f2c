// ProtocolMaker: how a client or UDP connection gets its protocol object.
#pragma once

#include <functional>

#include "Common/RefCounter.h"
#include "connections/ConnectionSettings.h"

class CBaseConnection;
class CBaseProtocol;

// Makes the protocol for the connection (its owner) from the settings; null when the settings ask
// for a protocol that cannot be made. May throw CRunTimeException.
using ProtocolMaker = std::function<Common::Ptr<CBaseProtocol>(CBaseConnection& connection,
                                                               const CConnectionSettings& settings)>;
