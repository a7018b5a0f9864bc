#pragma once
// The setup codes as `bridge pin` prints them: the main HomeKit bridge's code
// and QR code, a paragraph on the child bridges and the saved Ring cameras'
// own servers, or one camera's code and QR code.
//
// Thread-safety: plain functions; they open the bridges' state files.
// Errors: the bridge's or the accounts file's error; cameraPin gives "no
// cameras saved; run brivanta-server ring devices" or "no camera %q; the
// cameras are %s"; writing gives "write: " and the system's reason.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error.h"

namespace brivanta::drivers::ring {

// The HomeKit bridge's setup code and QR code for the state in dir; known
// are the driver names a child bridge may name.
[[nodiscard]] platform::Result<void> bridgePin(std::FILE* out, const std::string& dir,
                                               const std::vector<std::string>& known);
// One saved camera's, by its ID or its name.
[[nodiscard]] platform::Result<void> cameraPin(std::FILE* out, const std::string& dir, const std::string& camera);

}  // namespace brivanta::drivers::ring
