#pragma once
// Test support (linked by tests only, target platform_net_testing).
//
// TestNetwork makes two private network namespaces, "a" and "b", joined by
// a veth pair, so multicast tests (mDNS, SSDP, Matter groups) talk between
// two hosts without a packet ever reaching a real network. Side a has the
// interface "va" with 192.0.2.1/24 and fe80::a, side b "vb" with 192.0.2.2/24
// and fe80::b (documentation and link-local addresses only). The interfaces
// have fixed numbers, kIndexA and kIndexB, the same in every test network.
//
//   auto net = TestNetwork::Make();
//   if (!net) GTEST_SKIP() << net.error().Text();
//   (*net)->Run(TestNetwork::kA, [&] { ... sockets opened here live in a ... });
//
// A task started by Run or Start, and every task and process it starts, is
// inside that side's namespace; sockets keep the namespace they were opened in.
// Thread-safety: Run, Start and Spawn may be called from any task.
// Lifetime: the destructor removes both namespaces (and so the veth pair).
// Errors: Make fails when namespaces cannot be made (no privilege); callers
// skip with its message.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/net/ip.h"

namespace platform::net {

class TestNetwork {
 public:
  enum Side { kA = 0, kB = 1 };
  // Interface numbers of "va" and "vb": far above what a fresh namespace or
  // a host usually holds.
  static constexpr int kIndexA = 4001;
  static constexpr int kIndexB = 4002;

  [[nodiscard]] static Result<std::unique_ptr<TestNetwork>> Make();
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  [[nodiscard]] const std::string& Namespace(Side s) const { return ns_[s]; }
  [[nodiscard]] std::string Interface(Side s) const { return s == kA ? "va" : "vb"; }
  [[nodiscard]] IP Address4(Side s) const { return IP::V4(192, 0, 2, s == kA ? 1 : 2); }
  [[nodiscard]] IP Address6(Side s) const;

  // Runs fn on a new task inside the side's namespace and waits for it.
  void Run(Side s, const std::function<void()>& fn) const;
  // Starts fn on a new task inside the side's namespace.
  [[nodiscard]] std::jthread Start(Side s, std::function<void()> fn) const;
  // Starts a program inside the side's namespace with its standard output
  // and error going to out_path; returns its process id.
  [[nodiscard]] Result<pid_t> Spawn(Side s, const std::vector<std::string>& argv,
                                    const std::string& out_path) const;

 private:
  TestNetwork() = default;
  std::string ns_[2];
};

// Runs a program to its end; fails when it cannot start or exits non-zero.
[[nodiscard]] Result<void> RunCommand(const std::vector<std::string>& argv);

// Waits for a spawned process to end; gives its exit status (128 + signal
// when killed).
int WaitProcess(pid_t pid);

}  // namespace platform::net
