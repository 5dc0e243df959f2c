// Connections with a chosen status, for the tests of the connection list and information pages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <pugixml.hpp>

#include "connections/StatusElement.h"
#include "gui/core/ConnManager.h"

namespace Gui::Testing {

inline CConnectionSettings Settings(std::string comPort, bool isVirtual = false) {
  CConnectionSettings s;
  s.comPort = std::move(comPort);
  s.isVirtual = isVirtual;
  return s;
}

inline ConnectionPtr Make(EConnectionType kind, const std::string& name, CConnectionSettings s) {
  s.name = name;
  return CConnManager::CreateConnection(s, name, kind);
}

// Reads a status element written from `report` into the connection, as a STAT reply would.
inline void Status(const ConnectionPtr& c, const GUIConnections::SStatusReport& report) {
  pugi::xml_document doc;
  const pugi::xml_node status = GUIConnections::WriteStatus(doc.append_child("connection"), c->GetType(), report);
  ASSERT_TRUE(c->ReadStatus(status).ok());
}

}  // namespace Gui::Testing
