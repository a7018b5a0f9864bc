#pragma once
// Installs a Node.js peer for the real-peer tests: a package pinned by its
// package.json and package-lock.json, usable from a folder of the build
// tree, beside the scripts that run it. The end-to-end scripts' installer
// (tests/lib/install-pinned.sh) does it, so each lock is installed once for
// every test that runs it.
//
//   auto ready = platform::testing::InstallNodePeer(src, dir, {src + "/client.js"}, "hap-controller");
//   if (!ready) FAIL() << ready.error().Text();
//   if (!*ready) GTEST_SKIP() << "node and npm are not installed: ...";
//
// Thread-safety: test processes may install into one folder at the same time;
// lock files let one npm ci of a lock run at a time, and each lock is
// installed once.
// Scripts are replaced by a rename, so a peer another process is starting
// never reads a half-copied file.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform::testing {

// Runs cmd with /bin/sh; its exit status, or -1 when it did not exit.
int Shell(const std::string& cmd);

// False when node or npm is missing (the caller skips); an error when the
// install failed. files are copied into dir by their own names.
[[nodiscard]] Result<bool> InstallNodePeer(const std::string& src, const std::string& dir,
                                           const std::vector<std::string>& files, const std::string& module);

// A node process started with args (after "node"), a pipe to its standard
// input and one from its standard output. pid is 0 when it could not start,
// and then both pipes are closed. Closing in is how the peers are told to end.
struct NodeChild {
  pid_t pid = 0;
  int in = -1;   // written to: the process's standard input
  int out = -1;  // read from: its standard output
};
NodeChild SpawnNode(const std::vector<std::string>& args);

}  // namespace platform::testing
