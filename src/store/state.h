// The persisted record and its analysis settings, with their JSON form. The form is compact with
// members in a fixed order, so that the bytes a save signs are the bytes the file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::store {

struct Settings {
  bool LLMEnabled = false;      // llm_enabled
  std::string LLMModel;         // llm_model
  std::string LLMBaseURL;       // llm_base_url
  std::int64_t LLMTimeout = 0;  // llm_timeout, seconds

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings of a new state: the model layer on, "gemma3:4b" on the local Ollama, 20 seconds.
Settings DefaultSettings();

struct State {
  std::string InstallID;             // install_id
  std::int64_t InstalledAt = 0;      // installed_at
  std::string AdminHash;             // admin_hash
  std::string AdminSalt;             // admin_salt
  bool ProtectionEnabled = false;    // protection_enabled
  store::Settings Settings;          // settings
  std::string DeviceToken;           // device_token, left out when empty
  std::int64_t PanelProtection = 0;  // panel_protection, left out when 0

  friend bool operator==(const State&, const State&) = default;
};

// Compact JSON, members in the order above.
std::string MarshalSettings(const Settings& s);
std::string MarshalState(const State& s);

// A JSON object read into the record: unknown keys are ignored, missing keys and null values
// leave the zero value, a member of another JSON type (a text for a number, a fraction for an
// integer) makes the whole text unreadable. Anything but one valid JSON object gives nullopt.
std::optional<Settings> ParseSettings(std::string_view json);
std::optional<State> ParseState(std::string_view json);

}  // namespace corvane::store
