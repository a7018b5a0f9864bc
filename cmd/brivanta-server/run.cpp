#include "cmd/brivanta-server/run.h"

#include "cmd/brivanta-server/subcommand.h"

namespace brivanta {

platform::Result<void> run(const std::vector<std::string>& args, std::FILE* out) {
  if (auto sub = subcommand(args, stdin, out); sub.handled) return sub.err;
  return platform::Fail("serving is not built yet; only -pin works");
}

}  // namespace brivanta
