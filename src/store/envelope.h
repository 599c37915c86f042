// The state file's outer form: {"state":<record>,"sig":"<hex>"}. Reading keeps the exact bytes of
// the state member as they stand in the file, since those bytes, not a re-serialisation, are what
// the signature covers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::store {

struct Envelope {
  // The state member's value byte for byte; nullopt when the member is missing.
  std::optional<std::string> State;
  // Empty when missing or null.
  std::string Sig;
};

// nullopt when the content is not one valid JSON object or sig is neither a text nor null. When
// a member repeats, the last one counts.
std::optional<Envelope> ParseEnvelope(std::string_view content);

// Compact, state first, no line break at the end; stateJSON goes in unchanged.
std::string MarshalEnvelope(std::string_view stateJSON, std::string_view sig);

}  // namespace corvane::store
