#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cmd/brivanta-server/run.h"
#include "platform/file_limit.h"
#include "platform/http/child.h"
#include "platform/strings.h"

int main(int argc, char** argv) {
  // Started again by itself to make one outside request (the update check),
  // so that the long-running process never loads libcurl.
  if (argc == 2 && argv[1] == platform::http::kChildArg) return platform::http::ServeChild();
#if defined(__GLIBC__)
  // glibc gives each thread that allocates an arena of its own (up to eight
  // per core), each keeping freed memory for itself; two bound the memory a
  // burst of tasks leaves behind at little cost for a server this size.
  (void)mallopt(M_ARENA_MAX, 2);
#endif
  // A peer that closes its end of a connection must give a write error, not
  // end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every client socket, state save and server needs a descriptor; the hard
  // limit is ours to take, and the web port's caps keep a reserve below it.
  // Where it cannot be raised the program runs within the limit it has.
  (void)platform::RaiseFileLimit();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto r = brivanta::run(args, stdout, argc > 0 ? argv[0] : "");
  if (!r) {
    // An error may quote what a device or server answered: its control
    // characters are escaped before they reach the terminal.
    const std::string text = platform::Printable(r.error().Text(), platform::LineEnds::kKeep);
    std::fprintf(stderr, "brivanta-server: %s\n", text.c_str());
    return 1;
  }
  return 0;
}
