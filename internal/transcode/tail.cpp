/*
 * Holds the end of a child's error output in a bounded string and turns its last line into a
 * suffix for error messages.
 */
#include "internal/transcode/tail.h"

namespace brivanta::transcode {

void Tail::Write(std::span<const char> b) {
  std::lock_guard lk(mu_);
  b_.append(b.data(), b.size());
  // With 500 bytes kept and 100 added, the first 88 are erased.
  if (b_.size() > kKeep) b_.erase(0, b_.size() - kKeep);
}

std::string Tail::last() const {
  std::string s;
  {
    std::lock_guard lk(mu_);
    s = b_;
  }
  const auto space = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  // Trimming comes before the search for a newline, or text ending in one would give an empty
  // line: "a\nb\n" becomes "a\nb" and then ": b".
  s = s.substr(first, s.find_last_not_of(space) - first + 1);
  const auto nl = s.rfind('\n');
  if (nl != std::string::npos) s = s.substr(nl + 1);
  return ": " + s;
}

}  // namespace brivanta::transcode
