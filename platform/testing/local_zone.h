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
#include <time.h>

#include "platform/testing/scoped_env.h"

namespace platform::testing {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    env_.Set("TZ", tz);
    ::tzset();
  }
  ~LocalZone() {
    env_.Restore();
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  ScopedEnv env_;
};

}  // namespace platform::testing
