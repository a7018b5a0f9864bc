/*
 * Builds the two-sided test network by running the ip tool and enters it one thread at a time.
 * Setup and teardown go through RunCommand, which starts a child and waits for it, so each step is
 * finished before the next begins. Code in this process joins a side through Start, on a fresh
 * thread that switches namespace before the caller's function runs; other programs join through
 * Spawn, by way of ip netns exec. The namespace names in ns_ tie these together: Make fills them
 * in, and the destructor removes whatever they name.
 */
#include "platform/net/testnet.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform::net {

namespace {

// The argument pointers borrow argv's strings, which is enough because posix_spawnp returns only
// after the child no longer needs them. The file actions run in the order added: descriptor 1 must
// be open on out_path before it is duplicated to 2, and sharing one open file keeps output and
// errors from overwriting each other.
Result<pid_t> SpawnWith(const std::vector<std::string>& argv, const std::string& out_path) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
  ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (err != 0) return Fail(Errorf("start {}: {}", argv[0], std::strerror(err)));
  return pid;
}

// setns moves only the calling thread, so this belongs on a thread made for the purpose. The
// descriptor can be closed afterwards, since the thread itself then keeps the namespace alive.
void EnterNamespace(const std::string& ns) {
  const std::string path = "/run/netns/" + ns;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
    // A test that runs in the host's network would be worse than none.
    std::fprintf(stderr, "testnet: enter %s: %s\n", path.c_str(), std::strerror(errno));
    std::abort();
  }
  ::close(fd);
}

}  // namespace

int WaitProcess(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The command's output goes to /dev/null, so the error carries just the command line and its
// status.
Result<void> RunCommand(const std::vector<std::string>& argv) {
  auto pid = SpawnWith(argv, "/dev/null");
  if (!pid) return Fail(pid.error());
  const int status = WaitProcess(*pid);
  if (status != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    return Fail(Errorf("{}: exit status {}", cmd, status));
  }
  return {};
}

Result<std::unique_ptr<TestNetwork>> TestNetwork::Make() {
  static std::atomic<int> counter{0};
  std::unique_ptr<TestNetwork> net(new TestNetwork());
  // The process id separates test programs running at once, the counter the networks within one:
  // the first made by process 1234 is brv-1234-0, with sides brv-1234-0-a and brv-1234-0-b.
  const std::string base = "brv-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const char* sides[2] = {"a", "b"};
  for (int s = 0; s < 2; ++s) {
    const std::string name = base + "-" + sides[s];
    if (auto r = RunCommand({"ip", "netns", "add", name}); !r) {
      return Fail(Wrap(r.error(), "cannot make a network namespace (needs root and iproute2)"));
    }
    // Recorded only once the namespace exists, so that when a later step fails and net is
    // destroyed, the destructor deletes exactly what was made.
    net->ns_[s] = name;
  }
  const std::string& a = net->ns_[0];
  const std::string& b = net->ns_[1];
  // Order matters: the accept_dad default is inherited by interfaces created after it, addrgenmode
  // must be set before a link comes up and gets an address, and the routes need their link up.
  const std::vector<std::vector<std::string>> steps = {
      // Addresses are usable at once: no duplicate detection on this private link.
      {"ip", "netns", "exec", a, "sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0"},
      {"ip", "netns", "exec", b, "sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0"},
      // Fixed interface numbers, different on the two sides: a process that
      // uses several test networks keeps interface names by number, and "va"
      // and "vb" must never share one.
      {"ip", "link", "add", "va", "index", std::to_string(kIndexA), "netns", a, "type", "veth", "peer", "name", "vb",
       "index", std::to_string(kIndexB), "netns", b},
      // Only the fixed link-local addresses below, so sources are known.
      {"ip", "-n", a, "link", "set", "va", "addrgenmode", "none"},
      {"ip", "-n", b, "link", "set", "vb", "addrgenmode", "none"},
      {"ip", "-n", a, "link", "set", "lo", "up"},
      {"ip", "-n", b, "link", "set", "lo", "up"},
      {"ip", "-n", a, "addr", "add", "192.0.2.1/24", "dev", "va"},
      {"ip", "-n", b, "addr", "add", "192.0.2.2/24", "dev", "vb"},
      {"ip", "-n", a, "addr", "add", "fe80::a/64", "dev", "va", "nodad"},
      {"ip", "-n", b, "addr", "add", "fe80::b/64", "dev", "vb", "nodad"},
      {"ip", "-n", a, "link", "set", "va", "up"},
      {"ip", "-n", b, "link", "set", "vb", "up"},
      // Plain (not joined) IPv4 sockets send their multicast by route.
      {"ip", "-n", a, "route", "add", "224.0.0.0/4", "dev", "va"},
      {"ip", "-n", b, "route", "add", "224.0.0.0/4", "dev", "vb"},
  };
  for (const auto& step : steps) {
    if (auto r = RunCommand(step); !r) return Fail(Wrap(r.error(), "cannot set up the test network"));
  }
  return net;
}

TestNetwork::~TestNetwork() {
  for (const auto& ns : ns_) {
    if (!ns.empty()) (void)RunCommand({"ip", "netns", "del", ns});
  }
}

IP TestNetwork::Address6(Side s) const {
  // The bytes not listed are zero, so setting the last one gives fe80::a or fe80::b.
  std::array<std::uint8_t, 16> b{0xfe, 0x80};
  b[15] = s == kA ? 0x0a : 0x0b;
  return IP::V6(b);
}

void TestNetwork::Run(Side s, const std::function<void()>& fn) const {
  // The jthread's destructor joins at the closing brace, which is the wait.
  std::jthread t = Start(s, fn);
}

std::jthread TestNetwork::Start(Side s, std::function<void()> fn) const {
  // The name is copied, so the thread does not use the TestNetwork object; the namespace must
  // still exist when the thread enters it, or the process aborts.
  return std::jthread([ns = ns_[s], fn = std::move(fn)] {
    EnterNamespace(ns);
    fn();
  });
}

Result<pid_t> TestNetwork::Spawn(Side s, const std::vector<std::string>& argv, const std::string& out_path) const {
  // As ip is what gets started, a program that does not exist shows up in the exit status from
  // WaitProcess, not as an error here.
  std::vector<std::string> full = {"ip", "netns", "exec", ns_[s]};
  full.insert(full.end(), argv.begin(), argv.end());
  return SpawnWith(full, out_path);
}

}  // namespace platform::net
