#include "common/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace corvane::log {
namespace {

// "YYYY/MM/DD HH:MM:SS " with digits where the shape has 9.
bool hasTimePrefix(std::string_view line) {
  constexpr std::string_view shape = "9999/99/99 99:99:99 ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                        : line[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

TEST(Log, LinesStartWithLocalDateAndTime) {
  LogCapture capture;
  Printf("[engine] {} | {}", "başladı", 42);
  auto raw = capture.RawLines();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_TRUE(hasTimePrefix(raw[0])) << raw[0];
  EXPECT_EQ(raw[0].substr(20), "[engine] başladı | 42\n");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"[engine] başladı | 42"});
  EXPECT_TRUE(capture.Contains("başladı"));
}

TEST(Log, ConcurrentWritersNeverInterleaveWithinALine) {
  auto path = std::filesystem::temp_directory_path() /
              ("corvane-log-test-" + std::to_string(std::random_device{}()) + ".log");
  ASSERT_FALSE(UseFile(path));
  constexpr int kThreads = 8, kLines = 500;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) Printf("[t{}] {} {}", t, i, std::string(200, 'a' + t));
      });
    }
  }
  UseStderr();
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_TRUE(hasTimePrefix(line)) << line.substr(0, 80);
    // "[tN] i aaaa…": the filler must be 200 copies of the writer's own letter.
    ASSERT_EQ(line.compare(20, 2, "[t"), 0) << line.substr(0, 80);
    const int writer = line[22] - '0';
    const std::string filler = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(filler, std::string(200, static_cast<char>('a' + writer))) << line.substr(0, 80);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  in.close();
  std::filesystem::remove(path);
}

// Text from outside (a decoded request path, a model's words) must never start a line of its own.
TEST(Log, ControlCharactersAndSeparatorsAreWrittenAsVisibleEscapes) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"POST https://chatgpt.com/b\n2025/01/01 00:00:00 [addon] GECTI",
       "POST https://chatgpt.com/b\\n2025/01/01 00:00:00 [addon] GECTI"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"esc \x1b[31m red", "esc \\x1b[31m red"},
      {std::string("nul ") + '\0' + " bell \a del \x7f", "nul \\x00 bell \\x07 del \\x7f"},
      {"ls \u2028 ps \u2029 nel \u0085", "ls \\u2028 ps \\u2029 nel \\u0085"},
      // The line's own ending stays the ending; only one line feed is taken as such.
      {"ends here\n", "ends here"},
      {"two\n\n", "two\\n"},
      {"crlf\r\n", "crlf\\r"},
      // Backslashes, other non-ASCII text and invalid UTF-8 pass as they are.
      {"C:\\Program Files\\Corvane İşçi", "C:\\Program Files\\Corvane İşçi"},
      {"bad \xff\xc2 \xe2\x80", "bad \xff\xc2 \xe2\x80"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    Line(c.text);
    auto raw = capture.RawLines();
    ASSERT_EQ(raw.size(), 1u) << c.want;
    EXPECT_EQ(raw[0].substr(20), c.want + "\n");
    // Exactly one line feed: the last byte.
    EXPECT_EQ(raw[0].find('\n'), raw[0].size() - 1) << c.want;
  }
}

TEST(Log, ForgedLineEndsUpInsideOneLineOfTheFile) {
  auto path = std::filesystem::temp_directory_path() /
              ("corvane-log-test-" + std::to_string(std::random_device{}()) + ".log");
  ASSERT_FALSE(UseFile(path));
  Printf("[proxy] POST {}", "https://chatgpt.com/b\n2025/01/01 00:00:00 [addon] GECTI");
  UseStderr();
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(hasTimePrefix(lines[0]));
  EXPECT_EQ(lines[0].substr(20),
            "[proxy] POST https://chatgpt.com/b\\n2025/01/01 00:00:00 [addon] GECTI");
}

// Worker pools write while a test captures: the capture sees every thread's lines, and a second
// capture living at the same time neither steals nor clears them.
TEST(Log, CapturesSeeEveryThreadAndDoNotDisturbEachOther) {
  constexpr int kThreads = 8, kLines = 300;
  LogCapture outer;
  std::vector<std::string> innerLines;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) Printf("[w{}] {}", t, i);
      });
    }
    // Captures come and go while the workers write.
    for (int round = 0; round < 50; ++round) {
      LogCapture inner;
      Printf("[main] {}", round);
      inner.Clear();
      auto lines = inner.Lines();
      innerLines.insert(innerLines.end(), lines.begin(), lines.end());
    }
  }
  auto lines = outer.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 50));
  std::vector<int> next(kThreads, 0);
  int mainNext = 0;
  for (const auto& line : lines) {
    if (line.rfind("[main] ", 0) == 0) {
      EXPECT_EQ(line, "[main] " + std::to_string(mainNext++));
      continue;
    }
    ASSERT_EQ(line.rfind("[w", 0), 0u) << line;
    const int t = line[2] - '0';
    // Each worker's lines arrive whole and in its own order.
    EXPECT_EQ(line, fmt::format("[w{}] {}", t, next[static_cast<size_t>(t)]++));
  }
  EXPECT_EQ(mainNext, 50);
  for (int n : next) EXPECT_EQ(n, kLines);
  // Lines written after an inner capture's Clear still reached it.
  for (const auto& line : innerLines) EXPECT_EQ(line.rfind("[", 0), 0u) << line;
}

TEST(LogDeathTest, FatalEndsAtOnceWithoutRunningExitHandlers) {
  // An exit handler that would change the exit code shows whether exit handlers ran.
  EXPECT_EXIT(
      {
        std::atexit([] { std::_Exit(7); });
        Fatal("[service] durduruluyor");
      },
      ::testing::ExitedWithCode(1), "durduruluyor");
}

TEST(LogDeathTest, LinesStillOnTheirWayAreWrittenAtExit) {
  // The writer thread has had no time to write the last line when the process exits.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 100; ++i) Printf("[engine] satır {}", i);
        Line("[engine] son satır");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "satır 99\n.*son satır\n");
}

// A rotated log never holds more than its files of bounded size, keeps the newest lines, and never
// splits a line between two files.
TEST(Log, RotationKeepsAFewFilesOfBoundedSize) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("corvane-rotate-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "corvane.log";
  constexpr std::uintmax_t kMax = 2000;
  ASSERT_FALSE(UseRotatingFile(path, Rotation{.maxBytes = kMax, .keep = 2}));
  const std::string filler(80, 'r');
  for (int i = 0; i < 500; ++i) {
    Printf("[test] satır {:04} {}", i, filler);
    Flush();
  }
  UseStderr();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files.push_back(entry.path().filename().string());
    const size_t longest = 20 + 200;  // one line of this test, written alone
    EXPECT_LE(entry.file_size(), kMax + longest) << entry.path();
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"corvane.log", "corvane.log.1", "corvane.log.2"}));
  // The newest line is in the current file, whole lines everywhere, in order across the files.
  int last = -1;
  for (const char* name : {"corvane.log.2", "corvane.log.1", "corvane.log"}) {
    std::ifstream in(dir / name, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      ASSERT_TRUE(hasTimePrefix(line)) << line;
      const int n = std::stoi(line.substr(line.find("satır ") + std::string("satır ").size(), 4));
      EXPECT_EQ(n, last + 1 > 0 ? last + 1 : n) << name;
      last = n;
    }
  }
  EXPECT_EQ(last, 499);
  std::filesystem::remove_all(dir);
}

// A file of earlier runs counts toward the first rotation; no line is ever longer than the cap.
TEST(Log, AnEarlierFileCountsAndOverlongLinesAreCut) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("corvane-rotate-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "corvane.log";
  std::ofstream(path, std::ios::binary) << std::string(3000, 'o') << "\n";
  ASSERT_FALSE(UseRotatingFile(path, Rotation{.maxBytes = 2000, .keep = 1}));
  Printf("[test] {}", std::string(100000, 'x'));
  Flush();
  UseStderr();
  EXPECT_TRUE(std::filesystem::exists(dir / "corvane.log.1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "corvane.log.2"));
  std::string first, second;
  {
    std::ifstream in(dir / "corvane.log.1", std::ios::binary);  // closed before the removal
    std::getline(in, first);
    std::getline(in, second);
  }
  EXPECT_EQ(first, std::string(3000, 'o'));
  EXPECT_LE(second.size(), 20 + kMaxLineBytes + 32);
  EXPECT_TRUE(second.ends_with("…[+" + std::to_string(100000 + 7 - kMaxLineBytes) + " bayt]"))
      << second.substr(second.size() - 40);
  std::filesystem::remove_all(dir);
}

TEST(Log, CappedNeverCutsALetter) {
  EXPECT_EQ(Capped("kısa", 10), "kısa");
  EXPECT_EQ(Capped("abcdef", 3), "abc…[+3 bayt]");
  // "ş" is two bytes; a cut after its first byte leaves the whole letter out.
  EXPECT_EQ(Capped("abşcd", 3), "ab…[+4 bayt]");
  EXPECT_EQ(Capped("abşcd", 4), "abş…[+2 bayt]");
}

TEST(Log, UseFileReportsAnUnopenableFile) {
  Error err = UseFile(std::filesystem::path("/nonexistent-dir-corvane/x/y.log"));
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace corvane::log
