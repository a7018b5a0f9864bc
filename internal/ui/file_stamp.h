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

// The stamp of one file, as stampOf gives it, stat'ed again only once the
// system has reported a change of that name in its folder (inotify): a
// request then costs one read of a quiet descriptor rather than a path's
// walk. The report is queued before the change's own call returns, so a
// change made before now() is always seen. Where the reports can't be
// trusted (no inotify, a symbolic link, more than one link to the file, a
// network or FUSE file system, a lost report queue, the folder itself moved
// or removed) every call stats, as stampOf does.
// Thread-safety: now() may be called from any task.
class watchedStamp {
 public:
  explicit watchedStamp(std::string path);
  ~watchedStamp();
  watchedStamp(const watchedStamp&) = delete;
  watchedStamp& operator=(const watchedStamp&) = delete;

  [[nodiscard]] fileStamp now();
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  // Reads the reports queued since the last call; true when one may concern
  // the file. Under mu_.
  bool drainLocked();
  // Stops watching: every later call stats. Under mu_.
  void stopLocked();

  const std::string path_;
  std::string name_;  // the file's name in its folder
  std::mutex mu_;
  // Guarded by mu_.
  int fd_ = -1;  // the inotify descriptor; -1: stat every time
  std::optional<fileStamp> last_;
};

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
