// The interaction-model server over loopback UDP, as a controller sees it:
//   ReadAll         a wildcard read of every attribute of a node of 20
//                   endpoints (several chunks, each acknowledged);
//   ReportOneChange one attribute changed on a node of 20 endpoints with a
//                   wildcard subscription, until its report is answered.
#include <benchmark/benchmark.h>

#include "tandrel/dm/node.h"
#include "tandrel/server/server.h"
#include "tandrel/server/testing/client.h"
#include "tandrel/server/testing/fake_cluster.h"
#include "platform/testing/fake_clock.h"

namespace {

using namespace tandrel;
using server::testing::FakeCluster;

dm::Attr rw(std::uint32_t id) { return dm::Attr{id, dm::Privilege::kView, dm::Privilege::kOperate}; }

// A light's worth of clusters on each of 20 endpoints.
struct Fixture {
  Fixture() {
    dev = &h.Add();
    ctl = &h.Add();
    for (std::uint16_t ep = 1; ep <= 20; ++ep) {
      dm::Info onoff{0x0006, 4, 1, {rw(0), rw(0x4000), rw(0x4001), rw(0x4002)}, {{0}, {1}, {2}}, {}, {}};
      dm::Info level{0x0008, 5, 3, {rw(0), rw(1), rw(2), rw(3), rw(0x0F), rw(0x11)}, {{0}, {1}}, {}, {}};
      auto a = std::make_shared<FakeCluster>(onoff);
      auto b = std::make_shared<FakeCluster>(level);
      dm::Endpoint e;
      e.ID = ep;
      if (!node.AddEndpoint(e, {a, b})) std::abort();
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
  ~Fixture() {
    client.reset();
    srv->Close();
  }

  transport::testing::Harness h;
  transport::testing::Side* dev = nullptr;
  transport::testing::Side* ctl = nullptr;
  std::shared_ptr<platform::testing::FakeClock> clock = std::make_shared<platform::testing::FakeClock>();
  dm::Node node;
  std::vector<std::shared_ptr<FakeCluster>> lights;
  std::unique_ptr<server::Server> srv;
  std::unique_ptr<server::testing::Client> client;
};

const server::testing::Paths kAll = {.attrs = {server::testing::Attr(std::nullopt, std::nullopt, std::nullopt)}};

void ReadAll(benchmark::State& state) {
  Fixture f;
  std::size_t chunks = 0, reports = 0;
  for (auto _ : state) {
    auto r = f.client->Read(kAll);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    chunks = r->size();
    reports = 0;
    for (const auto& c : *r) reports += c.Attrs.size();
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["attributes"] = static_cast<double>(reports);
}
BENCHMARK(ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReportOneChange(benchmark::State& state) {
  Fixture f;
  if (auto p = f.client->Subscribe(kAll, 0, 3600); !p) {
    state.SkipWithError(p.error().Text().c_str());
    return;
  }
  std::uint64_t v = 0;
  for (auto _ : state) {
    f.lights[7]->SetUint(0, ++v);
    auto r = f.client->NextReport();
    if (!r || r->Attrs.size() != 1) {
      state.SkipWithError("no report of the one change");
      break;
    }
  }
}
BENCHMARK(ReportOneChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
