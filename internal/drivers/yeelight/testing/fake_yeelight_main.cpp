// brivanta-fake-yeelight: one Yeelight bulb, for the end-to-end tests. It
// answers the LAN control commands on TCP at ADDR:PORT and the multicast
// search on UDP port 1982, naming IP:PORT as its address, as a bulb with that
// ID and model does; the maker's app is any program that connects and sends
// it a command.
//
//   brivanta-fake-yeelight ADDR:PORT IP ID MODEL
//
// Prints "listening on ..." once its sockets are open, then runs until
// SIGTERM or SIGINT.
#include <cstdio>
#include <string>

#include "internal/driver/testing/fake_main.h"
#include "internal/drivers/yeelight/testing/fake_yeelight.h"
#include "platform/net/ip.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: brivanta-fake-yeelight ADDR:PORT IP ID MODEL\n");
    return 2;
  }
  const auto at = platform::net::Addr::Parse(argv[1]);
  if (!at) return 2;
  brivanta::driver::testing::stopSignals stop;
  using brivanta::drivers::yeelight::testing::FakeYeelight;
  using brivanta::drivers::yeelight::testing::FakeYeelightServer;
  FakeYeelight bulb({.ID = argv[3], .Model = argv[4]});
  auto srv = FakeYeelightServer::Listen(bulb, *at);
  if (!srv) {
    std::fprintf(stderr, "brivanta-fake-yeelight: %s\n", srv.error().Text().c_str());
    return 1;
  }
  const std::string location = std::string(argv[2]) + ":" + std::to_string(at->port);
  if (auto s = (*srv)->AnswerSearch(platform::net::Addr{platform::net::IP::V4Any(), 1982}, location); !s) {
    std::fprintf(stderr, "brivanta-fake-yeelight: %s\n", s.error().Text().c_str());
    return 1;
  }
  stop.listenUntilStopped((*srv)->Addr().String());
  return 0;
}
