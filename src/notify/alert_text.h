// The texts of a block alert (title, and the body listing at most five reasons) and the encodings
// the alert programs need: a text safe inside a double-quoted VBScript string, XML escaping, and
// the UTF-16 little-endian bytes the script host reads a "//U" script file in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::notify {

// With a plain hyphen.
inline constexpr std::string_view kAlertTitle = "Corvane - Gönderim Engellendi";
// Listed when an event carries no reason.
inline constexpr std::string_view kDefaultReason = "Hassas veri tespit edildi";

// "<host> adresine gönderilen içerik engellendi." with the first five reasons (the default one
// when there are none) and, for six or more, the line "- ... ve <count-5> diğer".
std::string alertBody(std::string_view host, const std::vector<std::string>& reasons);

// Double quotes become single quotes, line feeds " | ", carriage returns go.
std::string sanitize(std::string_view text);
// & < > " ' as entities ("&" first).
std::string escapeXML(std::string_view text);
// FF FE and the text in UTF-16LE; invalid UTF-8 becomes U+FFFD.
std::string utf16LE(std::string_view text);

}  // namespace corvane::notify
