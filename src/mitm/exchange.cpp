#include "mitm/exchange.h"

#include <algorithm>

namespace corvane::mitm {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters a path keeps unescaped (RFC 3986 unreserved plus the sub-delimiters and separators
// that are legal in a path segment).
bool pathKeeps(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (pathKeeps(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> unescapePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size() || !isHex(raw[i + 1]) || !isHex(raw[i + 2])) {
      return fail(errText("geçersiz yüzde kodlaması: " + std::string(raw.substr(i, 3))));
    }
    out.push_back(static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2])));
    i += 2;
  }
  return out;
}

// ":" followed only by digits, or nothing at all.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort, port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

}  // namespace

std::string URL::Hostname() const {
  return std::string(splitHostPort(host).first);
}

std::string URL::Port() const {
  return std::string(splitHostPort(host).second);
}

std::string URL::RequestURI() const {
  std::string uri = rawPath.empty() ? escapePath(path) : rawPath;
  if (uri.empty()) uri.push_back('/');
  if (!rawQuery.empty()) {
    uri.push_back('?');
    uri.append(rawQuery);
  }
  return uri;
}

std::string URL::String() const {
  return scheme + "://" + host + RequestURI();
}

Result<URL> ParseURL(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return fail(errText("adreste şema yok: " + std::string(text)));
  }
  URL url;
  url.scheme = AsciiLower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return fail(errText("adreste sunucu yok: " + std::string(text)));
  url.host = std::string(authority);

  std::string_view rawPath = rest;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    url.rawQuery = std::string(rest.substr(q + 1));
  }
  auto path = unescapePath(rawPath);
  if (!path) return fail(path.error());
  url.path = std::move(*path);
  if (escapePath(url.path) != rawPath) url.rawPath = std::string(rawPath);
  return url;
}

}  // namespace corvane::mitm
