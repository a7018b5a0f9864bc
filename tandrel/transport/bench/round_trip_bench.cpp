// Round trips of a small request and its response on an established PASE
// session between two nodes over loopback UDP: each iteration is one Request
// answered by an echoing handler (request, response with the piggybacked
// acknowledgement, standalone acknowledgement of the response). Besides the
// rate it reports the whole process's CPU time per datagram, since the work
// is spread over the event loops, readers and delivery tasks of both nodes.
#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>

#include "tandrel/spake2p/verifier.h"
#include "tandrel/transport/node.h"

namespace {

using namespace tandrel;

double ProcessCPUSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::unique_ptr<transport::Node> NewNode(transport::Config cfg) {
  auto udp = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
  if (!udp) std::abort();
  auto n = transport::Node::New(std::move(*udp), std::move(cfg));
  if (!n) std::abort();
  return std::move(*n);
}

void RoundTrip(benchmark::State& state) {
  const std::vector<std::uint8_t> salt(16, 0x5A);
  transport::Config dev;
  dev.Verifier = spake2p::NewVerifier(20202021, salt, 1000).value();
  dev.Salt = salt;
  dev.Iterations = 1000;
  dev.Handler = [](const transport::Message& m) { (void)m.Reply(0x02, m.Payload); };
  auto device = NewNode(std::move(dev));
  auto controller = NewNode({});
  std::jthread t1([&] { (void)device->Serve(); });
  std::jthread t2([&] { (void)controller->Serve(); });

  auto bg = platform::Context::Background();
  auto session = controller->PASE(bg, device->LocalAddr(), 20202021);
  if (!session) {
    state.SkipWithError(session.error().Text().c_str());
  } else {
    const std::vector<std::uint8_t> request(static_cast<std::size_t>(state.range(0)), 0xAB);
    const auto sent_before = device->Stats().Sent + controller->Stats().Sent;
    const double cpu_before = ProcessCPUSeconds();
    for (auto _ : state) {
      auto resp = (*session)->Request(bg, 0x0001, 0x01, request);
      if (!resp) {
        state.SkipWithError(resp.error().Text().c_str());
        break;
      }
      benchmark::DoNotOptimize(resp->Payload.data());
    }
    const double cpu = ProcessCPUSeconds() - cpu_before;
    // The last standalone acknowledgement may still be on its way.
    const auto datagrams = device->Stats().Sent + controller->Stats().Sent - sent_before;
    state.SetItemsProcessed(state.iterations());
    state.counters["datagrams"] = benchmark::Counter(static_cast<double>(datagrams));
    if (datagrams > 0) state.counters["cpu_us_per_datagram"] = cpu * 1e6 / static_cast<double>(datagrams);
    if (state.iterations() > 0) {
      state.counters["cpu_us_per_round_trip"] = cpu * 1e6 / static_cast<double>(state.iterations());
    }
  }
  (void)controller->Close();
  (void)device->Close();
}
BENCHMARK(RoundTrip)->Arg(16)->Arg(512)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
