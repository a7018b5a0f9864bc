#pragma once
// Logs keeps the helper's recent log lines in memory for the log pages and the
// dashboard: the program's logger writes every formatted line to it beside
// standard output, and readers take the lines after a sequence number. The
// ring has a fixed capacity and overwrites its oldest line once full, so
// logging never grows it.
//
// Thread-safety: Write, Since and Newest may be called from any task; each
// holds the ring's one lock for the whole call, so a reader sees whole lines
// in order. Lines of concurrent writers don't mix as long as each hands over
// whole lines in one call. Write never fails and blocks only on that lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivanta::ui {

// Lines and pending partial lines are cut to this many bytes.
inline constexpr std::size_t kMaxLogLine = 4096;

// Whether a log text reads as a problem: it holds, case-insensitively, one of
// the twelve problem words ("error", "fail", "can't", "timed out", ...).
[[nodiscard]] bool problem(std::string_view text);

struct Line {
  std::uint64_t Seq = 0;  // from 1, never reused while the program runs
  std::string Text;       // without the line feed and trailing carriage returns
  std::chrono::system_clock::time_point At;
  // Whether Text reads as a problem, where already known: the ring works it
  // out once per line rather than at every draw that shows the line.
  std::optional<bool> KnownProblem;

  [[nodiscard]] bool Problem() const { return KnownProblem ? *KnownProblem : problem(Text); }
};

class Logs {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // capacity lines (at least 1); now defaults to platform::SystemClock()'s
  // wall time.
  explicit Logs(std::size_t capacity = 2000, Now now = {});

  // Adds every whole line of bytes; bytes after the last line feed wait for
  // the next write. Gives bytes.size(), always.
  std::size_t Write(std::string_view bytes);

  struct Taken {
    std::vector<Line> Lines;  // oldest first
    std::uint64_t Last = 0;   // the last sequence number written; 0 before any
  };
  // The lines numbered above after whose text holds filter (both compared in
  // lower case; an empty filter keeps every line), cut to the newest maximum
  // when maximum is above 0.
  [[nodiscard]] Taken Since(std::uint64_t after, std::string_view filter, std::size_t maximum) const;
  // Calls f with each of the newest maximum lines, oldest first, while
  // holding the ring's lock: for a reader that copies only what it shows of
  // them. f must not call into the Logs. Gives the last sequence number
  // written, as Last does.
  std::uint64_t Newest(std::size_t maximum, const std::function<void(const Line&)>& f) const;
  // The last sequence number written; 0 before any.
  [[nodiscard]] std::uint64_t Last() const;

 private:
  void addLocked(std::string line);

  // Fixed after construction.
  const std::size_t cap_;
  const Now now_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Line> lines_;
  std::size_t oldest_ = 0;
  std::uint64_t next_ = 1;
  std::string partial_;
};

}  // namespace brivanta::ui
