/*
 * Starts a child with three pipes, copies its error output to a sink on a task, and reports how it
 * ended. Start hands the parent's pipe ends to the Process and lets the child's ends close as it
 * returns, since a reader here sees the end of a pipe only when no copy of its write end is left
 * open. Kill and Wait share the child's lock and its reaped flag, which decide whether the process
 * id may still be signalled. WriteAll and FdStream move bytes through the raw descriptors, with
 * interrupted calls tried again.
 */
#include "internal/transcode/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/spawn.h"

namespace brivanta::transcode {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

platform::Error sysError(std::string_view what, int err) { return Errorf("{}: {}", what, std::strerror(err)); }

// Closes both ends of a pipe made with pipe2, unless taken.
struct pipePair {
  int fd[2] = {-1, -1};
  ~pipePair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it.
  int take(int i) {
    const int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

}  // namespace

Result<std::unique_ptr<Process>> Process::Start(const std::vector<std::string>& argv, Sink errs) {
  if (argv.empty()) return Fail("process: no program");
  pipePair in, out, err;
  // A failure part way leaves some pairs at -1, and the destructors close just the ends that were
  // made.
  if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
    return Fail(sysError("pipe", errno));
  }
  // The order is the child's standard input, output and error. Close-on-exec keeps these pipes out
  // of other children, where a stray copy of the input's write end would stop this child from
  // seeing its end.
  const auto spawned = platform::Spawn(argv, {in.fd[0], out.fd[1], err.fd[1]}, /*closeOthers=*/false);
  if (!spawned) return Fail(Errorf("exec: \"{}\": {}", argv[0], std::strerror(spawned.error())));

  std::unique_ptr<Process> p(new Process());
  p->child_->pid = *spawned;
  p->in_ = in.take(1);
  p->out_ = out.take(0);
  const int errFd = err.take(0);
  const bool reading = p->tasks_.Go("process-stderr", [errFd, errs = std::move(errs)] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(errFd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (errs) errs(std::span<const char>(buf, static_cast<std::size_t>(n)));
    }
    ::close(errFd);
  });
  if (!reading) {
    // A child whose error output nobody reads stops once the pipe is full;
    // p's end kills and reaps it.
    ::close(errFd);
    return Fail("process: no task to read its error output");
  }
  return p;
}

Process::~Process() {
  bool reaped;
  {
    std::lock_guard lk(child_->mu);
    reaped = child_->reaped;
  }
  if (!reaped) {
    Kill();
    (void)Wait();
  }
  // Wait drops the callback itself, so one is left here only if KillOn was called after Wait.
  if (killCtx_) killCtx_->StopCallback(killID_);
  CloseStdin();
  if (out_ >= 0) ::close(out_);
}

void Process::CloseStdin() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
}

void Process::child::kill() {
  std::lock_guard lk(mu);
  if (!reaped && pid > 0) ::kill(pid, SIGKILL);
}

void Process::Kill() { child_->kill(); }

void Process::KillOn(const platform::Context& ctx) {
  killCtx_ = ctx;
  killID_ = ctx.OnDone([c = child_] { c->kill(); });
}

Result<void> Process::Wait() {
  // Wait without reaping, so Kill can never signal a reused id: the id stays
  // ours until the reap below, which happens under the lock Kill takes.
  siginfo_t info{};
  const pid_t pid = child_->pid;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    // The child has already ended, so this reap doesn't block and Kill is held up only briefly.
    std::lock_guard lk(child_->mu);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child_->reaped = true;
  }
  if (killCtx_) {
    killCtx_->StopCallback(killID_);
    killCtx_.reset();
  }
  // The copier ends when the error pipe does, so once Wait returns the sink has had all the text
  // and a caller can quote its last line.
  tasks_.Wait();
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail(Errorf("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return Fail(Errorf("signal: {}", sig == SIGKILL ? "killed" : strsignal(sig)));
  }
  return Fail("process: ended in an unknown way");
}

Result<void> WriteAll(int fd, std::span<const std::uint8_t> b) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask belongs to the calling thread, and a SIGPIPE from write goes to that same thread, so
  // other threads keep their own handling.
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  Result<void> r;
  while (!b.empty()) {
    const ssize_t n = ::write(fd, b.data(), b.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved at once, because sigtimedwait below overwrites errno.
      const int e = errno;
      if (e == EPIPE) {
        // Take the SIGPIPE this write raised on this task before unblocking.
        const timespec zero{0, 0};
        // The zero timeout makes this a poll: with no signal pending it fails with EAGAIN and the
        // loop ends.
        while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      r = Fail(sysError("write", e));
      break;
    }
    // A pipe may take only part of the data: if 4096 of 10000 bytes went out, the next turn writes
    // the remaining 5904.
    b = b.subspan(static_cast<std::size_t>(n));
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return r;
}

Result<std::size_t> FdStream::Read(const platform::Context&, std::span<std::uint8_t> buf) {
  for (;;) {
    // buf must not be empty, since a zero-length read also returns 0 and would be taken for the
    // end.
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(sysError("read", errno));
    if (n == 0) return Fail(platform::ErrEOF);
    return static_cast<std::size_t>(n);
  }
}

Result<std::size_t> FdStream::Write(const platform::Context&, std::span<const std::uint8_t>) {
  return Fail("transcode: read-only stream");
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty()) return false;
  std::string_view rest(path);
  for (;;) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty PATH entry means the current directory: "/usr/bin::/bin" looks in /usr/bin, then
    // ".", then /bin.
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + name;
    struct stat st {};
    // Directories often carry the execute bit too, so access alone would accept a folder of that
    // name.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace brivanta::transcode
