// Lower-casing with the meaning of Go's strings.ToLower: ASCII input is lowered byte by byte;
// other input is lowered character by character with Unicode's simple case mapping, and invalid
// UTF-8 bytes become U+FFFD. Used for host names and header values before substring tests.
#pragma once

#include <string>
#include <string_view>

namespace corvane::capture {

std::string ToLower(std::string_view s);

}  // namespace corvane::capture
