#pragma once
// "bridge pin": the HomeKit bridge's setup code, payload and QR code, how the
// child bridges stand, then what each built-in maker adds on servers of its
// own.
//
// Thread-safety: run on the main task before anything else starts; it opens
// the bridges' state files.
// Errors: the main bridge's, or "write: " and the system's reason.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"
#include "platform/error.h"

namespace brivanta::driver {

// The codes for the bridge folder bridgeDir: the main bridge's, a paragraph
// on the child bridges (known: the driver names a child bridge may name),
// then each maker's Commands.PinMore. runLine is the command line that runs
// the bridge, for the closing hint of an unpaired bridge.
[[nodiscard]] platform::Result<void> bridgePin(std::FILE* out, const std::string& bridgeDir,
                                               const std::vector<std::string>& known,
                                               const std::vector<builtinMaker>& builtins, const std::string& runLine);

}  // namespace brivanta::driver
