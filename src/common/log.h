// The process log. Every line starts with the local time as "YYYY/MM/DD HH:MM:SS " and is written
// whole even when several threads log at once. Standard error is the default sink; the service
// writes to a file instead. Tests install a LogCapture to assert on lines that are behaviour.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"

namespace corvane::log {

// Writes one line (a trailing line feed is added when missing).
void Line(std::string_view text);

template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line and ends the process with exit code 1.
[[noreturn]] void Fatal(std::string_view text);

// Appends to the file from now on (created when missing). On error the sink stays as it was.
Error UseFile(const std::filesystem::path& path);
// Back to standard error.
void UseStderr();

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time.
std::string TimePrefix();

// While alive, lines go to this capture instead of the sink (one capture at a time).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The captured lines without time prefix and line feed, in order.
  std::vector<std::string> Lines() const;
  // The captured lines exactly as they would have been written.
  std::vector<std::string> RawLines() const;
  // True when some line contains `needle`.
  bool Contains(std::string_view needle) const;
  void Clear();
};

}  // namespace corvane::log
