#pragma once
// Program A of a Rain Bird ESP-TM2 as the watering policy decides it and the
// controller's schedule work writes it.
//
// Thread-safety: a plain value.
// Errors: valid gives "rainbird: program {Days:.. Minutes:.. Start:..
// Evening:..} is out of bounds" or "rainbird: the evening start must be 19:00
// to 21:00, or none".
#include <cstdint>

#include "platform/error.h"

namespace brivanta::irrigation {

struct Program {
  std::uint8_t Days = 0;  // bit mask in the controller's numbering: bits 1 to 6 only
  int Minutes = 0;        // zones 1 and 2 each, 1 to 90
  int Start = 0;          // minutes after midnight, 0 to 540
  int Evening = 0;        // 1140 to 1260, or 0 for none
  bool operator==(const Program&) const = default;
  [[nodiscard]] platform::Result<void> valid() const;
};

}  // namespace brivanta::irrigation
