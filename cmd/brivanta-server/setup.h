#pragma once
// setup.json: the node's setup passcode, discriminator and unique ID, created
// exactly once, even when two processes start in the same directory at the
// same moment, and never rewritten.
//
// Errors: "<path>: <decoder message>" for a file that doesn't decode,
// "<path>: not a valid setup; delete it (and pair again) to make a new one",
// and the system's errors of reading and creating the file.
#include <chrono>
#include <string>

#include "internal/setupcode/setup.h"
#include "platform/error.h"

namespace brivanta {

// Reads the setup at path, or creates it with a new random passcode and
// discriminator and the given unique ID (random when empty).
[[nodiscard]] platform::Result<setupcode::Setup> loadSetup(const std::string& path, const std::string& uniqueID);

}  // namespace brivanta
