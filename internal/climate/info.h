#pragma once
// The firmware text the climate and air makers show in Home's accessory
// information: three numbers, as HomeKit wants them.
//
// Thread-safety: keeps no state.
#include <string>
#include <string_view>

namespace brivanta::climate {

// The text read as "%d.%d.%d" (each number with an optional sign, anything
// after the third ignored): three numbers give "a.b.c", exactly two "a.b.0",
// fewer "1.0.0".
[[nodiscard]] std::string firmware(std::string_view text);

}  // namespace brivanta::climate
