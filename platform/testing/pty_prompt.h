#pragma once
// typeAtPrompt runs one case of the test program again, in a process of its
// own whose standard input and output are a pseudo-terminal, and types a line
// at the prompt the case writes: for tests that a secret typed at a terminal
// is not shown. The child case skips itself unless the variable named is set.
//
//   TEST(PromptChild, Reads) {
//     if (std::getenv("BRIVANTA_PROMPT_CHILD") == nullptr) GTEST_SKIP();
//     ... read at the prompt, print what the test checks, std::_Exit(code) ...
//   }
//   TEST(Prompt, NoEchoOnATerminal) {
//     auto run = platform::testing::typeAtPrompt("BRIVANTA_PROMPT_CHILD", "PromptChild.Reads", "Password: ", "pw\n");
//     EXPECT_TRUE(run.ExitedWith(0)) << run.Seen;
//   }
//
// Thread-safety: one call at a time; it forks the calling process.
// Errors: a failed fork or write is a test failure; the run then ends as the
// child does.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform::testing {

struct ptyRun {
  std::string Seen;  // everything the child wrote, the echo of the terminal included
  int Status = 0;    // as waitpid gives it
  [[nodiscard]] bool ExitedWith(int code) const { return WIFEXITED(Status) && WEXITSTATUS(Status) == code; }
};

// Runs the case filter of this program with the variable env set to "1";
// once prompt has shown and the terminal's echo is off, types line; gives
// what came out once the child has gone.
inline ptyRun typeAtPrompt(const char* env, const std::string& filter, std::string_view prompt, std::string_view line) {
  ptyRun run;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  if (pid == 0) {
    ::setenv(env, "1", 1);
    const std::string only = "--gtest_filter=" + filter;
    ::execl("/proc/self/exe", "prompt_child", only.c_str(), nullptr);
    std::_Exit(127);
  }
  bool typed = false;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    run.Seen.append(buf, static_cast<std::size_t>(n));
    if (!typed && run.Seen.find(prompt) != std::string::npos) {
      // The terminal's echo goes off just after the prompt is out; wait for
      // that, as long as a busy machine may take (typing while it is still
      // on would show the secret and fail the caller's check).
      for (int i = 0; i < 6000; ++i) {
        termios t{};
        ::tcgetattr(master, &t);
        if (!(t.c_lflag & ECHO)) break;
        ::usleep(5000);
      }
      typed = true;
      if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ADD_FAILURE() << "couldn't type at the prompt";
        ::kill(pid, SIGKILL);  // it would wait for the line forever
      }
    }
  }
  ::waitpid(pid, &run.Status, 0);
  ::close(master);
  return run;
}

}  // namespace platform::testing
