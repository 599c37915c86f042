#include "common/log.h"

#include <gtest/gtest.h>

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

TEST(Log, UseFileReportsAnUnopenableFile) {
  Error err = UseFile(std::filesystem::path("/nonexistent-dir-corvane/x/y.log"));
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace corvane::log
