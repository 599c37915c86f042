#include "common/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace corvane::log {

struct CaptureAccess {
  static std::vector<std::string>& Lines(LogCapture& c) { return c.lines_; }
};

namespace {

// The one process-wide log: its sink and the live captures, behind one lock.
struct ProcessLog {
  std::mutex mu;
  std::FILE* file = nullptr;  // nullptr: standard error
  std::vector<LogCapture*> captures;
};

ProcessLog& theLog() {
  static ProcessLog* log = new ProcessLog;  // never destroyed: threads may log during exit
  return *log;
}

void writeLocked(ProcessLog& log, const std::string& line) {
  if (!log.captures.empty()) {
    for (LogCapture* c : log.captures) CaptureAccess::Lines(*c).push_back(line);
    return;
  }
  std::FILE* out = log.file ? log.file : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void appendEscape(std::string& out, unsigned char c) {
  static const char* digits = "0123456789abcdef";
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
  }
}

// `text` with every character that could end or break a line made visible. Only complete UTF-8
// sequences are looked at for the separators; other bytes of 0x80 and above pass unchanged.
std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      appendEscape(out, c);
      continue;
    }
    // U+0080..U+009F (C1 controls, NEL among them): C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      if (c1 >= 0x80 && c1 <= 0x9f) {
        out += fmt::format("\\u{:04x}", c1);
        ++i;
        continue;
      }
    }
    // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
    if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      auto c2 = static_cast<unsigned char>(text[i + 2]);
      if (c2 == 0xa8 || c2 == 0xa9) {
        out += c2 == 0xa8 ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string formatLine(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);  // the line's own ending
  std::string line = TimePrefix();
  line += escapeText(text);
  line.push_back('\n');
  return line;
}

}  // namespace

std::string TimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void Line(std::string_view text) {
  std::string line = formatLine(text);
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  writeLocked(log, line);
}

void Fatal(std::string_view text) {
  Line(text);
  std::fflush(nullptr);
  // Not std::exit: static destructors would run while other threads still use what they destroy.
  std::_Exit(1);
}

Error UseFile(const std::filesystem::path& path) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"ab");
#else
  std::FILE* f = std::fopen(path.c_str(), "ab");
#endif
  if (!f) return errText("günlük dosyası açılamadı: " + path.string());
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  if (log.file) std::fclose(log.file);
  log.file = f;
  return {};
}

void UseStderr() {
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
}

LogCapture::LogCapture() {
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  log.captures.push_back(this);
}

LogCapture::~LogCapture() {
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  std::erase(log.captures, this);
}

std::vector<std::string> LogCapture::RawLines() const {
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  return lines_;
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines = RawLines();
  const size_t prefix = TimePrefix().size();
  for (auto& line : lines) {
    line.erase(0, prefix);
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  return lines;
}

bool LogCapture::Contains(std::string_view needle) const {
  for (const auto& line : RawLines()) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::Clear() {
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  lines_.clear();
}

}  // namespace corvane::log
