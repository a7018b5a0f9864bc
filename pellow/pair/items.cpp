/*
 * Builds pairing error answers byte by byte and derives their state number.
 */
#include "pellow/pair/items.h"

#include <algorithm>

namespace pellow::pair {

std::vector<std::uint8_t> Reply(std::uint8_t state, std::uint8_t code) {
  return {kItemState, 1, state, kItemError, 1, code};
}

// Inputs -1, 0 and 1 all give 2; 255 wraps to 0.
std::uint8_t UnexpectedState(int s) { return static_cast<std::uint8_t>((std::max(s, 1) + 1) % 256); }

}  // namespace pellow::pair
