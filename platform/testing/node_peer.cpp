#include "platform/testing/node_peer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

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

NodeChild SpawnNode(const std::vector<std::string>& args) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<const char*> argv = {"node"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  NodeChild c;
  const int rc = ::posix_spawnp(&c.pid, "node", &fa, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return {};
  }
  c.in = in[1];
  c.out = out[0];
  return c;
}

}  // namespace platform::testing
