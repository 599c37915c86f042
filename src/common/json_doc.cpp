#include "common/json_doc.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"

namespace corvane {
namespace {

// The value of a "\uXXXX" escape starting at s[i], or -1.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = HexDigitValue(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Go reads a surrogate escape that is not half of a valid pair as U+FFFD; Boost.JSON rejects it.
// Rewrites each such escape to "\ufffd" (same length) inside strings; nullopt when none occurs.
std::optional<std::string> replaceLoneSurrogates(std::string_view text) {
  std::optional<std::string> out;
  // Most bodies escape nothing that way; the search is far quicker than the walk below.
  if (text.find("\\u") == std::string_view::npos) return out;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    int unit = escapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // skip the escaped character (for \u, its hex digits are plain characters)
      continue;
    }
    if (unit <= 0xDBFF) {
      int low = escapedUnit(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (!out) out.emplace(text);
    out->replace(i, 6, "\\ufffd");
    i += 5;
  }
  return out;
}

// Go's decoder fails on a number that does not fit a float64; Boost.JSON reads it as infinity.
bool allNumbersFinite(const boost::json::value& root) {
  std::vector<const boost::json::value*> stack{&root};
  while (!stack.empty()) {
    const boost::json::value* v = stack.back();
    stack.pop_back();
    switch (v->kind()) {
      case boost::json::kind::double_:
        if (!std::isfinite(v->get_double())) return false;
        break;
      case boost::json::kind::array:
        for (const auto& e : v->get_array()) {
          if (e.is_structured() || e.is_double()) stack.push_back(&e);
        }
        break;
      case boost::json::kind::object:
        for (const auto& kv : v->get_object()) {
          if (kv.value().is_structured() || kv.value().is_double()) stack.push_back(&kv.value());
        }
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<JSONDoc> JSONDoc::Parse(std::string_view text) {
  return parse(text, false);
}

std::optional<JSONDoc> JSONDoc::ParseFirst(std::string_view text) {
  return parse(text, true);
}

std::optional<JSONDoc> JSONDoc::parse(std::string_view text, bool firstValueOnly) {
  std::optional<std::string> rewritten = replaceLoneSurrogates(text);
  if (rewritten) text = *rewritten;

  boost::json::parse_options opts;
  opts.max_depth = kMaxJSONDepth;
  opts.allow_invalid_utf8 = true;

  JSONDoc doc;
  doc.arena_ = std::make_unique<boost::json::monotonic_resource>();
  boost::json::storage_ptr sp(doc.arena_.get());
  boost::system::error_code ec;
  // The parser's own scratch space is released when it goes out of scope; the value lives in the
  // arena.
  boost::json::parser parser(boost::json::storage_ptr(), opts);
  parser.reset(sp);
  // The buffer is the whole input: a value cut short by its end is an error either way.
  if (firstValueOnly) {
    parser.write_some(text.data(), text.size(), ec);
  } else {
    parser.write(text.data(), text.size(), ec);
  }
  if (ec) return std::nullopt;
  boost::json::value v = parser.release();
  if (!allNumbersFinite(v)) return std::nullopt;
  doc.value_.emplace(std::move(v));
  return doc;
}

std::string sanitizeUTF8(std::string_view s) {
  return utf8::ToValid(s);
}

std::string quoteJSON(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      switch (c) {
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s);
    if (d.rune == utf8::kRuneError && d.width == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, static_cast<size_t>(d.width)));
    }
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> floatJSON(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double magnitude = std::fabs(v);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  // Without a precision, to_chars writes the shortest form that round-trips, as Go's strconv
  // does with precision -1.
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;  // cannot happen with this buffer
  std::string out(buf, end);
  // Both write at least two exponent digits ("1e-07"); Go's encoder then drops the zero of a
  // negative one-digit exponent.
  const size_t n = out.size();
  if (exponent && n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
    out.erase(n - 2, 1);
  }
  return out;
}

}  // namespace corvane
