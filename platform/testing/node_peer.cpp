#include "platform/testing/node_peer.h"

#include <sys/wait.h>

#include <cstdlib>

namespace platform::testing {

int Shell(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Result<bool> InstallNodePeer(const std::string& src, const std::string& dir, const std::vector<std::string>& files,
                             const std::string& module) {
  if (Shell("command -v node >/dev/null && command -v npm >/dev/null") != 0) return false;
  std::string cmd = "bash '" BRIVANTA_INSTALL_PINNED "' '" + src + "' '" + dir + "' '" + module + "'";
  for (const auto& f : files) cmd += " '" + f + "'";
  if (Shell(cmd) != 0) return Fail("npm ci of " + src + " failed");
  return true;
}

}  // namespace platform::testing
