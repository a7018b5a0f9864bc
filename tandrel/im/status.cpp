#include "tandrel/im/status.h"

#include <array>

#include <fmt/format.h>

namespace tandrel::im {
namespace {

struct Name {
  Status code;
  const char* name;
};

constexpr Name kNames[] = {
    {Status::kSuccess, "SUCCESS"},
    {Status::kFailure, "FAILURE"},
    {Status::kInvalidSubscription, "INVALID_SUBSCRIPTION"},
    {Status::kUnsupportedAccess, "UNSUPPORTED_ACCESS"},
    {Status::kUnsupportedEndpoint, "UNSUPPORTED_ENDPOINT"},
    {Status::kInvalidAction, "INVALID_ACTION"},
    {Status::kUnsupportedCommand, "UNSUPPORTED_COMMAND"},
    {Status::kInvalidCommand, "INVALID_COMMAND"},
    {Status::kUnsupportedAttribute, "UNSUPPORTED_ATTRIBUTE"},
    {Status::kConstraintError, "CONSTRAINT_ERROR"},
    {Status::kUnsupportedWrite, "UNSUPPORTED_WRITE"},
    {Status::kResourceExhausted, "RESOURCE_EXHAUSTED"},
    {Status::kNotFound, "NOT_FOUND"},
    {Status::kUnreportableAttribute, "UNREPORTABLE_ATTRIBUTE"},
    {Status::kInvalidDataType, "INVALID_DATA_TYPE"},
    {Status::kUnsupportedRead, "UNSUPPORTED_READ"},
    {Status::kDataVersionMismatch, "DATA_VERSION_MISMATCH"},
    {Status::kTimeout, "TIMEOUT"},
    {Status::kBusy, "BUSY"},
    {Status::kAccessRestricted, "ACCESS_RESTRICTED"},
    {Status::kUnsupportedCluster, "UNSUPPORTED_CLUSTER"},
    {Status::kNoUpstreamSubscription, "NO_UPSTREAM_SUBSCRIPTION"},
    {Status::kNeedsTimedInteraction, "NEEDS_TIMED_INTERACTION"},
    {Status::kUnsupportedEvent, "UNSUPPORTED_EVENT"},
    {Status::kPathsExhausted, "PATHS_EXHAUSTED"},
    {Status::kTimedRequestMismatch, "TIMED_REQUEST_MISMATCH"},
    {Status::kFailsafeRequired, "FAILSAFE_REQUIRED"},
    {Status::kInvalidInState, "INVALID_IN_STATE"},
    {Status::kNoCommandResponse, "NO_COMMAND_RESPONSE"},
    {Status::kDynamicConstraintError, "DYNAMIC_CONSTRAINT_ERROR"},
    {Status::kAlreadyExists, "ALREADY_EXISTS"},
    {Status::kInvalidTransportType, "INVALID_TRANSPORT_TYPE"},
};

// Indexed by code; filled once, read only afterwards.
const std::array<const char*, 256>& names() {
  static const std::array<const char*, 256> table = [] {
    std::array<const char*, 256> t{};
    for (const Name& n : kNames) t[static_cast<std::uint8_t>(n.code)] = n.name;
    return t;
  }();
  return table;
}

}  // namespace

std::string String(Status s) {
  const char* name = names()[static_cast<std::uint8_t>(s)];
  if (name != nullptr) return name;
  return fmt::format("status {:#04x}", static_cast<unsigned>(s));
}

platform::Error Err(Status s) { return platform::Error::WithValue("im: " + String(s), s); }

}  // namespace tandrel::im
