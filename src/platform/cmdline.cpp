#include "platform/cmdline.h"

namespace corvane::platform {

void AppendQuotedArg(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote itself gets one more.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes come before the closing quote, so they are doubled too.
  out.append(backslashes * 2, '\\');
  out += '"';
}

std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    out += '"';
    out += program;
    out += '"';
  } else {
    out += program;
  }
  for (const auto& a : args) {
    out += ' ';
    AppendQuotedArg(out, a);
  }
  return out;
}

}  // namespace corvane::platform
