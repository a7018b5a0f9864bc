#pragma once
// Saved is one subscription kept across a restart: who subscribed, to what,
// and with which intervals. The program keeps the server's list of them in
// state.json under "Subscriptions" (saved_json.h has the JSON form).
//
// Not kept: the request's data-version and event filters, the subscriber's
// CASE authenticated tags (a resumed subscription takes its subject from
// the new session) and the position in the event log.
//
// Thread-safety: plain values.
#include <cstdint>
#include <vector>

#include "tandrel/im/path.h"

namespace tandrel::server {

struct Saved {
  std::uint32_t ID = 0;
  std::uint8_t FabricIndex = 0;
  std::uint64_t NodeID = 0;           // the subscriber's operational node ID
  std::uint16_t MinInterval = 0;      // seconds
  std::uint16_t MaxInterval = 0;      // seconds
  bool FabricFiltered = false;
  std::vector<im::AttributePath> Attributes{};
  std::vector<im::EventPath> Events{};

  friend bool operator==(const Saved&, const Saved&) = default;
};

}  // namespace tandrel::server
