// The executable's command table: the first argument selects the role. Roles that later parts of
// the product bring (service, tray, setup commands) join this table as they land.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace corvane::app {

inline constexpr std::string_view kVersion = "2.2";

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Runs the command named by args[0] (the words after the program name) and returns the exit code.
int Dispatch(const std::vector<std::string>& args, Streams io);

}  // namespace corvane::app
