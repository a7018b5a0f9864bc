// brivanta-fake-tuya: Tuya devices on the local network, for the end-to-end
// tests. Each device serves the local protocol on TCP (port 6668 unless
// -port) of its own address and is announced every half second to each
// -announce target, as plain JSON or, with /framed, as a 3.3 frame under the
// key of -seed. A control port takes one line per connection, as the maker's
// app would act on a device, and answers one line:
//   get ID           -> the data points as JSON
//   set ID DP JSON   -> ok
//
//   brivanta-fake-tuya [-port P] [-control ADDR:PORT] [-seed S]
//                      [-announce ADDR:PORT[/framed]]... ID,KEY,VERSION,IP,DPS...
//
// Prints "listening on ..." once every socket is open, then runs until
// SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/tuya/discover.h"
#include "internal/drivers/tuya/testing/fake_device.h"
#include "platform/json.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace {

namespace tuya = brivanta::drivers::tuya;
using tuya::testing::FakeDevice;
using tuya::testing::FakeServer;

int fakeTuyaUsage() {
  std::fprintf(stderr,
               "usage: brivanta-fake-tuya [-port P] [-control ADDR:PORT] [-seed S] [-announce ADDR:PORT[/framed]]... "
               "ID,KEY,VERSION,IP,DPS...\n");
  return 2;
}

tuya::Value fakeValue(const platform::json::Json& j) {
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  return std::monostate{};
}

struct member {
  std::unique_ptr<FakeDevice> dev;
  std::unique_ptr<FakeServer> srv;
  std::string ip;
};

std::string control(std::vector<member>& ms, const std::string& line) {
  std::istringstream in(line);
  std::string word, id;
  in >> word >> id;
  for (member& m : ms) {
    if (m.dev->Tuya().ID != id) continue;
    if (word == "get") return tuya::dpsJSON(m.dev->Points());
    if (word == "set") {
      std::string dp, rest;
      in >> dp;
      std::getline(in, rest);
      auto j = platform::json::Parse(rest);
      if (!j) return "bad value";
      m.dev->SetDP(dp, fakeValue(*j));
      return "ok";
    }
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = tuya::kPort;
  std::string controlAt = "127.0.0.1:7000", seed;
  struct target {
    platform::net::Addr at;
    bool framed;
  };
  std::vector<target> targets;
  std::vector<member> members;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (a == "-control" && i + 1 < argc) {
      controlAt = argv[++i];
    } else if (a == "-seed" && i + 1 < argc) {
      seed = argv[++i];
    } else if (a == "-announce" && i + 1 < argc) {
      std::string t = argv[++i];
      const bool framed = t.ends_with("/framed");
      if (framed) t.resize(t.size() - 7);
      auto at = platform::net::Addr::Parse(t);
      if (!at) return fakeTuyaUsage();
      targets.push_back({*at, framed});
    } else {
      std::vector<std::string> parts;
      std::stringstream in(a);
      for (std::string p; std::getline(in, p, ',');) parts.push_back(p);
      if (parts.size() < 4) return fakeTuyaUsage();
      std::string dps;
      for (std::size_t k = 4; k < parts.size(); ++k) dps += (k > 4 ? "," : "") + parts[k];
      auto j = platform::json::Parse(dps.empty() ? "{}" : dps);
      if (!j || !j->is_object()) return fakeTuyaUsage();
      tuya::DPs points;
      for (const auto& [k, v] : j->items()) points[k] = fakeValue(v);
      members.push_back({std::make_unique<FakeDevice>(tuya::testing::FakeTuya{
                             .ID = parts[0], .Key = parts[1], .Version = parts[2], .Points = std::move(points)}),
                         nullptr, parts[3]});
    }
  }
  if (members.empty()) return fakeTuyaUsage();

  // Blocked before any task starts, so every task inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  for (member& m : members) {
    auto ip = platform::net::IP::Parse(m.ip);
    if (!ip) return fakeTuyaUsage();
    auto srv = FakeServer::Listen(*m.dev, platform::net::Addr{*ip, port});
    if (!srv) {
      std::fprintf(stderr, "brivanta-fake-tuya: %s\n", srv.error().Text().c_str());
      return 1;
    }
    m.srv = std::move(*srv);
  }
  auto ctlAddr = platform::net::Addr::Parse(controlAt);
  if (!ctlAddr) return fakeTuyaUsage();
  auto ctl = platform::net::ListenTCP(*ctlAddr);
  if (!ctl) {
    std::fprintf(stderr, "brivanta-fake-tuya: %s\n", ctl.error().Text().c_str());
    return 1;
  }
  auto sender = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4Any(), 0});
  if (!sender) return 1;
  const auto key = tuya::broadcastKey(seed);

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  (void)tasks.Go(
      "fake tuya control",
      [&] {
        for (;;) {
          auto c = (*ctl)->Accept(ctx);
          if (!c) return;
          std::string line;
          std::uint8_t b = 0;
          while (line.size() < 4096) {
            auto n = (*c)->Read(ctx, std::span<std::uint8_t>(&b, 1));
            if (!n || b == '\n') break;
            line.push_back(static_cast<char>(b));
          }
          const std::string answer = control(members, line) + "\n";
          (void)(*c)->Write(ctx, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(answer.data()),
                                                               answer.size()));
          (void)(*c)->Close();
        }
      },
      [&] { (void)(*ctl)->Close(); });
  (void)tasks.Go("fake tuya announce", [&] {
    for (;;) {
      for (const member& m : members) {
        const std::string json = tuya::testing::announcementJSON(m.dev->Tuya().ID, m.ip, m.dev->Tuya().Version);
        for (const target& t : targets) {
          if (t.framed && !key) continue;
          const tuya::Bytes out = t.framed ? tuya::testing::framedAnnouncement(json, *key)
                                           : tuya::Bytes(json.begin(), json.end());
          (void)(*sender)->WriteTo(ctx, out, t.at);
        }
      }
      if (!platform::SystemClock().Sleep(ctx, std::chrono::milliseconds(500))) return;
    }
  });
  std::printf("listening on %s port %u with %zu devices, control %s\n", members.front().ip.c_str(), port,
              members.size(), controlAt.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  cancel();
  (void)(*ctl)->Close();
  (void)(*sender)->Close();
  tasks.Wait();
  return 0;
}
