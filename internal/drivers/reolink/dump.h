#pragma once
// "reolink dump": a saved camera's answers to a fixed set of read-only
// commands of its binary protocol, printed as the camera's own XML, so that
// what a model reports (its recording, motion, light and battery settings
// and more) can be seen without changing anything on it. Apart from signing
// in and out it sends nothing outside the two tables here.
//
//   auto r = runReolinkDump({"-camera", "Porch", "-cmd", "26,151"}, stdout);
//
// Thread-safety: one call per output at a time.
// Errors: "reolink dump -camera NAME", "-cmd: \"x\" isn't a number", "-cmd: N
// isn't one of the read-only commands here" (all before any connection),
// "no Reolink camera \"x\" in accounts.json", the accounts file's, the dial's
// and sign-in's, and the end-of-input or closed-connection error that stopped
// the dump. A single command's failure is only printed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/drivers/reolink/accessory.h"
#include "platform/error.h"

namespace brivanta::drivers::reolink {

// One read-only command: its number, whether it is asked of the device
// itself rather than of camera channel 0, and its label.
struct dumpCmd {
  std::uint32_t cmd = 0;
  bool host = false;
  const char* what = "";
};

// What a dump without -cmd runs, in order.
[[nodiscard]] const std::vector<dumpCmd>& dumpDefaults();
// The further commands -cmd may name.
[[nodiscard]] const std::vector<dumpCmd>& dumpCommands();

[[nodiscard]] platform::Result<void> runReolinkDump(const std::vector<std::string>& args, std::FILE* out);

namespace detail {

// The commands a -cmd value names, in its order, or its refusal.
[[nodiscard]] platform::Result<std::vector<dumpCmd>> dumpList(const std::string& value);

// runReolinkDump over the dialling given for the saved camera (empty:
// NetDialer without a moved-callback).
[[nodiscard]] platform::Result<void> runReolinkDump(const std::vector<std::string>& args, std::FILE* out,
                                                    const std::function<Dialer(const Camera&)>& dialOf);

}  // namespace detail
}  // namespace brivanta::drivers::reolink
