#include "control/wire.h"

#include <limits>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "common/ascii.h"
#include "common/gofmt.h"
#include "common/http_serving.h"
#include "common/json_doc.h"

namespace corvane::control {
namespace {

namespace json = boost::json;

// ---- writing ----

std::string str(std::string_view s) {
  return quoteJSON(s);
}

std::string settingsObject(const store::Settings& s) {
  return fmt::format(R"({{"llm_enabled":{},"llm_model":{},"llm_base_url":{},"llm_timeout":{}}})",
                     gofmt::Bool(s.LLMEnabled), str(s.LLMModel), str(s.LLMBaseURL), s.LLMTimeout);
}

// A list of texts, or null when there is none (Go writes a nil slice as null).
std::string textsOrNull(const std::vector<std::string>& texts) {
  if (texts.empty()) return "null";
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += str(texts[i]);
  }
  out += ']';
  return out;
}

std::string blockEvent(const BlockEvent& e) {
  return fmt::format(R"({{"seq":{},"ts":{},"host":{},"reasons":{},"popup":{}}})", e.Seq, e.TS,
                     str(e.Host), textsOrNull(e.Reasons), gofmt::Bool(e.Popup));
}

// ---- reading ----

// The body's first JSON value, or nothing when it has none.
std::optional<JSONDoc> firstValue(std::string_view body) {
  return JSONDoc::ParseFirst(body);
}

bool sameName(std::string_view a, std::string_view b) {
  return EqualFold(a, b);
}

// Each reader leaves `out` alone for null and fails on any other JSON type than its own.
bool readText(const json::value& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = sanitizeUTF8(v.get_string());
  return true;
}

bool readBool(const json::value& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_bool()) return false;
  out = v.get_bool();
  return true;
}

// Go reads an integer only from a number written without fraction or exponent that fits; the
// parser keeps such numbers as int64 (or uint64 beyond its range).
bool readInt(const json::value& v, std::int64_t& out) {
  if (v.is_null()) return true;
  if (!v.is_int64()) return false;
  out = v.get_int64();
  return true;
}

bool readTexts(const json::value& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> texts;
  for (const json::value& item : v.get_array()) {
    std::string t;
    if (!readText(item, t)) return false;
    texts.push_back(std::move(t));
  }
  out = std::move(texts);
  return true;
}

// Runs `member(name, value)` for every member of an object, in order; false when the value is
// neither an object nor null or a member fails. Null decodes to the untouched record, as in Go.
template <class MemberFn>
bool readObject(const json::value& v, MemberFn member) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& m : v.get_object()) {
    if (!member(std::string_view(m.key()), m.value())) return false;
  }
  return true;
}

bool readSettings(const json::value& v, store::Settings& s) {
  return readObject(v, [&](std::string_view name, const json::value& x) {
    if (sameName(name, "llm_enabled")) return readBool(x, s.LLMEnabled);
    if (sameName(name, "llm_model")) return readText(x, s.LLMModel);
    if (sameName(name, "llm_base_url")) return readText(x, s.LLMBaseURL);
    if (sameName(name, "llm_timeout")) return readInt(x, s.LLMTimeout);
    return true;
  });
}

bool readBlockEvent(const json::value& v, BlockEvent& e) {
  return readObject(v, [&](std::string_view name, const json::value& x) {
    if (sameName(name, "seq")) return readInt(x, e.Seq);
    if (sameName(name, "ts")) return readInt(x, e.TS);
    if (sameName(name, "host")) return readText(x, e.Host);
    if (sameName(name, "reasons")) return readTexts(x, e.Reasons);
    if (sameName(name, "popup")) return readBool(x, e.Popup);
    return true;
  });
}

// Decodes a whole body into a record with `read`, or nothing.
template <class Record, class ReadFn>
std::optional<Record> decode(std::string_view body, ReadFn read) {
  std::optional<JSONDoc> doc = firstValue(body);
  if (!doc) return std::nullopt;
  Record r{};
  if (!read(doc->root(), r)) return std::nullopt;
  return r;
}

Error replyError(std::string_view why) {
  return errText(fmt::format("yanıt çözülemedi: {}", why));
}

// The same for a reply, with the reason a client reports.
template <class Record, class ReadFn>
Result<Record> decodeReply(std::string_view body, ReadFn read) {
  std::optional<JSONDoc> doc = firstValue(body);
  if (!doc) return fail(replyError("geçerli bir JSON değil"));
  Record r{};
  if (!read(doc->root(), r)) return fail(replyError("alan türleri beklenenden farklı"));
  return r;
}

}  // namespace

std::string EncodeStatus(const StatusResponse& s) {
  return fmt::format(R"({{"running":{},"protection":{},"settings":{},"version":{}}})"
                     "\n",
                     gofmt::Bool(s.running), gofmt::Bool(s.protection), settingsObject(s.settings),
                     str(s.version));
}

std::string EncodeEvents(const EventsResponse& r) {
  std::string events = "null";
  if (!r.Events.empty()) {
    events = "[";
    for (size_t i = 0; i < r.Events.size(); ++i) {
      if (i) events += ',';
      events += blockEvent(r.Events[i]);
    }
    events += ']';
  }
  return fmt::format(R"({{"seq":{},"events":{}}})"
                     "\n",
                     r.Seq, events);
}

std::string EncodeAuthResponse(const AuthResponse& r) {
  std::string out = "{";
  auto member = [&](std::string_view name, std::string_view json) {
    if (out.size() > 1) out += ',';
    out += str(name);
    out += ':';
    out += json;
  };
  if (!r.token.empty()) member("token", str(r.token));
  if (!r.error.empty()) member("error", str(r.error));
  if (r.super) member("super", "true");
  out += "}\n";
  return out;
}

std::string EncodeResult(const Error& err) {
  if (!err) return "{\"ok\":true}\n";
  return fmt::format(R"({{"error":{},"ok":false}})"
                     "\n",
                     str(err.message()));
}

std::string EncodeChallenge(std::string_view challenge) {
  return fmt::format(R"({{"challenge":{}}})"
                     "\n",
                     str(challenge));
}

std::string EncodeError(std::string_view message) {
  return fmt::format(R"({{"error":{}}})"
                     "\n",
                     str(message));
}

std::string EncodeAuthRequest(const AuthRequest& r) {
  return fmt::format(R"({{"password":{}}})", str(r.password));
}

std::string EncodeProtectionRequest(const ProtectionRequest& r) {
  return fmt::format(R"({{"action":{}}})", str(r.action));
}

std::string EncodeSettings(const store::Settings& s) {
  return settingsObject(s);
}

std::string EncodeRecoveryRequest(const RecoveryRequest& r) {
  return fmt::format(R"({{"response":{},"new_password":{}}})", str(r.response),
                     str(r.new_password));
}

std::optional<AuthRequest> DecodeAuthRequest(std::string_view body) {
  return decode<AuthRequest>(body, [](const json::value& v, AuthRequest& r) {
    return readObject(v, [&](std::string_view name, const json::value& x) {
      return sameName(name, "password") ? readText(x, r.password) : true;
    });
  });
}

std::optional<ProtectionRequest> DecodeProtectionRequest(std::string_view body) {
  return decode<ProtectionRequest>(body, [](const json::value& v, ProtectionRequest& r) {
    return readObject(v, [&](std::string_view name, const json::value& x) {
      return sameName(name, "action") ? readText(x, r.action) : true;
    });
  });
}

std::optional<store::Settings> DecodeSettings(std::string_view body) {
  return decode<store::Settings>(body, readSettings);
}

std::optional<RecoveryRequest> DecodeRecoveryRequest(std::string_view body) {
  return decode<RecoveryRequest>(body, [](const json::value& v, RecoveryRequest& r) {
    return readObject(v, [&](std::string_view name, const json::value& x) {
      if (sameName(name, "response")) return readText(x, r.response);
      if (sameName(name, "new_password")) return readText(x, r.new_password);
      return true;
    });
  });
}

Result<StatusResponse> DecodeStatus(std::string_view body) {
  return decodeReply<StatusResponse>(body, [](const json::value& v, StatusResponse& s) {
    return readObject(v, [&](std::string_view name, const json::value& x) {
      if (sameName(name, "running")) return readBool(x, s.running);
      if (sameName(name, "protection")) return readBool(x, s.protection);
      if (sameName(name, "settings")) return readSettings(x, s.settings);
      if (sameName(name, "version")) return readText(x, s.version);
      return true;
    });
  });
}

Result<EventsResponse> DecodeEvents(std::string_view body) {
  return decodeReply<EventsResponse>(body, [](const json::value& v, EventsResponse& r) {
    return readObject(v, [&](std::string_view name, const json::value& x) {
      if (sameName(name, "seq")) return readInt(x, r.Seq);
      if (!sameName(name, "events")) return true;
      r.Events.clear();
      if (x.is_null()) return true;
      if (!x.is_array()) return false;
      for (const json::value& item : x.get_array()) {
        BlockEvent e;
        if (!readBlockEvent(item, e)) return false;
        r.Events.push_back(std::move(e));
      }
      return true;
    });
  });
}

Result<AuthResponse> DecodeAuthResponse(std::string_view body) {
  return decodeReply<AuthResponse>(body, [](const json::value& v, AuthResponse& r) {
    return readObject(v, [&](std::string_view name, const json::value& x) {
      if (sameName(name, "token")) return readText(x, r.token);
      if (sameName(name, "error")) return readText(x, r.error);
      if (sameName(name, "super")) return readBool(x, r.super);
      return true;
    });
  });
}

Error DecodeResult(std::string_view body) {
  // Read as a map of any members: `ok` and `error` count only when they have the expected types.
  std::optional<JSONDoc> doc = firstValue(body);
  if (!doc) return replyError("geçerli bir JSON değil");
  const json::value& v = doc->root();
  if (v.is_null()) return {};
  if (!v.is_object()) return replyError("alan türleri beklenenden farklı");
  bool ok = false;
  std::string message;
  for (const auto& m : v.get_object()) {
    if (m.key() == "ok") ok = m.value().is_bool() && m.value().get_bool();
    if (m.key() == "error") {
      message = m.value().is_string() ? sanitizeUTF8(m.value().get_string()) : std::string();
    }
  }
  if (!ok && !message.empty()) return errText(message);
  return {};
}

std::string DecodeChallenge(std::string_view body) {
  std::optional<JSONDoc> doc = firstValue(body);
  if (!doc || !doc->root().is_object()) return {};
  std::string challenge;
  for (const auto& m : doc->root().get_object()) {
    // A map of texts: one member of another type makes the whole reply unreadable.
    if (!m.value().is_string()) return {};
    if (m.key() == "challenge") challenge = sanitizeUTF8(m.value().get_string());
  }
  return challenge;
}

std::int64_t AfterParameter(std::string_view target) {
  const std::string text = QueryValue(target, "after");
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  constexpr std::uint64_t kPositiveLimit = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t limit = negative ? kPositiveLimit + 1 : kPositiveLimit;
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (!overflow && value > (limit - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow)
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  if (negative)
    return value == kPositiveLimit + 1 ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

}  // namespace corvane::control
