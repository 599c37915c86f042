// Console mode until the engine lands: the analysis pipeline judges prompts typed on standard
// input, one per line, so that an administrator can try the detection rules from a terminal.
#pragma once

#include <iosfwd>

namespace corvane::app {

// Reads lines until end of input; returns the exit code.
int RunConsolePreview(std::istream& in, std::ostream& out);

}  // namespace corvane::app
