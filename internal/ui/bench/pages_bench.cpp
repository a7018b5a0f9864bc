// Pages per second and the p50/p99 time of one request with 50 clients at
// once, over loopback through the HTTP server the program uses: the page
// frame drawn for "/" and a signed-in fragment (the log's polling request).
//
//   cmake --build build/release --target brivanta_ui_bench && build/release/bench/brivanta_ui_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/ui/logs.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "platform/http/client.h"
#include "platform/http/server.h"

namespace {

using namespace brivanta;

constexpr int kClients = 50;
constexpr int kPerClient = 20;

struct Site {
  std::string dir;
  std::shared_ptr<ui::Store> store;
  std::unique_ptr<ui::Server> ui;
  std::unique_ptr<platform::http::Server> http;
  std::string base;
  std::string cookie;

  Site() {
    char tmpl[] = "/tmp/brivanta-uibench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const std::string path = dir + "/ui.json";
    auto opened = ui::Store::OpenStore(path);
    if (!opened) throw std::runtime_error(opened.error().Text());
    // A stored hash is all the sign-in guard needs.
    {
      std::ifstream in(path);
      auto rec = ui::decodeRecord(std::string(std::istreambuf_iterator<char>(in), {}));
      if (!rec) throw std::runtime_error(rec.error().Text());
      rec->hash.assign(32, 7);
      rec->salt.assign(16, 9);
      rec->iterations = 1;
      rec->setup_code.clear();
      std::ofstream(path, std::ios::trunc) << ui::encodeRecord(*rec);
    }
    store = std::shared_ptr<ui::Store>(std::move(*opened));
    auto logs = std::make_shared<ui::Logs>(2000);
    for (int i = 0; i < 2000; ++i) (void)logs->Write("2026/03/05 14:03:09 timer 3: done after 45s\n");
    ui::Config cfg;
    cfg.Name = "Helper";
    cfg.Version = "bench";
    cfg.Dir = dir;
    cfg.Store = store;
    cfg.Logs = logs;
    auto s = ui::Server::New(std::move(cfg));
    if (!s) throw std::runtime_error(s.error().Text());
    ui = std::move(*s);
    platform::http::ServerOptions so;
    so.max_connections_per_peer = kClients * 2;
    auto h = platform::http::Server::Listen("127.0.0.1:0", ui->Handler(), so);
    if (!h) throw std::runtime_error(h.error().Text());
    http = std::move(*h);
    base = "http://" + http->Addr().String();
    cookie = "brivanta_session_" + std::to_string(http->Addr().port) + "=" +
             store->NewSession(std::chrono::system_clock::now());
  }
  ~Site() {
    http->Close();
    std::filesystem::remove_all(dir);
  }
};

// path empty: the log page's poll for its last ten lines.
void parallel(benchmark::State& state, std::string path, bool signedIn, int kClients = ::kClients) {
  Site site;
  if (path.empty()) path = "/part/logs?after=1990&boot=" + site.ui->boot();
  std::vector<double> times;
  std::int64_t pages = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> each(kClients);
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> clients;
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
          platform::http::Client client;
          platform::http::Request req;
          req.url = site.base + path;
          if (signedIn) req.headers.emplace_back("Cookie", site.cookie);
          for (int i = 0; i < kPerClient; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = client.Do(platform::Context::Background(), req);
            if (!r || r->status != 200) ++failed;
            each[c].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
          }
        });
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed > 0) state.SkipWithError("a request failed");
    for (auto& e : each) times.insert(times.end(), e.begin(), e.end());
    pages += kClients * kPerClient;
  }
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<std::size_t>(q * (times.size() - 1))]; };
  state.counters["pages_per_s"] = seconds > 0 ? static_cast<double>(pages) / seconds : 0;
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void BM_PageFrame(benchmark::State& state) { parallel(state, "/", true); }
void BM_SignedInFragment(benchmark::State& state) { parallel(state, "", true); }

// The handler alone, without sockets: 50 tasks calling it at once.
void BM_PageFrameInProcess(benchmark::State& state) {
  Site site;
  platform::http::ServerRequest req;
  req.method = "GET";
  req.target = req.path = "/";
  req.headers = {{"Host", "127.0.0.1:" + std::to_string(site.http->Addr().port)}, {"Cookie", site.cookie}};
  std::int64_t pages = 0;
  for (auto _ : state) {
    std::vector<std::jthread> tasks;
    for (int c = 0; c < kClients; ++c) {
      tasks.emplace_back([&] {
        for (int i = 0; i < kPerClient; ++i) benchmark::DoNotOptimize(site.ui->ServeHTTP(req));
      });
    }
    tasks.clear();
    pages += kClients * kPerClient;
  }
  state.SetItemsProcessed(pages);
}

// One client alone: the cost of a request without contention.
void BM_PageFrameOneClient(benchmark::State& state) { parallel(state, "/", true, 1); }

BENCHMARK(BM_PageFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SignedInFragment)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageFrameInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageFrameOneClient)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
