#include "net/url.h"

#include <algorithm>
#include <charconv>

#include <utf8proc.h>

#include "common/ascii.h"
#include "common/gofmt.h"
#include "common/utf8.h"

namespace corvane::net {
namespace {

Error invalid(std::string_view text, std::string_view why) {
  return errText("geçersiz url " + gofmt::Quote(text) + ": " + std::string(why));
}

bool hasControlOrSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

uint16_t defaultPort(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

}  // namespace

std::string Url::bracketedHost() const {
  if (!ipv6Literal()) return host;
  std::string out(1, '[');
  out.append(host);
  out.push_back(']');
  return out;
}

std::string Url::hostHeader() const {
  // Appended piece by piece: GCC 12 warns (-Wrestrict) about "literal" + std::to_string(...) here.
  std::string out = bracketedHost();
  if (port != defaultPort(scheme)) {
    out.push_back(':');
    out.append(std::to_string(port));
  }
  return out;
}

std::string Url::origin() const {
  std::string out = scheme + "://" + bracketedHost();
  out.push_back(':');
  out.append(std::to_string(port));
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  if (hasControlOrSpace(text)) return fail(invalid(text, "boşluk veya denetim karakteri içeriyor"));
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return fail(invalid(text, "şema yok"));
  Url url;
  url.scheme = AsciiLower(text.substr(0, sep));
  if (url.scheme != "http" && url.scheme != "https") {
    return fail(invalid(text, "desteklenmeyen şema"));
  }
  std::string_view rest = text.substr(sep + 3);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  const size_t authEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view target = authEnd == std::string_view::npos ? "" : rest.substr(authEnd);
  if (authority.find('@') != std::string_view::npos) {
    return fail(invalid(text, "kullanıcı bilgisi desteklenmiyor"));
  }

  std::string_view host;
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(invalid(text, "kapanmayan ipv6 adresi"));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(invalid(text, "geçersiz sunucu adı"));
      hasPort = true;
      portText = after.substr(1);
    }
    if (host.empty() ||
        host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return fail(invalid(text, "geçersiz ipv6 adresi"));
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    if (host.find_first_of("[]") != std::string_view::npos) {
      return fail(invalid(text, "geçersiz sunucu adı"));
    }
  }
  if (host.empty()) return fail(invalid(text, "sunucu adı yok"));
  url.host = AsciiLower(host);

  url.port = defaultPort(url.scheme);
  if (hasPort && !portText.empty()) {  // "host:" means the default port
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      return fail(invalid(text, "geçersiz port"));
    }
    url.port = static_cast<uint16_t>(value);
  }

  url.target = target.empty() ? "/" : std::string(target);
  if (url.target.front() == '?') {
    std::string rooted(1, '/');
    rooted.append(url.target);
    url.target = std::move(rooted);
  }
  return url;
}

std::string NormalizeHost(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const bool ascii = std::none_of(host.begin(), host.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (ascii) return AsciiLower(host);
  // Host names are ASCII in practice; other text is lowered character by character, invalid
  // bytes becoming U+FFFD, so that the tables see what the browser's own lower-casing would.
  std::string out;
  out.reserve(host.size());
  while (!host.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(host);
    char32_t r = d.rune;
    if (r != utf8::kRuneError) r = static_cast<char32_t>(utf8proc_tolower(static_cast<int32_t>(r)));
    utf8::AppendRune(out, r);
    host.remove_prefix(static_cast<size_t>(d.width));
  }
  return out;
}

}  // namespace corvane::net
