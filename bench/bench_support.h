// Small pieces the benchmark programs share: the files they hand each other (written whole,
// read whole, "key=value" lines), a percentile of a sample, and opening a CONNECT tunnel through
// a proxy before TLS starts inside it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace corvane::bench {

// Renamed into place so that a script polling for the file never reads half of it.
inline bool WriteFileWhole(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

inline std::string ReadFileWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The value of the first "key=value" line of text, or empty.
inline std::string EnvValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// The p-quantile (0..1) of the sample by rank; 0 for an empty sample.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Sends "CONNECT target" and reads the proxy's answer byte by byte up to the blank line, so that no
// TLS byte is swallowed with it. True when the proxy answered 200.
template <class Stream>
boost::asio::awaitable<bool> ConnectThrough(Stream& stream, const std::string& target) {
  constexpr auto await = boost::asio::as_tuple(boost::asio::use_awaitable);
  const std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  if (auto [wec, wn] = co_await boost::asio::async_write(stream, boost::asio::buffer(req), await);
      wec) {
    co_return false;
  }
  std::string answer;
  char c;
  while (answer.size() < 8192 &&
         (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0)) {
    auto [rec, n] = co_await stream.async_read_some(boost::asio::buffer(&c, 1), await);
    if (rec || n == 0) co_return false;
    answer.push_back(c);
  }
  co_return answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.0 200", 0) == 0;
}

}  // namespace corvane::bench
