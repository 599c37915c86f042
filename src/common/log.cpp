#include "common/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace corvane::log {
namespace {

// The one process-wide log: its sink and the optional capture, behind one lock.
struct ProcessLog {
  std::mutex mu;
  std::FILE* file = nullptr;  // nullptr: standard error
  bool capturing = false;
  std::vector<std::string> captured;
};

ProcessLog& theLog() {
  static ProcessLog* log = new ProcessLog;  // never destroyed: threads may log during exit
  return *log;
}

void writeLocked(ProcessLog& log, const std::string& line) {
  if (log.capturing) {
    log.captured.push_back(line);
    return;
  }
  std::FILE* out = log.file ? log.file : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

std::string formatLine(std::string_view text) {
  std::string line = TimePrefix();
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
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
  std::exit(1);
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
  log.capturing = true;
  log.captured.clear();
}

LogCapture::~LogCapture() {
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  log.capturing = false;
  log.captured.clear();
}

std::vector<std::string> LogCapture::RawLines() const {
  ProcessLog& log = theLog();
  std::lock_guard lock(log.mu);
  return log.captured;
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
  log.captured.clear();
}

}  // namespace corvane::log
