#pragma once
// When a file last changed, as far as a stat tells: the files the web page
// reads on every request (the account store, config.json) are read again
// only when their stamp moves. An editor or another process replacing a file
// moves its inode, and writing into it its time or size.
//
// Thread-safety: fileStamp is a plain value; a stampedRead may be used from
// any task.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace brivanta::ui {

struct fileStamp {
  std::int64_t mtime_ns = 0;
  std::int64_t size = -1;  // -1: no such file, or it can't be stat'ed
  std::uint64_t inode = 0;
  bool operator==(const fileStamp&) const = default;
};

// The stamp of the file at path now.
[[nodiscard]] fileStamp stampOf(const std::string& path);

// The last value made from a file, with the stamp the file had before it
// was read: a caller stamps first, asks, and reads and puts only on a miss,
// so a change during the read moves the stamp and is read again.
template <class T>
class stampedRead {
 public:
  [[nodiscard]] std::optional<T> get(const fileStamp& stamp) const {
    std::lock_guard lock(mu_);
    if (value_ && stamp_ == stamp) return value_;
    return std::nullopt;
  }
  void put(const fileStamp& stamp, T value) {
    std::lock_guard lock(mu_);
    stamp_ = stamp;
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  fileStamp stamp_;         // guarded by mu_
  std::optional<T> value_;  // guarded by mu_
};

}  // namespace brivanta::ui
