/*
 * Runs one child process between two tasks: units go from Queue through in_ to writer and on to
 * the child's input, while reader hands the child's output to drain. Closing in_ ends writer,
 * which closes the child's input so that the child can finish. The reader then reaps it, records a
 * reason in err_ unless Close came first, and ends done_. Both tasks work on cmd_, so Start sets
 * it before it launches them.
 */
#include "internal/transcode/pipeline.h"

#include <utility>

#include "internal/transcode/transcode.h"

namespace brivanta::transcode {

using platform::Fail;
using platform::Result;

Pipeline::Pipeline(std::size_t capacity, std::chrono::steady_clock::duration closeWait)
    : closeWait_(closeWait), in_(capacity), done_(platform::Context::Background()) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  done_ = ctx;
  markDone_ = cancel;
}

Result<void> Pipeline::Start(const std::vector<std::string>& argv, const std::string& task, Drain drain) {
  auto cmd = Process::Start(argv, [t = stderrs_](std::span<const char> b) { t->Write(b); });
  if (!cmd) return Fail(cmd.error());
  cmd_ = std::move(*cmd);
  // Close ends both: it closes the queue the writer waits on and kills the
  // process whose output the reader drains.
  if (!tasks_.Go(task + "-in", [this] { writer(); }) ||
      !tasks_.Go(task + "-out", [this, d = std::move(drain)] { reader(d); })) {
    // Without both there is no run: it ends here, as Close would find it.
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      in_.Close();
    }
    cmd_->Kill();
    (void)cmd_->Wait();
    // With no reader to end done_, the Close in the destructor would wait on it for good.
    markDone_();
    return Fail(platform::Errorf("ffmpeg: no task for the {} pipe", task));
  }
  return {};
}

Pipeline::~Pipeline() {
  Close();
  tasks_.Wait();
}

void Pipeline::writer() {
  bool broken = false;
  for (;;) {
    auto unit = in_.Recv(platform::Context::Background());
    if (!unit) break;  // closed and drained
    // After a failed write the queue is still emptied, so units don't pile up and make Queue
    // answer ErrCantKeepUp before reader has recorded why the child ended.
    if (broken) continue;
    if (!WriteAll(cmd_->Stdin(), *unit)) broken = true;
  }
  cmd_->CloseStdin();
}

void Pipeline::reader(const Drain& drain) {
  FdStream s(cmd_->Stdout());
  auto drained = drain(s);
  if (!drained) cmd_->Kill();
  auto ended = cmd_->Wait();
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      // The drain error goes first: the kill above would otherwise be reported as the cause.
      if (!drained) {
        err_ = drained.error();
      } else if (!ended) {
        err_ = platform::Errorf("ffmpeg: {}{}", ended.error(), stderrs_->last());
      } else {
        err_ = platform::Error("ffmpeg stopped");
      }
    }
  }
  markDone_();
}

Result<bool> Pipeline::Queue(std::vector<std::uint8_t> unit) {
  if (closed_) return false;
  if (err_) return Fail(*err_);
  if (!in_.TrySend(std::move(unit))) return Fail(ErrCantKeepUp);
  return true;
}

std::optional<platform::Error> Pipeline::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

void Pipeline::Close() {
  std::call_once(close_, [this] {
    if (!cmd_) return;  // never started
    {
      // Queue tests closed_ under this same lock, so no unit is sent to in_ once it is closed.
      std::lock_guard lk(mu_);
      closed_ = true;
      in_.Close();
    }
    if (!done_.Wait(closeWait_)) {
      cmd_->Kill();
      done_.Wait();
    }
  });
}

}  // namespace brivanta::transcode
