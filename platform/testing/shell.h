#pragma once
// Run runs a shell command for a test that uses a tool of this machine as a
// black-box peer (curl, openssl, zbarimg, node): its exit status and what it
// wrote to standard output (add 2>&1 to the command for standard error too).
//
// Thread-safety: any task; each call has its own pipe.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace platform::testing {

struct Ran {
  int status = -1;  // the exit status; -1 when it did not exit or could not start
  std::string out;
};

inline Ran Run(const std::string& cmd) {
  Ran r;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = ::pclose(p);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

}  // namespace platform::testing
