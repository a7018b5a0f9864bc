/*
 * Joins a server and a client in one process through the transport harness. The constructor fills
 * the node, creates the server and points the device side's handler at it, and only then opens the
 * session the client uses. A failed setup step aborts the process.
 */
#pragma once
// The server benchmarks' node: a dimmable light's clusters on each of n
// endpoints, served over loopback UDP to one controller session.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "tandrel/dm/node.h"
#include "tandrel/server/server.h"
#include "tandrel/server/testing/client.h"
#include "tandrel/server/testing/fake_cluster.h"

namespace tandrel::bench {

struct Lights {
  explicit Lights(std::uint16_t n) {
    dev = &h.Add();
    ctl = &h.Add();
    for (std::uint16_t ep = 1; ep <= n; ++ep) {
      dm::Info onoff{0x0006, 4, 1, {rw(0), rw(0x4000), rw(0x4001), rw(0x4002)}, {{0}, {1}, {2}}, {}, {}};
      dm::Info level{0x0008, 5, 3, {rw(0), rw(1), rw(2), rw(3), rw(0x0F), rw(0x11)}, {{0}, {1}}, {}, {}};
      auto a = std::make_shared<server::testing::FakeCluster>(onoff);
      auto b = std::make_shared<server::testing::FakeCluster>(level);
      dm::Endpoint e;
      e.ID = ep;
      if (!node.AddEndpoint(e, {a, b})) std::abort();
      // Only the On/Off cluster is kept, at index endpoint - 1: lights[7] belongs to endpoint 8.
      lights.push_back(a);
    }
    srv = server::Server::New({.Node = &node, .clock = clock.get()});
    {
      std::lock_guard lk(dev->mu);
      dev->handler = [this](const transport::Message& m) { srv->Handle(m); };
    }
    auto s = h.Open(*ctl, *dev, 0x20);
    if (!s) std::abort();
    client = std::make_unique<server::testing::Client>(*ctl, *s);
  }
  // The handler captures this, so a copy would leave it pointing at the old object.
  Lights(const Lights&) = delete;
  Lights& operator=(const Lights&) = delete;
  ~Lights() {
    client.reset();
    srv->Close();
  }

  static dm::Attr rw(std::uint32_t id) { return dm::Attr{id, dm::Privilege::kView, dm::Privilege::kOperate}; }

  // Members are destroyed in reverse order, so srv goes before the node and clock it was given
  // pointers to, and the harness goes last.
  transport::testing::Harness h;
  transport::testing::Side* dev = nullptr;
  transport::testing::Side* ctl = nullptr;
  std::shared_ptr<platform::testing::FakeClock> clock = std::make_shared<platform::testing::FakeClock>();
  dm::Node node;
  std::vector<std::shared_ptr<server::testing::FakeCluster>> lights;  // each endpoint's On/Off
  std::unique_ptr<server::Server> srv;
  std::unique_ptr<server::testing::Client> client;
};

}  // namespace tandrel::bench
