// The text scanner behind corvane-scan: JSON lines {"id": any, "text": string} in, one JSON line
// per input out, with the cheap analysis layers (and the model layer when asked for) deciding on
// each text. A line that cannot be analysed gets an error line and the scan goes on.
#pragma once

#include <cstdio>
#include <istream>
#include <string>
#include <string_view>

#include "analyzer/pipeline.h"

namespace corvane::scan {

// The output line for one input line, without the line feed; empty for a blank input line.
std::string ScanLine(const analyzer::Pipeline& pipeline, std::string_view line);

// Scans every line of `in` and writes one line per input line to `out`, flushing each. Returns 0,
// or 1 when `in` fails before its end (the error is written to standard error).
int RunScan(const analyzer::Pipeline& pipeline, std::istream& in, std::FILE* out);

// JSON text of a string: quotes, escapes, and U+FFFD for every byte that is not valid UTF-8.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace corvane::scan
