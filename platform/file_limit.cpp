#include "platform/file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace platform {

namespace {

std::uint64_t limitValue(rlim_t v) {
  return v == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
}

}  // namespace

Result<std::uint64_t> RaiseFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return Fail(Errorf("open files limit: {}", std::strerror(errno)));
  if (lim.rlim_cur == lim.rlim_max) return limitValue(lim.rlim_cur);
  const rlim_t was = lim.rlim_cur;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    return Fail(Errorf("open files limit: raising {} to {}: {}", limitValue(was), limitValue(lim.rlim_max),
                       std::strerror(errno)));
  }
  return limitValue(lim.rlim_cur);
}

std::uint64_t FileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  return limitValue(lim.rlim_cur);
}

}  // namespace platform
