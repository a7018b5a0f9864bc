#pragma once
// Named time zones from the system's zone database (such as
// America/Los_Angeles), without pulling the database's headers into callers.
//
// Thread-safety: Locations are immutable and may be shared by any task.
// Errors: LoadLocation gives "unknown time zone <name>".
#include <chrono>
#include <string>

#include "platform/error.h"

namespace date {
class time_zone;
}

namespace platform {

struct Location {
  std::string name;
  // Null means the system's local zone.
  const date::time_zone* zone = nullptr;
};

// The zone of that name; an empty name or "Local" is the system's zone.
[[nodiscard]] Result<Location> LoadLocation(const std::string& name);

// The zone's offset from UTC at t (its wall clock is t plus this).
[[nodiscard]] std::chrono::seconds OffsetAt(const Location& loc, std::chrono::system_clock::time_point t);

}  // namespace platform
