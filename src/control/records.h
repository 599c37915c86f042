// The records the control API carries between the service and its clients. The engine fills them
// (status, block events); the server writes them as JSON and the client reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/state.h"

namespace corvane::control {

// The product version every status reply carries.
inline constexpr std::string_view kVersion = "2.2";

struct StatusResponse {
  bool running = false;
  bool protection = false;
  store::Settings settings;
  std::string version;

  friend bool operator==(const StatusResponse&, const StatusResponse&) = default;
};

// A stored block as the control API reports it.
struct BlockEvent {
  std::int64_t Seq = 0;
  std::int64_t TS = 0;               // seconds since 1970-01-01 00:00 UTC
  std::string Host;                  // without port
  std::vector<std::string> Reasons;  // distinct finding descriptions, first appearance first
  bool Popup = false;                // whether the tray shows a popup for it

  friend bool operator==(const BlockEvent&, const BlockEvent&) = default;
};

// Who asks for block events. A block is shown to the user whose program sent the blocked request
// (its reasons tell what that user typed) and to the administrator's session; a caller whose user
// cannot be found sees none, as nothing ties it to any block.
struct EventsViewer {
  bool everyone = false;  // the administrator's session
  std::string user;       // platform/caller_identity.h's key; "" when unknown
};

// The reply to an events query: the last number handed out and the events after the asked one.
struct EventsResponse {
  std::int64_t Seq = 0;
  std::vector<BlockEvent> Events;  // oldest first; written as null when empty

  friend bool operator==(const EventsResponse&, const EventsResponse&) = default;
};

}  // namespace corvane::control
