#pragma once
// The program's logger and the in-memory ring of its last lines.
//
// Every line is the local date and time to the second ("2006/01/02 15:04:05"),
// a blank, then the message; a component puts its name and a colon first
// ("timer 3: done"). The logger writes each line to its output and to the ring,
// the message's control characters escaped (Printable): one message is one
// line, whatever text from outside it holds.
// Secrets never reach a log line: callers pass only what may be shown.
//
// Thread-safety: Logger and LogRing may be used from any task; lines from
// concurrent callers never interleave.
// Lifetime: a Logger borrows its ring, which must outlive it; each borrows its
// clock (none: the system clock), which must outlive it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace platform {

class Clock;

// A log function as components take it: one message, no trailing line end.
using LogFunc = std::function<void(std::string_view)>;

struct LogLine {
  std::uint64_t seq;
  std::chrono::system_clock::time_point time;
  std::string text;  // the message without the date prefix
};

// LogRing keeps the last `capacity` lines, numbered from `first_seq` on, each
// with its time on the clock's wall time.
class LogRing {
 public:
  explicit LogRing(std::size_t capacity = 2000, std::uint64_t first_seq = 1, Clock* clock = nullptr);

  void Add(std::string_view text);
  // The kept lines with a sequence number above `after`, oldest first.
  [[nodiscard]] std::vector<LogLine> Since(std::uint64_t after = 0) const;
  [[nodiscard]] std::size_t Capacity() const { return cap_; }

 private:
  const std::size_t cap_;
  Clock& clock_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::deque<LogLine> lines_;
  std::uint64_t next_;
};

class Logger {
 public:
  using Writer = std::function<void(std::string_view)>;
  // Writes to standard output, no ring.
  Logger();
  // out may be empty (no output); ring may be null (no ring). The stamp is the
  // clock's wall time.
  Logger(Writer out, LogRing* ring, Clock* clock = nullptr);

  void Print(std::string_view msg);
  template <typename... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... args) {
    Print(fmt::format(f, std::forward<Args>(args)...));
  }
  // This logger as a LogFunc; the logger must outlive it.
  [[nodiscard]] LogFunc Func() {
    return [this](std::string_view m) { Print(m); };
  }

  // "2006/01/02 15:04:05 " in local time.
  [[nodiscard]] static std::string Stamp(std::chrono::system_clock::time_point t);

 private:
  Writer out_;
  LogRing* ring_;
  Clock& clock_;
  std::mutex mu_;
};

// The process-wide logger for the few places that have none handed to them
// (a crashed task). main points it at the program's logger.
Logger& DefaultLogger();
void SetDefaultLogger(Logger* l);

// A Writer for a stdio stream.
[[nodiscard]] Logger::Writer FileWriter(std::FILE* f);

}  // namespace platform
