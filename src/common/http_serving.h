// Small pieces that every HTTP server of ours shares with Go's net/http, whose answers our
// clients and browsers were written against.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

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

// The plain-text answer to a request that could not be read: 431 for an overlong header, 413 for
// an overlong body, 400 for anything else the parser refused; nothing when the connection just
// ended (peer gone, timeout), which gets no answer.
struct PlainAnswer {
  int status;
  std::string_view body;
};
std::optional<PlainAnswer> ReadFailureAnswer(const boost::system::error_code& ec);

}  // namespace corvane
