#pragma once
// The process's limit on open descriptors. A server that holds a socket per
// client, files for its saves and the sockets of its other servers can use
// far more than the soft limit most systems start a process with (1,024),
// while the hard limit above it is the process's to take.
//
// Thread-safety: the functions keep no state of their own; raising the limit
// is for the program's start, before its servers run.
// Errors: the system's error text ("open files limit: <reason>").
#include <cstdint>

#include "platform/error.h"

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, and gives the
// soft limit now in force.
[[nodiscard]] Result<std::uint64_t> RaiseFileLimit();

// The soft limit on open descriptors now in force; none means unlimited
// (reported as the largest value).
[[nodiscard]] std::uint64_t FileLimit();

}  // namespace platform
