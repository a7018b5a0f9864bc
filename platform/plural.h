#pragma once
// A count with its noun, the one way the program's logs and pages say how
// many of something there are: "1 device", "0 devices", "2 bridged devices".
//
// Thread-safety: a pure function.
#include <string>
#include <string_view>

namespace platform {

// One takes the singular; every other count (0 and negative ones too) takes
// the plural.
[[nodiscard]] inline std::string Plural(long long n, std::string_view singular, std::string_view plural) {
  std::string s = std::to_string(n);
  s += ' ';
  s += n == 1 ? singular : plural;
  return s;
}

}  // namespace platform
