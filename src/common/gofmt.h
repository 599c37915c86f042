// The few formatting verbs whose exact output the system's texts depend on, with the meaning they
// have in Go's fmt: %v of a boolean, %q of a text, %.Nf of a number. Everything else is plain
// fmt::format.
#pragma once

#include <string>
#include <string_view>

namespace corvane::gofmt {

// %v of a boolean: "true" or "false".
inline std::string_view Bool(bool b) {
  return b ? "true" : "false";
}

// %q: a double-quoted text with Go's strconv.Quote escapes. Printable characters stay as they
// are; \a \b \f \n \r \t \v \\ \" are written as such; other bytes below U+0020, U+007F and
// invalid UTF-8 bytes as \xNN; other non-printable characters as \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view s);

// %.Nf: fixed notation with N decimals, rounded correctly from the exact binary value (ties to
// even), as Go's strconv does. NaN and infinities are written "NaN", "+Inf", "-Inf".
std::string Fixed(double value, int decimals);

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

}  // namespace corvane::gofmt
