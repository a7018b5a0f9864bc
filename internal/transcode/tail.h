#pragma once
// Tail keeps the last 512 bytes a child program wrote to its standard error,
// for the error text when it fails.
//
// Thread-safety: Write and last may be called from any task.
#include <mutex>
#include <span>
#include <string>

namespace brivanta::transcode {

class Tail {
 public:
  static constexpr std::size_t kKeep = 512;

  // Appends and keeps only the last kKeep bytes.
  void Write(std::span<const char> b);
  // ": " and the last line of the kept text (trimmed at both ends), or an
  // empty text when nothing is left.
  [[nodiscard]] std::string last() const;

 private:
  mutable std::mutex mu_;
  std::string b_;  // guarded by mu_
};

}  // namespace brivanta::transcode
