#pragma once
// Pan/tilt helpers that need no camera: names and numbers of saved views.
// The camera operations themselves are methods of Conn (Turn, Stop, Views,
// SaveView, GoToView).
//
// Thread-safety: pure functions.
// Errors: parseViews gives "reolink: saved views: %w" for broken XML and
// "reolink: saved views: no PtzPreset" when the element is missing.
#include <string>
#include <string_view>
#include <vector>

#include "internal/reolink/types.h"
#include "platform/error.h"

namespace brivanta::reolink {

// A name made fit for the camera: no control characters, < > " & ' or
// U+FFFD (bytes that are not valid UTF-8 count as U+FFFD), single spaces,
// at most 31 bytes, trimmed.
[[nodiscard]] std::string ViewName(std::string_view text);
// The lowest number from 1 to 64 no view uses; 0 when all are used.
[[nodiscard]] int FreeView(const std::vector<View>& views);

namespace detail {
[[nodiscard]] platform::Result<std::vector<View>> parseViews(std::string_view doc);
// Nothing for 200, else "reolink: the camera refused <what> (status %d)".
[[nodiscard]] platform::Result<void> ptzStatus(std::string_view what, std::uint16_t status);
}  // namespace detail

}  // namespace brivanta::reolink
