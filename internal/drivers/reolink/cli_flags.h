#pragma once
// What the reolink tools share on their way in and out: writing to the
// command's output, reading a flag set whose -h ends the tool without error,
// and the duration options the flag set has no kind for.
//
// Thread-safety: none; one tool's task.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {
class FlagSet;
}

namespace brivanta::drivers::reolink {

// Writes s and flushes it: "write: ..." when the output refuses.
[[nodiscard]] platform::Result<void> writeOut(std::FILE* out, std::string_view s);

// Parses args: true after -h (the usage is written), the parse error else.
[[nodiscard]] platform::Result<bool> parseFlags(platform::FlagSet& fs, const std::vector<std::string>& args);

// The duration an option's text gives ("20s", "1m30s"); a text that does not
// read is refused as the flag set refuses a bad value, with the usage written.
[[nodiscard]] platform::Result<std::chrono::nanoseconds> durationFlag(platform::FlagSet& fs, std::string_view name,
                                                                      const std::string& text, std::FILE* out);

}  // namespace brivanta::drivers::reolink
