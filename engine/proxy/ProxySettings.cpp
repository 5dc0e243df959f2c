// ProxySettings: taken from a connection's record.
#include "engine/proxy/ProxySettings.h"

// With useProxy off the result is a default ProxySettings: kind None, port 0, all strings empty.
ProxySettings ProxySettingsFromRecord(const CConnectionSettings& record) {
  ProxySettings proxy;
  if (!record.useProxy) {
    return proxy;
  }
  proxy.kind = record.proxyType;
  proxy.host = record.proxyHost;
  proxy.port = record.proxyPort;
  proxy.dns = record.proxyDns;
  // Credentials are copied only with proxyAuth.
  if (record.proxyAuth) {
    proxy.user = record.proxyUser;
    proxy.password = record.proxyPassword;
  }
  return proxy;
}
