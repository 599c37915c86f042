// Windows command lines from argument lists. Windows hands a program one string; the C runtime
// and CommandLineToArgvW split it again by fixed rules, and these functions quote so that the
// split gives back exactly the list: arguments with white space or quotes, and empty ones, are
// put in quotes; a quote is escaped with a backslash; backslashes are doubled only where they
// come before a quote (inside the argument or before the closing quote). Portable, so that it is
// tested on every host; only the Windows adapter uses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Appends `arg` as one argument after the program name.
void AppendQuotedArg(std::string& out, std::string_view arg);

// The whole command line: the program name (parsed by simpler rules: quoted when it holds white
// space, never escaped, since file names cannot hold quotes), then each argument after a space.
std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace corvane::platform
