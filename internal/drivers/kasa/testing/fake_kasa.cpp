// brivanta-fake-kasa: Kasa devices on the local network, for the end-to-end
// tests. Each device answers the local protocol on TCP port 9999 of its own
// address; one UDP socket answers discovery broadcasts for all of them, each
// answer sent from its device's address.
//
//   brivanta-fake-kasa [-udp ADDR:PORT] KIND,IP,DEVICE_ID,ALIAS[,SOCKET...]...
//
// KIND is outlet, switch, dimmer, strip (the names after ALIAS are its
// sockets') or bulb. Prints "listening on ..." once every socket is open,
// then runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/drivers/kasa/proto.h"
#include "internal/drivers/kasa/testing/fake_device.h"
#include "platform/net/ip.h"

namespace {

using brivanta::drivers::kasa::testing::FakeDevice;
using brivanta::drivers::kasa::testing::FakeResponder;
using brivanta::drivers::kasa::testing::FakeServer;
using brivanta::drivers::kasa::testing::FakePlug;

int fakeKasaUsage() {
  std::fprintf(stderr, "usage: brivanta-fake-kasa [-udp ADDR:PORT] KIND,IP,DEVICE_ID,ALIAS[,SOCKET...]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string udp = "0.0.0.0:9999";
  struct plug {
    FakePlug fake;
    std::string ip;
  };
  std::vector<plug> plugs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-udp" && i + 1 < argc) {
      udp = argv[++i];
      continue;
    }
    std::vector<std::string> parts;
    std::stringstream in(a);
    for (std::string p; std::getline(in, p, ',');) parts.push_back(p);
    if (parts.size() < 4) return fakeKasaUsage();
    plug s;
    s.fake.Kind = parts[0];
    s.ip = parts[1];
    s.fake.DeviceID = parts[2];
    s.fake.Alias = parts[3];
    s.fake.Sockets.assign(parts.begin() + 4, parts.end());
    plugs.push_back(std::move(s));
  }
  if (plugs.empty()) return fakeKasaUsage();

  // Blocked before any task starts, so every task inherits the mask and the
  // signals wait for sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::vector<std::unique_ptr<FakeDevice>> devices;
  std::vector<std::unique_ptr<FakeServer>> servers;
  std::vector<FakeResponder::Member> members;
  for (const plug& s : plugs) {
    auto ip = platform::net::IP::Parse(s.ip);
    if (!ip) return fakeKasaUsage();
    devices.push_back(std::make_unique<FakeDevice>(s.fake));
    auto srv = FakeServer::Listen(*devices.back(), platform::net::Addr{*ip, brivanta::drivers::kasa::kPort});
    if (!srv) {
      std::fprintf(stderr, "brivanta-fake-kasa: %s\n", srv.error().Text().c_str());
      return 1;
    }
    servers.push_back(std::move(*srv));
    members.push_back({devices.back().get(), *ip});
  }
  auto at = platform::net::Addr::Parse(udp);
  if (!at) return fakeKasaUsage();
  auto responder = FakeResponder::Listen(*at, members);
  if (!responder) {
    std::fprintf(stderr, "brivanta-fake-kasa: %s\n", responder.error().Text().c_str());
    return 1;
  }
  std::printf("listening on %s with %zu devices\n", (*responder)->Addr().String().c_str(), devices.size());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
