#pragma once
// ScopedEnv sets or clears environment variables for one test and puts back
// what was there when it goes.
//
//   platform::testing::ScopedEnv env;
//   env.Set("BRIVANTA_X_URL", fake->URL());
//   env.Unset("BRIVANTA_X_KEY");
//
// Thread-safety: the environment is the process's; use it from the test's
// own task while nothing else reads the variables it changes.
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { Restore(); }

  // Puts back what each variable held before its first change, now.
  void Restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    saved_.clear();
  }

  void Set(const std::string& name, const std::string& value) {
    keep(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    keep(name);
    ::unsetenv(name.c_str());
  }

 private:
  void keep(const std::string& name) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace platform::testing
