#include "notify/alert_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/utf8.h"

namespace corvane::notify {
namespace {

constexpr std::string_view kClosing =
    "\n\nBu içerik KVKK kapsamında kişisel veri veya kurumsal gizli bilgi içerdiği için "
    "gönderilmedi.";

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

void appendUnit(std::string& out, char16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string alertBody(std::string_view host, const std::vector<std::string>& reasons) {
  std::vector<std::string> list = reasons;
  if (list.empty()) list.emplace_back(kDefaultReason);
  const size_t shown = std::min<size_t>(list.size(), 5);
  std::string body = fmt::format(
      "{} adresine gönderilen içerik engellendi.\n\nTespit edilen "
      "veriler:\n- ",
      host);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) body += "\n- ";
    body += list[i];
  }
  // The count line goes right after the list. (Put in by replacing the first "\n\nBu içerik" of
  // the finished body, it would land inside a reason or host that holds those words.)
  if (list.size() > 5) body += fmt::format("\n- ... ve {} diğer", list.size() - 5);
  body += kClosing;
  return body;
}

std::string sanitize(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '"', '\'');
  replaceAll(s, "\n", " | ");
  std::erase(s, '\r');
  return s;
}

std::string escapeXML(std::string_view text) {
  std::string s(text);
  replaceAll(s, "&", "&amp;");
  replaceAll(s, "<", "&lt;");
  replaceAll(s, ">", "&gt;");
  replaceAll(s, "\"", "&quot;");
  replaceAll(s, "'", "&apos;");
  return s;
}

std::string utf16LE(std::string_view text) {
  std::string out = "\xFF\xFE";
  out.reserve(2 + text.size() * 2);
  while (!text.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(text);
    text.remove_prefix(static_cast<size_t>(d.width));
    if (d.rune >= 0x10000) {
      const char32_t v = d.rune - 0x10000;
      appendUnit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
      appendUnit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      appendUnit(out, static_cast<char16_t>(d.rune));
    }
  }
  return out;
}

}  // namespace corvane::notify
