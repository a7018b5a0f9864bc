#pragma once
// The random identity a cloud maker presents to its cloud as the device it
// runs on: a version-4 UUID (RFC 4122), "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
// with y one of 8, 9, a and b, its letters in the case the cloud expects.
//
//   auto id = driver::RandomUUID(driver::Letters::kUpper);   // "3F2A…-4…"
//
// Thread-safety: may be called from any task.
// Errors: the secure generator's.
#include <string>

#include "platform/error.h"

namespace brivanta::driver {

enum class Letters { kUpper, kLower };

[[nodiscard]] platform::Result<std::string> RandomUUID(Letters letters);

}  // namespace brivanta::driver
