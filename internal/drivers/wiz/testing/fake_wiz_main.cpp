// brivanta-fake-wiz: one WiZ light or plug, for the end-to-end tests. It
// answers the JSON methods on UDP at ADDR:PORT (0.0.0.0:38899 hears the
// registration broadcast too), as a device with that MAC address and module
// name does; the maker's app is any program that sends it a setPilot.
//
//   brivanta-fake-wiz ADDR:PORT MAC MODULE
//
// Prints "listening on ..." once its socket is open, then runs until
// SIGTERM or SIGINT.
#include <cstdio>

#include "internal/driver/testing/fake_main.h"
#include "internal/drivers/wiz/testing/fake_wiz.h"
#include "platform/net/ip.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: brivanta-fake-wiz ADDR:PORT MAC MODULE\n");
    return 2;
  }
  const auto at = platform::net::Addr::Parse(argv[1]);
  if (!at) return 2;
  brivanta::driver::testing::stopSignals stop;
  using brivanta::drivers::wiz::testing::FakeWiz;
  using brivanta::drivers::wiz::testing::FakeWizServer;
  FakeWiz device({.MAC = argv[2], .Module = argv[3], .Firmware = "1.22.0"});
  auto srv = FakeWizServer::Listen(device, *at);
  if (!srv) {
    std::fprintf(stderr, "brivanta-fake-wiz: %s\n", srv.error().Text().c_str());
    return 1;
  }
  stop.listenUntilStopped((*srv)->Addr().String());
  return 0;
}
