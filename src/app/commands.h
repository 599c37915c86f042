// The executable's command table: the first argument selects the role (version, console mode,
// and the roles later parts of the product bring: service, tray, setup commands). Command words
// compare exactly and case-sensitively.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

inline constexpr std::string_view kVersion = "2.2";

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Whether the command word prints to a person, so the parent's console is attached first.
bool WantsConsole(std::string_view command);

// Runs the command named by args[0] (the words after the program name) and returns the exit code.
int Dispatch(const std::vector<std::string>& args, Streams io);

}  // namespace corvane::app
