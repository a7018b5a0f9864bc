#pragma once
// Which paths of the state directory a snapshot may hold, and the name tests
// behind that: a kept path is a JSON file at most two folders deep (or the
// pairing file of a child bridge or camera accessory), whose every component a
// Windows computer could also hold, outside the restore folders and never the
// web account store ui.json.
//
// Thread-safety: the functions keep no state.
#include <string>
#include <string_view>

namespace brivanta::snapshot {

enum class ReservedTest { kOn, kOff };

// Whether rel (relative to the state directory, "/" between folders) is a
// file that a snapshot may hold.
[[nodiscard]] bool kept(std::string_view rel, ReservedTest test = ReservedTest::kOn);

// Whether a path component is a Windows device name (CON, aux.json, COM¹ ...).
[[nodiscard]] bool reserved(std::string_view component);

// The case-folded form of a text, for comparisons without regard to letter
// case; invalid UTF-8 is kept byte for byte.
[[nodiscard]] std::string Fold(std::string_view s);

// Fold(a) == Fold(b).
[[nodiscard]] bool EqualFold(std::string_view a, std::string_view b);

}  // namespace brivanta::snapshot
