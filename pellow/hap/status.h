#pragma once
// Status is a HAP status code carried as an error value. A write or read
// handler chooses what the controller sees by failing with a Status, directly
// or wrapped in another error; the server finds it again with toStatus, and
// any other error counts as kUnableToCommunicate.
//
//   return platform::Fail(hap::Status{hap::kBusy});
//
// Thread-safety: a plain value.
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace pellow::hap {

inline constexpr std::int64_t kSuccess = 0;
inline constexpr std::int64_t kInsufficientPrivileges = -70401;
inline constexpr std::int64_t kUnableToCommunicate = -70402;
inline constexpr std::int64_t kBusy = -70403;
inline constexpr std::int64_t kReadOnly = -70404;
inline constexpr std::int64_t kWriteOnly = -70405;
inline constexpr std::int64_t kNotifyUnsupported = -70406;
inline constexpr std::int64_t kOutOfResources = -70407;
inline constexpr std::int64_t kNotFound = -70409;
inline constexpr std::int64_t kInvalidValue = -70410;

struct Status {
  std::int64_t Code = kSuccess;

  // "hap: status " and the code in decimal.
  [[nodiscard]] std::string Error() const;
  // The error value that carries this status.
  operator platform::Error() const;
  friend bool operator==(Status, Status) = default;
};

// The Status inside err or anywhere in its chain, else kUnableToCommunicate.
[[nodiscard]] Status toStatus(const platform::Error& err);

}  // namespace pellow::hap
