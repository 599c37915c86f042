// Parsing of the absolute http:// and https:// URLs the HTTP client accepts: scheme, host, port and
// the request target (path and query). Anything else is rejected here, before a socket is opened.
// Also the one spelling of a host name that every host classification and TLS name uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::net {

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // name or address; IPv6 literals without brackets
  uint16_t port = 0;   // explicit port, or 80 / 443 by scheme
  std::string target;  // path and query as sent in the request line; "/" when the URL has none

  bool tls() const { return scheme == "https"; }
  bool ipv6Literal() const { return host.find(':') != std::string::npos; }
  // The Host header value: the port is added only when it differs from the scheme's default.
  std::string hostHeader() const;
  // The host as it stands in a URL: an IPv6 literal in brackets.
  std::string bracketedHost() const;
  // "scheme://host:port", the key under which connections are pooled.
  std::string origin() const;
};

// Fails with "geçersiz url ..." for anything but an absolute http(s) URL with a host. The fragment
// is dropped; user information, control characters and spaces are refused.
Result<Url> ParseUrl(std::string_view text);

// The host name every decision about a host reads: lower case (Unicode simple case mapping, as
// Go's strings.ToLower; ASCII byte by byte) and without one trailing dot, so that the absolute
// spelling "ChatGPT.com." is the same host as "chatgpt.com" for the AI-host tables, the
// auto-config file, leaves, SNI and the upstream's name check. Only one dot goes: "a.com.." names
// no host and stays unlike any entry. A port, when present, must have been cut off before.
std::string NormalizeHost(std::string_view host);

}  // namespace corvane::net
