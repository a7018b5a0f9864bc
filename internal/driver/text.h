#pragma once
// Text a device sends as raw bytes (a label, a name it stores for the user):
// what of it the program can show. A byte that starts no well-formed UTF-8
// character is dropped, so a stray or cut-off byte never reaches a page,
// accounts.json or a Home name; the well-formed characters around it stay.
//
//   const std::string shown = platform::TrimSpace(driver::wellFormedUTF8(raw));
//
// Thread-safety: the function keeps no state.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/strings.h"

namespace brivanta::driver {

// raw without the bytes that start no well-formed UTF-8 character.
[[nodiscard]] inline std::string wellFormedUTF8(std::string_view raw) {
  std::string kept;
  for (std::size_t i = 0; i < raw.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = platform::DecodeUTF8(raw, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    kept.append(raw, i, n);
    i += n;
  }
  return kept;
}

}  // namespace brivanta::driver
