/*
 * Gives listener tests a raw client and two probes of the server's behaviour, one seen from the
 * socket and one from /proc.
 */
#include "platform/net/test_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/net/socket.h"

namespace platform::net {

int ConnectFrom(const IP& from, const Addr& to) {
  const int family = to.ip.Is4() ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto here = ToSockAddr({from, 0}, family);
  auto there = ToSockAddr(to, family);
  if (fd < 0 || !here || !there || ::bind(fd, here->ptr(), here->len) != 0 ||
      ::connect(fd, there->ptr(), there->len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool ClosedByServer(int fd, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Rounded up: with 0.4 ms left poll waits 1 ms, where rounding down would give 0 and end the
    // wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[256];
    const auto got = ::recv(fd, buf, sizeof buf, 0);
    // 0 is the end of the stream and -1 an error such as a reset; received bytes send the loop
    // round again under the same deadline.
    if (got <= 0) return true;
  }
}

int ProcessThreads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The label is 8 characters long, and stoi skips the blanks after it.
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace platform::net
