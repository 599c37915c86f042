// JSON reading and writing with the behaviour of Go's encoding/json, which the services' bodies
// were written against: nesting up to 10000 levels, the last of repeated member names counts,
// numbers beyond the float64 range are errors, and invalid UTF-8 or lone surrogate escapes inside
// strings are read as U+FFFD rather than rejected.
//
// A parsed document keeps every node in one arena, so freeing it is a single step: destroying a
// deeply nested tree node by node would recurse once per level.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace corvane {

inline constexpr size_t kMaxJSONDepth = 10000;

class JSONDoc {
 public:
  // Any JSON value; nullopt when the text is not valid JSON under the rules above.
  static std::optional<JSONDoc> Parse(std::string_view text);
  // The first JSON value of the text, whatever follows it, as Go's json.Decoder reads one value
  // from a request body; nullopt when the text holds no complete valid value.
  static std::optional<JSONDoc> ParseFirst(std::string_view text);

  const boost::json::value& root() const { return *value_; }

 private:
  JSONDoc() = default;
  static std::optional<JSONDoc> parse(std::string_view text, bool firstValueOnly);
  std::unique_ptr<boost::json::monotonic_resource> arena_;  // declared first: outlives value_
  // Move-constructed from the parse result so that it keeps the arena as its storage.
  std::optional<boost::json::value> value_;
};

// A string as Go's decoder returns it: every byte that is not part of a valid UTF-8 sequence
// becomes U+FFFD.
std::string sanitizeUTF8(std::string_view s);

// A JSON string literal as Go's encoder writes it: quotes and backslashes escaped, control
// characters as \n, \r, \t, \b, \f or \u00XX, "<", ">" and "&" as \u003c, \u003e, \u0026, U+2028
// and U+2029 escaped, invalid UTF-8 bytes as \ufffd, everything else as UTF-8.
std::string quoteJSON(std::string_view s);

// A float64 as Go's encoder writes it: the shortest text that reads back as the same value, in
// plain notation for magnitudes from 1e-6 up to 1e21 (and zero), otherwise with an exponent whose
// negative single digits lose their leading zero ("1e-7", "1.5e-10", "1e+21"). NaN and the
// infinities have no JSON form (Go's encoder refuses them): nullopt.
std::optional<std::string> floatJSON(double v);

}  // namespace corvane
