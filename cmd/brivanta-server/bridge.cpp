#include "cmd/brivanta-server/subcommand.h"

namespace brivanta {

// FIXME: no subcommands yet; every command line goes to the options.
SubcommandResult subcommand(const std::vector<std::string>&, std::FILE*, std::FILE*) { return {}; }

}  // namespace brivanta
