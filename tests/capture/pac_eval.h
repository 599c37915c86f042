// Runs an auto-config file's FindProxyForURL the way a browser does, for tests that must see what
// the browser would decide rather than the file's text: on Windows through jsproxy.dll, the
// engine WinINet itself evaluates auto-config files with; elsewhere through Node.js (the V8
// engine Chromium-based browsers run auto-config files in), when it is installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace corvane::testsupport {

// The function's answer for "https://<host>/" and `host`, for each host in order. nullopt when
// no engine is installed here (the caller skips); an error when the script does not run.
std::optional<Result<std::vector<std::string>>> EvaluatePAC(const std::string& script,
                                                            const std::vector<std::string>& hosts);

}  // namespace corvane::testsupport
