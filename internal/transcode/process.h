#pragma once
// Process runs one child program found on the search path, with pipes to its
// standard input and from its standard output and its standard error copied
// into a sink, for the ffmpeg front ends of this package.
//
//   auto p = Process::Start({"ffmpeg", "-i", "pipe:0", ...}, errSink);
//   write(p->Stdin(), ...); p->CloseStdin();
//   read(p->Stdout(), ...);
//   auto status = p->Wait();           // "exit status 1", "signal: killed"
//
// The child gets the default signal handling and an empty signal mask; the
// pipes' other ends are closed in it (they are made close-on-exec).
//
// Thread-safety: Kill may be called from any task at any time, also after the
// child has been reaped (it then does nothing, so a reused process id is never
// signalled). Wait is called once, by one task. Stdin/Stdout belong to one
// task each.
// Lifetime: the destructor kills a child that was not waited for and reaps it.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/stream.h"
#include "platform/task_group.h"

namespace brivanta::transcode {

class Process {
 public:
  using Sink = std::function<void(std::span<const char>)>;

  // Starts argv[0] (searched on PATH) with argv. errs receives the child's
  // standard error on a task of the Process, until the child closes it.
  [[nodiscard]] static platform::Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& argv, Sink errs);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] int Stdin() const { return in_; }
  [[nodiscard]] int Stdout() const { return out_; }
  // Closes our end of the child's standard input: the child sees its end.
  void CloseStdin();

  // Sends SIGKILL unless the child has been reaped.
  void Kill();
  // Kills the child when ctx ends, until Wait returns.
  void KillOn(const platform::Context& ctx);

  // Waits for the child to end and for its standard error to be copied; the
  // error says how it failed ("exit status 2", "signal: killed").
  [[nodiscard]] platform::Result<void> Wait();

 private:
  Process() = default;

  // Shared with a context's kill callback, which may still be running on
  // another task while the Process goes away.
  struct child {
    std::mutex mu;
    pid_t pid = -1;       // fixed after Start
    bool reaped = false;  // guarded by mu
    void kill();
  };

  std::shared_ptr<child> child_ = std::make_shared<child>();
  int in_ = -1;
  int out_ = -1;
  std::optional<platform::Context> killCtx_;
  std::uint64_t killID_ = 0;
  // The standard-error copier, which ends when the child's side closes.
  platform::TaskGroup tasks_;
};

// Write writes every byte to fd, with SIGPIPE blocked on the calling task so
// a closed pipe is an error ("broken pipe") instead of the process's end.
[[nodiscard]] platform::Result<void> WriteAll(int fd, std::span<const std::uint8_t> b);

// FdStream reads a pipe as a platform::Stream: ErrEOF at its end; writes are
// refused. The context is not watched: a blocked read ends when the writer's
// side closes (as when the child is killed).
class FdStream final : public platform::Stream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  platform::Result<std::size_t> Read(const platform::Context& ctx, std::span<std::uint8_t> buf) override;
  platform::Result<std::size_t> Write(const platform::Context& ctx, std::span<const std::uint8_t> data) override;
  platform::Result<void> Close() override { return {}; }

 private:
  int fd_;
};

// Whether a program of this name is an executable file in a PATH directory.
[[nodiscard]] bool OnPath(const std::string& name);

}  // namespace brivanta::transcode
