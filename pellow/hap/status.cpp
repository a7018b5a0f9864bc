#include "pellow/hap/status.h"

#include <fmt/format.h>

namespace pellow::hap {

std::string Status::Error() const { return fmt::format("hap: status {}", Code); }

Status::operator platform::Error() const { return platform::Error::WithValue(Error(), *this); }

Status toStatus(const platform::Error& err) {
  if (const Status* s = platform::As<Status>(err)) return *s;
  return Status{kUnableToCommunicate};
}

}  // namespace pellow::hap
