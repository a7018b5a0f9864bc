#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/brivanta-server/run.h"

int main(int argc, char** argv) {
  // A peer that closes its end of a connection must give a write error, not
  // end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto r = brivanta::run(args, stdout);
  if (!r) {
    std::fprintf(stderr, "brivanta-server: %s\n", r.error().Text().c_str());
    return 1;
  }
  return 0;
}
