// Small pieces that every HTTP server of ours shares with Go's net/http, whose answers our
// clients and browsers were written against.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// "Mon, 02 Jan 2006 15:04:05 GMT" for now, the form servers put in Date.
std::string HttpDate();

// The decoded path of a request target (origin or absolute form), or nothing when the target
// has no path or a broken escape. The query never takes part in routing.
std::optional<std::string> TargetPath(std::string_view target);

// The first value of a query parameter, as Go's URL.Query().Get reads it: pairs are split at "&",
// names and values unescaped ("+" is a space); a pair holding ";" or a broken escape is skipped.
// Empty when the parameter is missing.
std::string QueryValue(std::string_view target, std::string_view key);

}  // namespace corvane
