// The process log. Every line starts with the local time as "YYYY/MM/DD HH:MM:SS " and is written
// whole even when several threads log at once. Standard error is the default sink; the service
// writes to a file instead. Lines reach the sink through a writer thread within a few
// milliseconds, in order; whatever is still on its way is written before the process exits
// normally and by Fatal. Tests install a LogCapture to assert on lines that are behaviour.
//
// Text in a line often comes from outside (a decoded request path, a model's words), so nothing in
// it may start a line of its own: control characters, DEL and the Unicode line and paragraph
// separators are written as visible escapes ("\n", "\r", "\t", "\x1b", "\u0085", "\u2028").
// Backslashes stay as they are (Windows paths stay readable), so a literal backslash-n in the text
// and an escaped line feed read alike; neither can forge a line. Invalid UTF-8 is kept as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"

namespace corvane::log {

// Writes one line. A single trailing line feed is the line's own ending (added when missing);
// everything before it is escaped as described above.
void Line(std::string_view text);

template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// `text` cut to at most `max` bytes, never inside a UTF-8 sequence, with "…[+N bayt]" telling how
// many bytes were left out: for texts from outside (a request path, a header) that would otherwise
// make a line as long as a client likes, once per request.
std::string Capped(std::string_view text, size_t max);

// No line is longer than this: whatever a caller forgot to cap is cut here, with the same marker.
inline constexpr size_t kMaxLineBytes = 16 * 1024;

// Writes every line logged so far to the sink before returning.
void Flush();

// Writes the line, flushes, and ends the process at once with exit code 1. No static destructor
// and no atexit handler runs: other threads may still be using the process-wide singletons.
[[noreturn]] void Fatal(std::string_view text);

// Appends to the file from now on (created when missing). On error the sink stays as it was.
Error UseFile(const std::filesystem::path& path);

// How a log file is kept from growing without end: once it has reached `maxBytes`, it is renamed
// to "<name>.1" (the older ones shifted to ".2" ... ".<keep>", the oldest deleted) and a new file
// is begun. Lines are never split between files, so a file may pass `maxBytes` by one line.
struct Rotation {
  std::uintmax_t maxBytes = std::uintmax_t{5} << 20;
  int keep = 3;
};
// UseFile with rotation: the disk holds at most about (keep + 1) x maxBytes of log. A rotation
// that fails (another program holds a file open on Windows) is tried again once the file has grown
// by another tenth of maxBytes; meanwhile lines go on into the current file.
Error UseRotatingFile(const std::filesystem::path& path, Rotation rotation);
// Back to standard error.
void UseStderr();

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time.
std::string TimePrefix();

// While any capture is alive, lines go to the captures instead of the sink. A capture receives
// every line written by any thread during its life (a test of a worker pool sees the workers'
// lines); several captures may be alive at once and each receives all lines, so one capture
// ending never takes lines from, or clears, another.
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

 private:
  friend struct CaptureAccess;
  std::vector<std::string> lines_;  // guarded by the process log's lock
};

}  // namespace corvane::log
