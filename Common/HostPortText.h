// HostPortText: a host and port as a log line shows them.
#pragma once

#include <string>
#include <string_view>

// A host text as it stands before ":port" in a log line: an IPv6 address (a text with a colon) in
// brackets, "[::1]", so that "[::1]:38611" reads as host and port; others unchanged. An already
// bracketed text stays as it is.
std::string LogHost(std::string_view host);

// "host:port" with the host as LogHost gives it.
std::string LogHostPort(std::string_view host, int port);
