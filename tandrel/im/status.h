#pragma once
// Status is the 8-bit interaction-model status code. It is also the error
// that clusters, the device and the server return: Err(s) makes one, and
// StatusOf (tandrel/dm) or platform::As<Status> finds the code again.
//
// Thread-safety: plain values; the name table is immutable.
// Errors: Err(s) reads "im: NAME" ("im: status 0x02" for an unnamed code).
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace tandrel::im {

enum class Status : std::uint8_t {
  kSuccess = 0x00,
  kFailure = 0x01,
  kInvalidSubscription = 0x7d,
  kUnsupportedAccess = 0x7e,
  kUnsupportedEndpoint = 0x7f,
  kInvalidAction = 0x80,
  kUnsupportedCommand = 0x81,
  kInvalidCommand = 0x85,
  kUnsupportedAttribute = 0x86,
  kConstraintError = 0x87,
  kUnsupportedWrite = 0x88,
  kResourceExhausted = 0x89,
  kNotFound = 0x8b,
  kUnreportableAttribute = 0x8c,
  kInvalidDataType = 0x8d,
  kUnsupportedRead = 0x8f,
  kDataVersionMismatch = 0x92,
  kTimeout = 0x94,
  kBusy = 0x9c,
  kAccessRestricted = 0x9d,
  kUnsupportedCluster = 0xc3,
  kNoUpstreamSubscription = 0xc5,
  kNeedsTimedInteraction = 0xc6,
  kUnsupportedEvent = 0xc7,
  kPathsExhausted = 0xc8,
  kTimedRequestMismatch = 0xc9,
  kFailsafeRequired = 0xca,
  kInvalidInState = 0xcb,
  kNoCommandResponse = 0xcc,
  kDynamicConstraintError = 0xcf,
  kAlreadyExists = 0xd0,
  kInvalidTransportType = 0xd1,
};

// The code's upper-case name ("CONSTRAINT_ERROR"); "status 0x%02x" for a
// code without one.
[[nodiscard]] std::string String(Status s);

// The status as an error: text "im: " + String(s), value s for As<Status>.
[[nodiscard]] platform::Error Err(Status s);

}  // namespace tandrel::im
