#pragma once
// Program A of an ESP-TM2 as the watering runner wants it, and the backup of
// the schedule pages as read before the first change.
//
// Thread-safety: plain values and functions.
// Errors: SaveBackup "rainbird: no backup path" or the file's.
#include <cstdint>
#include <map>
#include <string>

#include "internal/drivers/rainbird/sip.h"
#include "internal/irrigation/program.h"
#include "platform/error.h"

namespace brivanta::drivers::rainbird {

using Program = irrigation::Program;

// The pages read and backed up, in this order.
inline constexpr std::uint8_t kSchedulePages[] = {0x10, 0x11, 0x12, 0x60, 0x61, 0x62, 0x80, 0x81};

using Pages = std::map<std::uint8_t, Bytes>;

// Writes the pages as one JSON line at path, owner-only, unless a backup is
// already there (the first one is kept). A failed write leaves no file.
[[nodiscard]] platform::Result<void> SaveBackup(const std::string& path, const Pages& pages);

}  // namespace brivanta::drivers::rainbird
