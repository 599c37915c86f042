// The service's log file: each run appends its banner and lines to "logs/corvane.log" in the data
// folder, which is rotated at a few MB; a log folder that cannot be made leaves the log on standard
// error.
#include "winsvc/service_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "platform/test_paths.h"

namespace corvane::winsvc {
namespace {

// Folder rights are not the point here: every tool run succeeds without running.
class QuietRunner final : public platform::ProcessRunner {
 public:
  Result<platform::ProcessResult> Run(const platform::Command&) override {
    return platform::ProcessResult{};
  }
};

std::vector<std::string> fileLines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sends the log back to standard error whatever the test did with it.
struct RestoreStderr {
  ~RestoreStderr() { log::UseStderr(); }
};

TEST(ServiceLog, EachRunAppendsItsBannerToTheSameFile) {
  platform::testing::TempDir dir;
  QuietRunner runner;
  RestoreStderr restore;
  const auto data = dir.path() / "Corvane";
  setupServiceLogging(data, runner);
  log::Line("[engine] Durduruldu");
  setupServiceLogging(data, runner);
  log::Line("[engine] ikinci");
  log::UseStderr();

  const auto lines = fileLines(data / "logs" / "corvane.log");
  ASSERT_EQ(lines.size(), 4u);
  // "2006/01/02 15:04:05 " before each text.
  auto stamped = [](std::string_view line) {
    constexpr std::string_view form = "dddd/dd/dd dd:dd:dd ";
    if (line.size() < form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if (form[i] == 'd' ? !digit : line[i] != form[i]) return false;
    }
    return true;
  };
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    ASSERT_TRUE(stamped(line)) << line;
    texts.push_back(line.substr(20));
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "========== Corvane servis baslatiliyor (v2.2) ==========", "[engine] Durduruldu",
                "========== Corvane servis baslatiliyor (v2.2) ==========", "[engine] ikinci"}));
}

// However much is logged, the service's log stays a few files of a few MB: the current one and
// three older ones.
TEST(ServiceLog, TheLogIsRotatedIntoAFewFilesOfAFewMegabytes) {
  platform::testing::TempDir dir;
  QuietRunner runner;
  RestoreStderr restore;
  const auto data = dir.path() / "Corvane";
  setupServiceLogging(data, runner);
  const std::string filler(1000, 'y');
  for (int i = 0; i < 25000; ++i) log::Printf("[debug-ext] {} {}", i, filler);  // 25 MB
  log::Flush();
  log::UseStderr();
  const auto logs = data / "logs";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    names.push_back(entry.path().filename().string());
    // A file ends with the line that took it to its size.
    EXPECT_LE(entry.file_size(), (std::uintmax_t{5} << 20) + 1100) << entry.path();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"corvane.log", "corvane.log.1", "corvane.log.2",
                                             "corvane.log.3"}));
  const auto newest = fileLines(logs / "corvane.log");
  ASSERT_FALSE(newest.empty());
  EXPECT_NE(newest.back().find("[debug-ext] 24999 "), std::string::npos);
}

TEST(ServiceLog, ALogFolderThatCannotBeMadeLeavesTheLogOnStandardError) {
  platform::testing::TempDir dir;
  QuietRunner runner;
  RestoreStderr restore;
  const auto data = dir.path() / "Corvane";
  std::filesystem::create_directories(data);
  std::ofstream(data / "logs") << "a file where the folder belongs";

  ::testing::internal::CaptureStderr();
  setupServiceLogging(data, runner);
  log::Line("[winsvc] hala standart hatada");
  log::Flush();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[winsvc] hala standart hatada\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Corvane servis baslatiliyor"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "logs"));
}

}  // namespace
}  // namespace corvane::winsvc
