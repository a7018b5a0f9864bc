#include "platform/rounding.h"

namespace platform {

std::chrono::seconds RoundSecond(std::chrono::nanoseconds d) {
  using std::chrono::seconds;
  const auto whole = std::chrono::duration_cast<seconds>(d);  // toward zero
  const std::chrono::nanoseconds rest = d - whole;
  // Compared on the remainder, so no value near the ends of the range overflows.
  if (rest >= std::chrono::milliseconds(500)) return whole + seconds(1);
  if (rest <= -std::chrono::milliseconds(500)) return whole - seconds(1);
  return whole;
}

}  // namespace platform
