#pragma once
// The fixture of the server's tests: a device node serving a Server over a
// registry of fake clusters, and a controller node with a Client, both on
// loopback. The server runs on a manual clock of its own, so intervals and
// time-outs move only when a test advances it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tandrel/dm/node.h"
#include "tandrel/server/server.h"
#include "tandrel/server/testing/client.h"
#include "tandrel/server/testing/fake_cluster.h"
#include "platform/testing/fake_clock.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::server {

using testing::Attr;
using testing::Client;
using testing::FakeCluster;
using testing::Paths;
using testing::Report;
using transport::testing::WaitFor;

// Grants `held` on every cluster but those given their own privilege.
class FakeAccess final : public dm::AccessControl {
 public:
  bool Allowed(const dm::Subject& s, std::uint16_t, std::uint32_t cluster, dm::Privilege p) const override {
    std::lock_guard lk(mu);
    subjects.push_back(s);
    auto it = perCluster.find(cluster);
    return dm::Grants(it == perCluster.end() ? held : it->second, p);
  }
  mutable std::mutex mu;
  dm::Privilege held = dm::Privilege::kAdminister;
  std::map<std::uint32_t, dm::Privilege> perCluster;
  mutable std::vector<dm::Subject> subjects;
};

// A description with unsigned attributes readable with View and writable
// with Operate, and commands 0 and 1.
// Cluster IDs the tests describe their fake clusters with.
inline constexpr std::uint32_t kOnOff = 0x0006;
inline constexpr std::uint32_t kSwitch = 0x003B;

inline dm::Info Describe(std::uint32_t id, std::vector<dm::Attr> attrs, std::vector<dm::Cmd> cmds = {},
                         std::vector<dm::Ev> events = {}) {
  dm::Info i;
  i.ID = id;
  i.Revision = 1;
  i.Attributes = std::move(attrs);
  i.Commands = std::move(cmds);
  i.Events = std::move(events);
  return i;
}

inline dm::Attr RW(std::uint32_t id) { return dm::Attr{id, dm::Privilege::kView, dm::Privilege::kOperate}; }
inline dm::Attr RO(std::uint32_t id) { return dm::Attr{id, dm::Privilege::kView, dm::Privilege::kNone}; }

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = &h.Add();
    ctl = &h.Add();
  }
  // A test ends once the server waits for nothing from the controller: an
  // answer still on its way when the server closes would be left unread.
  void TearDown() override {
    client.reset();
    if (srv) srv->Close();
  }

  // Starts the server with cfg's limits and callbacks on this fixture's
  // registry, access, clock and log.
  void Start(Config cfg = {}) {
    cfg.Node = &node;
    if (!noAccess) cfg.Access = &access;
    cfg.clock = clock.get();
    if (!cfg.OnSaved) {
      cfg.OnSaved = [this](std::vector<server::Saved> list) {
        std::lock_guard lk(logMu);
        saves.push_back(std::move(list));
      };
    }
    cfg.Logf = [this](std::string_view l) {
      std::lock_guard lk(logMu);
      logs.emplace_back(l);
    };
    srv = Server::New(std::move(cfg));
    std::lock_guard lk(dev->mu);
    dev->handler = [this](const transport::Message& m) { srv->Handle(m); };
  }

  // A CASE-like session from the controller (as node peer on fabric 1),
  // with a Client on it.
  void Connect(std::uint64_t peer = 0xA0A) { client = std::make_unique<Client>(*ctl, OpenCASE(peer)); }
  void ConnectPASE() { client = std::make_unique<Client>(*ctl, OpenPASE()); }

  transport::SessionPtr OpenCASE(std::uint64_t peer) {
    auto s = transport::NodeTestAccess::Open(*ctl->node, platform::Context::Background(), dev->node->LocalAddr(),
                                             0x30, peer, 0xB0B, 1);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? *s : nullptr;
  }
  transport::SessionPtr OpenPASE() {
    auto s = h.Open(*ctl, *dev, 0x20);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? *s : nullptr;
  }

  // The server's side of the n-th session opened to it.
  transport::SessionPtr ServerSession(std::size_t n) {
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard lk(dev->mu);
      return dev->responded.size() >= n;
    }));
    std::lock_guard lk(dev->mu);
    return dev->responded.size() >= n ? dev->responded[n - 1] : nullptr;
  }

  std::shared_ptr<FakeCluster> Add(std::uint16_t ep, dm::Info info) {
    auto c = std::make_shared<FakeCluster>(std::move(info));
    auto existing = node.Endpoint(ep);
    std::vector<std::shared_ptr<dm::Cluster>> clusters;
    if (existing) {
      for (const auto& k : existing->Clusters()) {
        if (k->Info().ID != 0x001D) clusters.push_back(k);
      }
      EXPECT_TRUE(node.RemoveEndpoint(ep));
    }
    clusters.push_back(c);
    dm::Endpoint e;
    e.ID = ep;
    auto r = node.AddEndpoint(e, clusters);
    EXPECT_TRUE(r) << r.error().Text();
    return c;
  }

  // The lists handed to OnSaved so far.
  std::vector<std::vector<server::Saved>> Saves() {
    std::lock_guard lk(logMu);
    return saves;
  }
  std::vector<std::string> Logs() {
    std::lock_guard lk(logMu);
    return logs;
  }
  bool Logged(std::string_view text) {
    for (const auto& l : Logs()) {
      if (l == text) return true;
    }
    return false;
  }
  bool LoggedPart(std::string_view part) {
    for (const auto& l : Logs()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  transport::testing::Harness h;
  transport::testing::Side* dev = nullptr;
  transport::testing::Side* ctl = nullptr;
  std::shared_ptr<platform::testing::FakeClock> clock = std::make_shared<platform::testing::FakeClock>();
  dm::Node node;
  FakeAccess access;
  bool noAccess = false;
  std::mutex logMu;
  std::vector<std::string> logs;
  std::vector<std::vector<server::Saved>> saves;
  std::unique_ptr<Server> srv;
  std::unique_ptr<Client> client;
};

// The (endpoint, cluster, attribute) of each attribute report, data or
// status, in order.
inline std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> PathsOf(const std::vector<Report>& reports) {
  std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> out;
  for (const auto& r : reports) {
    for (const auto& a : r.Attrs) {
      const im::AttributePath& p = a.Data ? a.Data->Path : a.Status->Path;
      out.emplace_back(p.Endpoint.value_or(-1), p.Cluster.value_or(0), p.Attribute.value_or(0));
    }
  }
  return out;
}

}  // namespace tandrel::server
