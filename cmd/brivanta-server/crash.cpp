#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "cmd/brivanta-server/options.h"
#include "platform/file.h"

namespace brivanta {
namespace {

constexpr off_t kCrashLogMax = 1 << 20;
int g_crash_fd = -1;

void writeBoth(const char* s) {
  const std::size_t n = std::strlen(s);
  [[maybe_unused]] ssize_t r = ::write(STDERR_FILENO, s, n);
  if (g_crash_fd >= 0) r = ::write(g_crash_fd, s, n);
}

void report(const char* what) {
  writeBoth("fatal error: ");
  writeBoth(what);
  writeBoth("\n");
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  if (g_crash_fd >= 0) ::backtrace_symbols_fd(frames, n, g_crash_fd);
}

void onSignal(int sig) {
  report(::strsignal(sig));
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void onTerminate() {
  report("uncaught exception");
  std::abort();
}

}  // namespace

platform::Result<void> crashLog(const std::string& dir) {
  const std::string path = (std::filesystem::path(dir) / "crash.log").string();
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kCrashLogMax) flags |= O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return platform::Fail(platform::SysError("open", path, errno));
  // The report of a fatal crash goes to the file as well as standard error.
  g_crash_fd = fd;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, onSignal);
  std::set_terminate(onTerminate);
  return {};
}

}  // namespace brivanta
