// CRegConverter: turns a connection key of the older per-value layout into the "settings" value.
#pragma once

#include <string>

#include "platform/KeyStore.h"
#include "platform/Result.h"
#include "service/LegacyParser.h"

namespace LegacyParser {

// Reads the values "ConnectionType", "PortSettings", "NetSettings", "ProxySettings",
// "ProtocolSetttings" (spelt so by the old version), "SecuritySettings" and "SignLines" (sz or
// multi_sz; a multi_sz's strings joined with ':'), in that order, and writes the connection's ADD
// message as the key's multi_sz "settings" (one string, line feeds inside). The old values stay.
// One thread at a time.
class CRegConverter : public CLegacyParser {
 public:
  CRegConverter();

  // Fails, writing nothing and saying why, when the key has none of the old values, when it
  // already has a "settings" value of any kind (a value is never overwritten), when a setter
  // refuses its text, when no kind was given or the record cannot be written as a message, or when
  // the write fails. `keyPath` is the key's path in the store, `name` the connection's name.
  Platform::Result Convert(const std::string& name, Platform::CKeyStore& store,
                           const std::string& keyPath);
};

}  // namespace LegacyParser
