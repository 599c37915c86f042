#include "scan.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace corvane::scan {
namespace {

namespace json = boost::json;

constexpr std::string_view kInvalidJson = "geçersiz json satırı";
constexpr std::string_view kMissingText = "\"text\" alanı eksik ya da metin değil";

void appendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}

void appendValue(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      return;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case json::kind::int64:
      out += std::to_string(v.get_int64());
      return;
    case json::kind::uint64:
      out += std::to_string(v.get_uint64());
      return;
    case json::kind::double_:
      appendNumber(out, v.get_double());
      return;
    case json::kind::string:
      AppendJsonString(out, v.get_string());
      return;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const json::value& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        appendValue(out, item);
      }
      out += ']';
      return;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, member.key());
        out += ':';
        appendValue(out, member.value());
      }
      out += '}';
      return;
    }
  }
}

std::string errorLine(const json::value* id, std::string_view message) {
  std::string out = "{\"id\":";
  if (id) {
    appendValue(out, *id);
  } else {
    out += "null";
  }
  out += ",\"error\":";
  AppendJsonString(out, message);
  out += '}';
  return out;
}

std::string resultLine(const json::value* id, const analyzer::AnalysisResult& r) {
  std::string out = "{\"id\":";
  if (id) {
    appendValue(out, *id);
  } else {
    out += "null";
  }
  out += ",\"is_blocked\":";
  out += r.IsBlocked ? "true" : "false";
  out += ",\"risk_score\":";
  appendNumber(out, r.RiskScore);
  out += ",\"layers\":[";
  for (size_t i = 0; i < r.Layers.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, r.Layers[i]);
  }
  out += "],\"findings\":[";
  for (size_t i = 0; i < r.Findings.size(); ++i) {
    const analyzer::Finding& f = r.Findings[i];
    if (i) out += ',';
    out += "{\"type\":";
    AppendJsonString(out, f.Type);
    out += ",\"description\":";
    AppendJsonString(out, f.Description);
    out += ",\"masked_value\":";
    AppendJsonString(out, f.MaskedValue);
    out += ",\"confidence\":";
    appendNumber(out, f.Confidence);
    out += ",\"source\":";
    AppendJsonString(out, f.Source);
    out += '}';
  }
  out += "]}";
  return out;
}

bool blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      // A run of non-ASCII bytes needs no escapes, only invalid bytes replaced.
      size_t end = i;
      while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
      utf8::AppendValid(out, s.substr(i, end - i));
      i = end;
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
}

std::string ScanLine(const analyzer::Pipeline& pipeline, std::string_view line) {
  if (blank(line)) return {};
  boost::system::error_code ec;
  const json::value doc = json::parse(json::string_view(line.data(), line.size()), ec);
  if (ec) return errorLine(nullptr, kInvalidJson);
  if (!doc.is_object()) return errorLine(nullptr, kInvalidJson);
  const json::object& obj = doc.get_object();
  const json::value* id = obj.if_contains("id");
  const json::value* text = obj.if_contains("text");
  if (!text || !text->is_string()) return errorLine(id, kMissingText);
  const json::string& s = text->get_string();
  return resultLine(id, pipeline.Analyze(std::string_view(s.data(), s.size())));
}

int RunScan(const analyzer::Pipeline& pipeline, std::istream& in, std::FILE* out) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string result = ScanLine(pipeline, line);
    if (result.empty()) continue;
    result += '\n';
    std::fwrite(result.data(), 1, result.size(), out);
    std::fflush(out);
  }
  if (in.bad()) {
    std::fputs("HATA: standart girdi okunamadi\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace corvane::scan
