// UTF-8 walking with Go's rules: an invalid or truncated sequence, an overlong form, a surrogate
// or a value above U+10FFFF decodes as U+FFFD with a width of one byte, so every byte of any input
// is visited exactly once and counting never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune;  // kRuneError for an invalid sequence
  int width;      // bytes consumed, 1 to 4 (0 only for empty input)
};

// Decodes the first character of `s`.
Decoded DecodeRune(std::string_view s);
// Number of characters (code points), invalid bytes counting one each.
size_t RuneCount(std::string_view s);
// True when `s` is entirely valid UTF-8.
bool Valid(std::string_view s);
// Appends the UTF-8 encoding of `r` (U+FFFD for values that cannot be encoded).
void AppendRune(std::string& out, char32_t r);
// Appends `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD (one per byte,
// as DecodeRune walks it), so that what was appended is valid UTF-8.
void AppendValid(std::string& out, std::string_view s);
// `s` as valid UTF-8, the same replacement.
std::string ToValid(std::string_view s);

// Go's unicode.IsSpace.
bool IsSpace(char32_t r);
// Go's strings.TrimSpace: removes leading and trailing Unicode white space (ASCII space, \t, \n,
// \v, \f, \r, U+0085, U+00A0 and the Unicode space separators); invalid UTF-8 is not space.
std::string_view TrimSpace(std::string_view s);

}  // namespace corvane::utf8
