// Text helpers with the exact meaning of their Go counterparts, used where extraction has to cut
// bodies the same way the services' own parsers would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::proxy {

// Go's strings.Split for a non-empty separator: the pieces between non-overlapping occurrences,
// found left to right. Linear in the input whatever the separator (a long, repetitive boundary
// from a hostile header must not make the search quadratic).
std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep);

// Go's strings.Join.
std::string join(const std::vector<std::string>& pieces, std::string_view sep);

}  // namespace corvane::proxy
