#pragma once
// LocalZone sets the process's local time zone (TZ) for one test and puts
// back the one before when it goes, so a test of a time written in UTC fails
// wherever the machine is, not only on a machine set to a zone east or west
// of Greenwich.
//
//   platform::testing::LocalZone berlin("Europe/Berlin");
//
// Thread-safety: TZ is process-wide: make one while no other task reads the
// local time.
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace platform::testing {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* before = ::getenv("TZ"); before != nullptr) before_ = before;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (before_) {
      ::setenv("TZ", before_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> before_;
};

}  // namespace platform::testing
