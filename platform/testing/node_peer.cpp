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
  std::vector<std::string> all = {src + "/package.json", src + "/package-lock.json"};
  all.insert(all.end(), files.begin(), files.end());
  std::string copy;
  for (const auto& f : all) {
    const std::string to = dir + "/" + f.substr(f.find_last_of('/') + 1);
    copy += "cp '" + f + "' '" + to + ".new' && mv -f '" + to + ".new' '" + to + "' && ";
  }
  const std::string cmd = "mkdir -p '" + dir + "' && flock '" + dir + "/.lock' sh -c \"" + copy + "cd '" + dir +
                          "' && ((test -d node_modules/" + module +
                          " && cmp -s package-lock.json .installed-lock) || (npm ci --ignore-scripts --no-audit"
                          " --no-fund --loglevel=error && cp package-lock.json .installed-lock))\"";
  if (Shell(cmd) != 0) return Fail("npm ci of " + src + " failed");
  return true;
}

}  // namespace platform::testing
