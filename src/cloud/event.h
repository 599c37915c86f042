// A block as the management console receives it: no sequence number, but the finding types and
// the risk score beside the host and the reasons. The engine's event hub makes them; the console
// client sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::cloud {

struct Event {
  std::int64_t TS = 0;               // seconds since 1970-01-01 00:00 UTC
  std::string Host;                  // without port
  std::vector<std::string> Types;    // distinct finding types, first appearance first
  std::vector<std::string> Reasons;  // distinct finding descriptions, first appearance first
  double Risk = 0;                   // the analysis risk score

  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace corvane::cloud
