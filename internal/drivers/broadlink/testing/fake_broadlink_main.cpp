// brivanta-fake-broadlink: one emulated Broadlink RM blaster, for the
// end-to-end tests. It answers the protocol on UDP at ADDR:PORT (a real one
// listens on port 80) as a device of that type, MAC and name does; once in
// learning mode it hears CODE (hex) at its second check, as if a remote's
// button were pressed in between; it refuses to send REFUSED (hex).
//
//   brivanta-fake-broadlink ADDR:PORT MAC TYPE NAME CODE REFUSED
//
// Prints "listening on ..." once its socket is open, "learning" when asked
// to learn, "sent <hex>" for each code it sends and "refused <hex>" for
// each it refuses, then runs until SIGTERM or SIGINT.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/driver/testing/fake_main.h"
#include "internal/drivers/broadlink/testing/emulator.h"
#include "platform/hex.h"
#include "platform/net/ip.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: brivanta-fake-broadlink ADDR:PORT MAC TYPE NAME CODE REFUSED\n");
    return 2;
  }
  const auto at = platform::net::Addr::Parse(argv[1]);
  const auto code = platform::HexDecode(argv[5]);
  const auto refused = platform::HexDecode(argv[6]);
  if (!at || !code || !refused) return 2;
  brivanta::driver::testing::stopSignals stop;
  using namespace brivanta::drivers::broadlink::testing;
  Emulator device({.Type = static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 0)),
                   .MAC = argv[2],
                   .Name = argv[4],
                   .LearnAfter = 1,
                   .LearnCode = *code,
                   .Refused = *refused,
                   .OnEvent = [](std::string_view event, const brivanta::drivers::broadlink::Bytes& b) {
                     const std::string line = b.empty() ? std::string(event) : std::string(event) + " " + platform::HexEncode(b);
                     std::printf("%s\n", line.c_str());
                     std::fflush(stdout);
                   }});
  auto srv = Serve(device, *at);
  if (!srv) {
    std::fprintf(stderr, "brivanta-fake-broadlink: %s\n", srv.error().Text().c_str());
    return 1;
  }
  stop.listenUntilStopped((*srv)->LocalAddr().String());
  return 0;
}
