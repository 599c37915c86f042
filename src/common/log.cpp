#include "common/log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace corvane::log {

struct CaptureAccess {
  static std::vector<std::string>& Lines(LogCapture& c) { return c.lines_; }
};

namespace {

// The one process-wide log: its sink, the lines on their way there, and the live captures.
//
// Lines are handed to a writer thread instead of being written by the thread that logs: a busy
// proxy logs two lines per request from every network thread, and a write to the sink per line,
// under a lock that the other threads then wait for, cost more than the request's own I/O. The
// writer takes whatever has gathered and writes it in one go, so lines still appear within a few
// milliseconds, in the order they were logged, and nothing is dropped: a logger that gets far
// ahead writes the backlog itself, Fatal writes before it ends the process, and normal exit
// writes what is left.
struct ProcessLog {
  std::mutex mu;  // guards pending, captures and writerStarted
  std::condition_variable linesWaiting;
  std::string pending;  // formatted lines not yet written
  bool writerStarted = false;
  std::vector<LogCapture*> captures;
  // Held while a batch is taken and written, so that batches reach the sink in order; guards
  // the sink.
  std::mutex sinkMu;
  std::FILE* file = nullptr;  // nullptr: standard error
  // A rotated file: its path, the rule, what it holds and when rotation is tried next.
  std::filesystem::path path;
  std::optional<Rotation> rotation;
  std::uintmax_t size = 0;
  std::uintmax_t rotateAt = 0;
};

// A backlog this large is written by the thread that logs (the sink is slower than the loggers).
constexpr size_t kBacklogLimit = size_t{4} << 20;
// How long the writer lets lines gather after the first one arrives.
constexpr auto kGather = std::chrono::milliseconds(2);

ProcessLog& theLog() {
  static ProcessLog* log = new ProcessLog;  // never destroyed: threads may log during exit
  return *log;
}

std::FILE* openAppend(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

std::filesystem::path numbered(const std::filesystem::path& path, int n) {
  std::filesystem::path p = path;
  p += "." + std::to_string(n);
  return p;
}

// The file has reached its size: it becomes "<name>.1" and a new one is begun. Each step is a
// rename, so a crash between two steps loses at most the oldest file, never the lines just written.
// Called with sinkMu held.
void rotate(ProcessLog& log) {
  const Rotation& rule = *log.rotation;
  std::fclose(log.file);
  log.file = nullptr;
  std::error_code ec;
  std::filesystem::remove(numbered(log.path, rule.keep), ec);
  for (int n = rule.keep - 1; n >= 1; --n) {
    if (std::filesystem::exists(numbered(log.path, n), ec)) {
      std::filesystem::rename(numbered(log.path, n), numbered(log.path, n + 1), ec);
    }
  }
  std::error_code moved;
  if (rule.keep > 0) {
    std::filesystem::rename(log.path, numbered(log.path, 1), moved);
  } else {
    std::filesystem::remove(log.path, moved);
  }
  log.file = openAppend(log.path);  // on failure the lines go to standard error
  if (moved) {
    // Held open by another program: the lines go on into the same file for now.
    log.rotateAt = log.size + std::max<std::uintmax_t>(rule.maxBytes / 10, 1);
  } else {
    log.size = 0;
    log.rotateAt = rule.maxBytes;
  }
}

void writePending(ProcessLog& log) {
  std::lock_guard sink(log.sinkMu);
  std::string batch;
  {
    std::lock_guard lock(log.mu);
    batch.swap(log.pending);
  }
  if (batch.empty()) return;
  // A rotated file takes whole lines up to its size, the rest of the batch goes to the next one.
  for (size_t at = 0; at < batch.size();) {
    std::FILE* out = log.file ? log.file : stderr;
    size_t n = batch.size() - at;
    const bool rotating = log.file && log.rotation;
    if (rotating && log.size + n > log.rotateAt) {
      const size_t room = log.rotateAt > log.size ? log.rotateAt - log.size : 0;
      size_t end = room > 0 ? batch.rfind('\n', at + room - 1) : std::string::npos;
      if (end == std::string::npos || end < at) end = batch.find('\n', at);  // one line at least
      if (end == std::string::npos) end = batch.size() - 1;
      n = end - at + 1;
    }
    std::fwrite(batch.data() + at, 1, n, out);
    std::fflush(out);
    at += n;
    if (rotating) {
      log.size += n;
      if (log.size >= log.rotateAt) rotate(log);
    }
  }
}

// Started with the first line; detached, it lives as long as the process.
void startWriter(ProcessLog& log) {
  log.writerStarted = true;
  std::atexit(Flush);  // what is still on its way at a normal exit
  std::thread([&log] {
    for (;;) {
      {
        std::unique_lock lock(log.mu);
        log.linesWaiting.wait(lock, [&log] { return !log.pending.empty(); });
      }
      std::this_thread::sleep_for(kGather);
      writePending(log);
    }
  }).detach();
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
  line += text.size() > kMaxLineBytes ? escapeText(Capped(text, kMaxLineBytes)) : escapeText(text);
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
  bool wake = false, backlog = false;
  {
    std::lock_guard lock(log.mu);
    if (!log.captures.empty()) {
      for (LogCapture* c : log.captures) CaptureAccess::Lines(*c).push_back(line);
      return;
    }
    if (!log.writerStarted) startWriter(log);
    wake = log.pending.empty();
    log.pending += line;
    backlog = log.pending.size() >= kBacklogLimit;
  }
  if (backlog) {
    writePending(log);
  } else if (wake) {
    log.linesWaiting.notify_one();
  }
}

void Flush() {
  writePending(theLog());
}

void Fatal(std::string_view text) {
  Line(text);
  Flush();
  std::fflush(nullptr);
  // Not std::exit: static destructors would run while other threads still use what they destroy.
  std::_Exit(1);
}

namespace {

Error useFile(const std::filesystem::path& path, std::optional<Rotation> rotation) {
  std::FILE* f = openAppend(path);
  if (!f) return errText("günlük dosyası açılamadı: " + path.string());
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  ProcessLog& log = theLog();
  writePending(log);  // what was logged before goes where it was meant to go
  std::lock_guard sink(log.sinkMu);
  if (log.file) std::fclose(log.file);
  log.file = f;
  log.path = path;
  log.rotation = rotation;
  log.size = ec ? 0 : size;
  log.rotateAt = rotation ? rotation->maxBytes : 0;
  return {};
}

}  // namespace

std::string Capped(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t cut = max;
  // The first byte left out must not continue a sequence begun before it.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return fmt::format("{}…[+{} bayt]", text.substr(0, cut), text.size() - cut);
}

Error UseFile(const std::filesystem::path& path) {
  return useFile(path, std::nullopt);
}

Error UseRotatingFile(const std::filesystem::path& path, Rotation rotation) {
  return useFile(path, rotation);
}

void UseStderr() {
  ProcessLog& log = theLog();
  writePending(log);
  std::lock_guard sink(log.sinkMu);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
  log.rotation.reset();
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
