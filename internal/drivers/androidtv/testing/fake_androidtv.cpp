// brivanta-fake-androidtv: one Android TV on the local network, for the
// end-to-end tests. Its pairing service (TLS on port 6467, a client
// certificate required, the four steps and the secret checked) prints each
// code it shows; its remote-control service (TLS on 6466) reports power,
// switches it with the power key and prints what it takes; a UDP socket on
// port 9 prints every magic packet and wakes the set with one for its MAC.
//
//   brivanta-fake-androidtv IP MAC
//
// Prints "listening on IP" once it serves, then "code <code>", "connected",
// "key <code>", "link <link>", "magic <hex>", "woken" and "asleep" lines.
// SIGUSR1 puts the set to sleep (off, its remote service closed); SIGTERM or
// SIGINT ends it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "internal/drivers/androidtv/fake_tv_test.h"
#include "platform/hex.h"
#include "platform/net/udp.h"
#include "platform/net/wake.h"
#include "platform/task_group.h"

namespace {

namespace atv = brivanta::drivers::androidtv;

std::mutex printMu;
void say(const std::string& line) {
  std::lock_guard lk(printMu);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: brivanta-fake-androidtv IP MAC\n");
    return 2;
  }
  const std::string ip = argv[1];
  const auto wanted = platform::net::MagicPacket(argv[2]);
  if (!wanted) {
    std::fprintf(stderr, "brivanta-fake-androidtv: %s isn't a MAC address\n", argv[2]);
    return 2;
  }
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGUSR1);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  const atv::Identity cert = atv::NewIdentity("fake-androidtv").value();
  atv::testing::FakePairingTV pairing(cert, ip + ":6467", [](const std::string& c) { say("code " + c); }, true);
  atv::testing::FakeSet set(true, cert, ip + ":6466", say);
  auto udp = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4Any(), 9});
  if (!udp) {
    std::fprintf(stderr, "brivanta-fake-androidtv: %s\n", udp.error().Text().c_str());
    return 1;
  }
  platform::TaskGroup tasks;
  platform::net::UDPConn* sock = udp->get();
  (void)tasks.Go(
      "magic packets",
      [&] {
        std::vector<std::uint8_t> buf(1500);
        for (;;) {
          auto d = sock->ReadFrom(platform::Context::Background(), buf);
          if (!d) return;
          const std::span<const std::uint8_t> got(buf.data(), d->size);
          say("magic " + platform::HexEncode(got));
          if (std::equal(got.begin(), got.end(), wanted->begin(), wanted->end()) && set.Asleep()) {
            set.Wake();
            say("woken");
          }
        }
      },
      [sock] { (void)sock->Close(); });
  say("listening on " + ip);
  for (;;) {
    int sig = 0;
    if (sigwait(&sigs, &sig) != 0) continue;
    if (sig != SIGUSR1) break;
    set.Sleep();
    say("asleep");
  }
  // Gone at once: a pairing may still wait for its client.
  std::fflush(stdout);
  std::_Exit(0);
}
