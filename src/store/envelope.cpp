#include "store/envelope.h"

#include <boost/json.hpp>

namespace corvane::store {

namespace json = boost::json;

namespace {

// Walks a text already known to be valid JSON; only locates value boundaries.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  void next() { ++pos_; }
  size_t pos() const { return pos_; }
  std::string_view slice(size_t from) const { return s_.substr(from, pos_ - from); }

  // From an opening quote to just past the closing one.
  void skipString() {
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }

  // One value of any kind; nesting is counted, not recursed into.
  void skipValue() {
    if (at('"')) return skipString();
    if (at('{') || at('[')) {
      size_t depth = 0;
      do {
        if (at('"')) {
          skipString();
          continue;
        }
        if (at('{') || at('[')) ++depth;
        if (at('}') || at(']')) --depth;
        ++pos_;
      } while (depth > 0 && pos_ < s_.size());
      return;
    }
    while (pos_ < s_.size() && !at(',') && !at('}') && !at(']') && !at(' ') && !at('\t') &&
           !at('\n') && !at('\r')) {
      ++pos_;
    }
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// The raw bytes of the last top-level "state" member of a valid JSON object.
std::optional<std::string> rawStateMember(std::string_view content) {
  std::optional<std::string> found;
  Scanner sc(content);
  sc.skipSpace();
  sc.next();  // '{'
  while (true) {
    sc.skipSpace();
    if (sc.at('}')) break;
    const size_t keyStart = sc.pos();
    sc.skipString();
    // Escapes in a key still name the member ("st\u0061te" is "state").
    const json::value key = json::parse(sc.slice(keyStart));
    sc.skipSpace();
    sc.next();  // ':'
    sc.skipSpace();
    const size_t valueStart = sc.pos();
    sc.skipValue();
    if (key.as_string() == "state") found = std::string(sc.slice(valueStart));
    sc.skipSpace();
    if (sc.at(',')) sc.next();
  }
  return found;
}

}  // namespace

std::optional<Envelope> ParseEnvelope(std::string_view content) {
  boost::system::error_code ec;
  const json::value doc = json::parse(content, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  Envelope env;
  if (const json::value* sig = doc.get_object().if_contains("sig")) {
    if (sig->is_string()) {
      env.Sig = std::string(sig->get_string());
    } else if (!sig->is_null()) {
      return std::nullopt;
    }
  }
  env.State = rawStateMember(content);
  return env;
}

std::string MarshalEnvelope(std::string_view stateJSON, std::string_view sig) {
  std::string out = "{\"state\":";
  out += stateJSON;
  out += ",\"sig\":";
  out += json::serialize(json::string_view(sig.data(), sig.size()));
  out.push_back('}');
  return out;
}

}  // namespace corvane::store
