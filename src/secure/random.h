// Random tokens from the system's cryptographic source (OpenSSL's DRBG, seeded by the system).
#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"

namespace corvane::secure {

// n random bytes; fails only when the random source fails.
Result<std::string> RandomBytes(size_t n);

// 2n lowercase hexadecimal characters from n random bytes: install identifiers, recovery
// challenges, login tokens. A failing random source ends the process: a predictable token would
// be worse than none, and callers have no better answer.
std::string RandomHex(size_t n);

// True when a and b are equal, comparing every byte whatever the first difference (lengths are
// not secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace corvane::secure
