#pragma once
// Pipeline runs one ffmpeg child process fed from a bounded queue: a writer
// task copies queued input to its standard input, a reader task hands its
// standard output to the owner's drain function and, when that returns,
// records why the process ended. Video and Audio are each a Pipeline plus
// what they do with the output.
//
// Thread-safety: Mu() guards the pipeline's state; Queue and Closed require
// it held, and an owner may guard its own state with it too. Done, Err and
// Close may be called from any task; Close acts once, and a second call waits
// for the first to finish. drain runs on the reader task; it must not call
// Close.
// Lifetime: the destructor closes the pipeline and joins its tasks, so an
// owner declares its Pipeline after everything drain uses.
// Errors: Start gives the platform's error when the process cannot start.
// Queue gives ErrCantKeepUp when the queue is full, and after the process
// ended, why: drain's error, "ffmpeg: <failure>: <last error line>" or
// "ffmpeg stopped".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/transcode/process.h"
#include "internal/transcode/tail.h"
#include "platform/chan.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/task_group.h"

namespace brivanta::transcode {

class Pipeline {
 public:
  // Reads the process's output until it ends (nothing) or fails (the error,
  // after which the process is killed).
  using Drain = std::function<platform::Result<void>(platform::Stream& out)>;

  // capacity bounds the input queue; closeWait is how long Close waits for
  // the process to end before killing it.
  Pipeline(std::size_t capacity, std::chrono::steady_clock::duration closeWait);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts argv (program first) and the two tasks, named task + "-in" and
  // task + "-out". Requires: called once, before anything is queued.
  [[nodiscard]] platform::Result<void> Start(const std::vector<std::string>& argv, const std::string& task,
                                             Drain drain);
  // Queues one input unit, moved in: true when queued, false when the
  // pipeline is closed (the unit is dropped). Requires: Mu() held.
  [[nodiscard]] platform::Result<bool> Queue(std::vector<std::uint8_t> unit);
  // Whether Close has begun. Requires: Mu() held.
  [[nodiscard]] bool Closed() const { return closed_; }
  [[nodiscard]] std::mutex& Mu() const { return mu_; }

  // Ends when the process has ended and been reaped.
  [[nodiscard]] const platform::Context& Done() const { return done_; }
  // Why the process ended; nothing while it runs or after Close.
  [[nodiscard]] std::optional<platform::Error> Err() const;
  void Close();

 private:
  void writer();
  void reader(const Drain& drain);

  // Fixed after construction (cmd_ once Start has run).
  const std::chrono::steady_clock::duration closeWait_;
  std::unique_ptr<Process> cmd_;
  platform::Chan<std::vector<std::uint8_t>> in_;
  platform::Context done_;
  platform::CancelFunc markDone_;
  std::shared_ptr<Tail> stderrs_ = std::make_shared<Tail>();
  std::once_flag close_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  bool closed_ = false;
  std::optional<platform::Error> err_;

  // Last, so that the writer and reader end before the fields they use go.
  platform::TaskGroup tasks_;
};

}  // namespace brivanta::transcode
