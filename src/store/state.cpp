#include "store/state.h"

#include <boost/json.hpp>

#include "common/utf8.h"

namespace corvane::store {

namespace json = boost::json;

namespace {

// A JSON string literal. Invalid UTF-8 becomes U+FFFD first, so that whatever is saved can be
// read back (the reader refuses invalid UTF-8).
void appendString(std::string& out, std::string_view s) {
  std::string clean;
  if (!utf8::Valid(s)) {
    while (!s.empty()) {
      const utf8::Decoded d = utf8::DecodeRune(s);
      utf8::AppendRune(clean, d.rune);
      s.remove_prefix(static_cast<size_t>(d.width));
    }
    s = clean;
  }
  out += json::serialize(json::string_view(s.data(), s.size()));
}

void appendKey(std::string& out, std::string_view key, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out += key;
  out += "\":";
}

std::string_view boolText(bool b) {
  return b ? "true" : "false";
}

// Member readers: true when the value has the member's type (null leaves the member as it is,
// the way the original decoder treats it); false makes the record unreadable.
bool readBool(const json::value& v, bool& into) {
  if (v.is_null()) return true;
  if (!v.is_bool()) return false;
  into = v.get_bool();
  return true;
}

bool readInt(const json::value& v, std::int64_t& into) {
  if (v.is_null()) return true;
  if (!v.is_int64()) return false;  // a fraction, an exponent form or beyond int64
  into = v.get_int64();
  return true;
}

bool readString(const json::value& v, std::string& into) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  into = std::string(v.get_string());
  return true;
}

bool readSettings(const json::value& v, Settings& s) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& m : v.get_object()) {
    const std::string_view k = m.key();
    const json::value& x = m.value();
    bool ok = true;
    if (k == "llm_enabled")
      ok = readBool(x, s.LLMEnabled);
    else if (k == "llm_model")
      ok = readString(x, s.LLMModel);
    else if (k == "llm_base_url")
      ok = readString(x, s.LLMBaseURL);
    else if (k == "llm_timeout")
      ok = readInt(x, s.LLMTimeout);
    if (!ok) return false;
  }
  return true;
}

bool readState(const json::value& v, State& s) {
  if (!v.is_object()) return false;
  for (const auto& m : v.get_object()) {
    const std::string_view k = m.key();
    const json::value& x = m.value();
    bool ok = true;
    if (k == "install_id")
      ok = readString(x, s.InstallID);
    else if (k == "installed_at")
      ok = readInt(x, s.InstalledAt);
    else if (k == "admin_hash")
      ok = readString(x, s.AdminHash);
    else if (k == "admin_salt")
      ok = readString(x, s.AdminSalt);
    else if (k == "protection_enabled")
      ok = readBool(x, s.ProtectionEnabled);
    else if (k == "settings")
      ok = readSettings(x, s.Settings);
    else if (k == "device_token")
      ok = readString(x, s.DeviceToken);
    else if (k == "panel_protection")
      ok = readInt(x, s.PanelProtection);
    if (!ok) return false;
  }
  return true;
}

std::optional<json::value> parseJSON(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace

Settings DefaultSettings() {
  return Settings{.LLMEnabled = true,
                  .LLMModel = "gemma3:4b",
                  .LLMBaseURL = "http://127.0.0.1:11434",
                  .LLMTimeout = 20};
}

std::string MarshalSettings(const Settings& s) {
  std::string out = "{";
  appendKey(out, "llm_enabled", true);
  out += boolText(s.LLMEnabled);
  appendKey(out, "llm_model");
  appendString(out, s.LLMModel);
  appendKey(out, "llm_base_url");
  appendString(out, s.LLMBaseURL);
  appendKey(out, "llm_timeout");
  out += std::to_string(s.LLMTimeout);
  out.push_back('}');
  return out;
}

std::string MarshalState(const State& s) {
  std::string out = "{";
  appendKey(out, "install_id", true);
  appendString(out, s.InstallID);
  appendKey(out, "installed_at");
  out += std::to_string(s.InstalledAt);
  appendKey(out, "admin_hash");
  appendString(out, s.AdminHash);
  appendKey(out, "admin_salt");
  appendString(out, s.AdminSalt);
  appendKey(out, "protection_enabled");
  out += boolText(s.ProtectionEnabled);
  appendKey(out, "settings");
  out += MarshalSettings(s.Settings);
  if (!s.DeviceToken.empty()) {
    appendKey(out, "device_token");
    appendString(out, s.DeviceToken);
  }
  if (s.PanelProtection != 0) {
    appendKey(out, "panel_protection");
    out += std::to_string(s.PanelProtection);
  }
  out.push_back('}');
  return out;
}

std::optional<Settings> ParseSettings(std::string_view text) {
  auto v = parseJSON(text);
  Settings s;
  if (!v || !v->is_object() || !readSettings(*v, s)) return std::nullopt;
  return s;
}

std::optional<State> ParseState(std::string_view text) {
  auto v = parseJSON(text);
  State s;
  if (!v || !readState(*v, s)) return std::nullopt;
  return s;
}

}  // namespace corvane::store
