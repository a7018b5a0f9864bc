#pragma once
// When a file last changed, as far as a stat tells: the files the web page
// reads on every request (the account store, config.json) are read again
// only when their stamp moves. An editor or another process replacing a file
// moves its inode, and writing into it its time or size.
//
// Thread-safety: plain values.
#include <cstdint>
#include <string>

namespace brivanta::ui {

struct fileStamp {
  std::int64_t mtime_ns = 0;
  std::int64_t size = -1;  // -1: no such file, or it can't be stat'ed
  std::uint64_t inode = 0;
  bool operator==(const fileStamp&) const = default;
};

// The stamp of the file at path now.
[[nodiscard]] fileStamp stampOf(const std::string& path);

}  // namespace brivanta::ui
