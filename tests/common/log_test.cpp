#include "common/log.h"

#include <gtest/gtest.h>

#include <cctype>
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

TEST(Log, UseFileReportsAnUnopenableFile) {
  Error err = UseFile(std::filesystem::path("/nonexistent-dir-corvane/x/y.log"));
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace corvane::log
