#pragma once
// Program A of an ESP-TM2 as the watering runner wants it, and the backup of
// the schedule pages as read before the first change.
//
// Thread-safety: plain values and functions.
// Errors: valid gives "rainbird: program {Days:.. Minutes:.. Start:..
// Evening:..} is out of bounds" or "rainbird: the evening start must be 19:00
// to 21:00, or none"; SaveBackup "rainbird: no backup path" or the file's.
#include <cstdint>
#include <map>
#include <string>

#include "internal/drivers/rainbird/sip.h"
#include "platform/error.h"

namespace brivanta::drivers::rainbird {

struct Program {
  std::uint8_t Days = 0;  // bit mask in the controller's numbering: bits 1 to 6 only
  int Minutes = 0;        // zones 1 and 2 each, 1 to 90
  int Start = 0;          // minutes after midnight, 0 to 540
  int Evening = 0;        // 1140 to 1260, or 0 for none
  bool operator==(const Program&) const = default;
  [[nodiscard]] platform::Result<void> valid() const;
};

// The pages read and backed up, in this order.
inline constexpr std::uint8_t kSchedulePages[] = {0x10, 0x11, 0x12, 0x60, 0x61, 0x62, 0x80, 0x81};

using Pages = std::map<std::uint8_t, Bytes>;

// Writes the pages as one JSON line at path, owner-only, unless a backup is
// already there (the first one is kept). A failed write leaves no file.
[[nodiscard]] platform::Result<void> SaveBackup(const std::string& path, const Pages& pages);

}  // namespace brivanta::drivers::rainbird
