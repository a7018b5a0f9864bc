// brivanta-fake-govee: one Govee light with LAN control on, for the
// end-to-end tests. It answers scans on UDP 4001 (every address, the scan
// group joined) and status requests and commands on UDP 4003 of its own
// address, each answer going to port 4002 of the sender. Its UDP port 4010
// takes what the maker's app would send: {"cmd":"devStatus"} is answered
// there with the status, any other command changes the light and pushes its
// status to the last that asked.
//
//   brivanta-fake-govee IP DEVICE_ID SKU
//
// Prints "listening on ..." once every socket is open, then runs until
// SIGTERM or SIGINT.
#include <cstdio>

#include "internal/driver/testing/fake_main.h"
#include "internal/drivers/govee/testing/fake_govee.h"
#include "platform/net/ip.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: brivanta-fake-govee IP DEVICE_ID SKU\n");
    return 2;
  }
  const auto ip = platform::net::IP::Parse(argv[1]);
  if (!ip) return 2;
  brivanta::driver::testing::stopSignals stop;
  using brivanta::drivers::govee::testing::FakeGovee;
  auto light = FakeGovee::Listen({.Device = argv[2], .SKU = argv[3], .NamesIP = true}, *ip,
                                 {.Scan = 4001, .Control = 4003, .Answer = 4002, .JoinGroup = true, .App = 4010});
  if (!light) {
    std::fprintf(stderr, "brivanta-fake-govee: %s\n", light.error().Text().c_str());
    return 1;
  }
  stop.listenUntilStopped((*light)->ControlAddr().String());
  return 0;
}
