// A folder of stand-in script hosts (copies of desktop_stand_in named like the real programs) and
// what each copy recorded of its last run; shared by the dialog and the alert tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/test_paths.h"

namespace corvane::testsupport {

struct StandInRecord {
  bool ran = false;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // the CVN_* variables
  bool hasFile = false;
  std::string file;  // the bytes of the file named by the last argument
};

class StandIns {
 public:
#ifdef _WIN32
  static constexpr std::string_view kExe = ".exe";
#else
  static constexpr std::string_view kExe = "";
#endif

  StandIns() {
    std::filesystem::create_directories(dir());
  }

  // Installs a stand-in under `name` (on Windows ".exe" is added when missing).
  void install(std::string name) {
    std::filesystem::copy_file(platform::testing::SelfDir().parent_path() / "ui" /
                                   ("desktop_stand_in" + std::string(kExe)),
                               dir() / fileName(name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void answer(std::string_view name, std::string_view bytes) {
    std::ofstream(dir() / (fileName(name) + ".answer"), std::ios::binary) << bytes;
  }
  void exitCode(std::string_view name, int code) {
    std::ofstream(dir() / (fileName(name) + ".exit")) << code;
  }
  StandInRecord record(std::string_view name) const {
    StandInRecord r;
    std::ifstream in(dir() / (fileName(name) + ".record"), std::ios::binary);
    if (!in) return r;
    r.ran = true;
    std::string text(std::istreambuf_iterator<char>(in), {});
    size_t at = 0;
    while (at < text.size()) {
      const char kind = text[at];
      size_t nl = text.find('\n', at);
      size_t len = std::stoul(text.substr(at + 2, nl - at - 2));
      std::string bytes = text.substr(nl + 1, len);
      at = nl + 1 + len + 1;
      if (kind == 'A') r.args.push_back(bytes);
      if (kind == 'E') r.env[bytes.substr(0, bytes.find('='))] = bytes.substr(bytes.find('=') + 1);
      if (kind == 'F') {
        r.hasFile = true;
        r.file = bytes;
      }
    }
    return r;
  }
  // For a program started without waiting: polls until its record is there (or 20 s passed).
  StandInRecord waitForRecord(std::string_view name) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir() / (fileName(name) + ".record")) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return record(name);
  }
  // A runner that looks programs up only in this folder.
  std::unique_ptr<platform::ProcessRunner> runner() const {
    return platform::MakeProcessRunner({.ToolDirs = {dir()}});
  }
  std::filesystem::path dir() const {
    return root_.path() / "tools";
  }
  // A temporary folder of the test's own, so that leftovers are seen.
  std::filesystem::path temp() const {
    auto t = root_.path() / "temp";
    std::filesystem::create_directories(t);
    return t;
  }

 private:
  static std::string fileName(std::string_view name) {
    std::string n(name);
    if (!kExe.empty() && !n.ends_with(kExe)) n += kExe;
    return n;
  }
  platform::testing::TempDir root_;
};

// The names in `dir` that start with `prefix`.
inline std::vector<std::string> FilesStartingWith(const std::filesystem::path& dir,
                                                  std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = platform::testing::U8(e.path().filename());
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

}  // namespace corvane::testsupport
