// Console mode: the engine in the foreground until Ctrl+C or termination; its log goes to
// standard error.
#pragma once

#include "app/commands.h"

namespace corvane::app {

// Starts the engine, prints the console-mode line, waits for the first interrupt or termination
// signal, stops the engine (which removes the redirection) and returns 0. An engine that cannot
// start is a fatal log line and exit code 1.
int RunConsole(Streams io);

}  // namespace corvane::app
