#pragma once
// What the Ring account tests share: a fake clock, the fake cloud with a
// signed-in client, the bridge's numbering in memory, a task group for the
// account's writes, and the account's log; optionally the fake location hub,
// reached through a fixed route with a ticket from the fake cloud.
//
//   AccountEnv env;                       // in a test fixture
//   auto a = env.Make({chimeItem});
//   ASSERT_TRUE(env.Write(*a->chimes[key].ding->Char("25"), true));
//
// Thread-safety: one test drives it; the account's tasks may run meanwhile.
// Lifetime: the clock and the task group outlive every account it makes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/hap_account.h"
#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/testing/node_fake.h"
#include "pellow/hap/status.h"
#include "platform/file.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::ring::testing {

inline constexpr const char* kHubHost = "hub.ring.test";

using nlohmann::json;
using nlohmann::ordered_json;
using platform::testing::certFiles;
using platform::testing::makeCert;
using platform::testing::NodeFake;
using namespace std::chrono_literals;

// The fake location hub (tests/ring-hub/hub.js); it ends when it goes.
using Hub = NodeFake;

// One hub device's document: its general and device parts.
inline ordered_json hubDoc(ordered_json general, ordered_json device = ordered_json::object()) {
  return {{"general", {{"v2", std::move(general)}}}, {"device", {{"v1", std::move(device)}}}};
}

inline Item MakeItem(std::string kind, std::string id, std::string name, std::string location = "L1",
                     std::string type = "") {
  Item it;
  it.Kind = std::move(kind);
  it.ID = std::move(id);
  it.Name = std::move(name);
  it.Location = std::move(location);
  it.Type = std::move(type);
  return it;
}

// Waits (at most 60 s, for a loaded machine) until pred holds.
inline bool Eventually(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The status a write was refused with; 0 for an accepted one.
inline std::int64_t StatusOf(const platform::Result<void>& r) {
  return r ? 0 : pellow::hap::toStatus(r.error()).Code;
}

// The hub's certificate, made once per process, and the roots that trust it.
struct HubFiles {
  platform::testing::TempDir dir{"ring-acc-hub"};
  certFiles cert;
  std::string roots;
  std::string skip;  // why the hub can't run here, or empty
};
inline HubFiles& hubFiles() {
  // Destroyed at exit, which removes its folder.
  static HubFiles files;
  static HubFiles* f = [] {
    HubFiles* h = &files;
    h->cert = makeCert(h->dir.path(), "hub", kHubHost);
    auto pem = platform::ReadFile(h->cert.cert);
    if (pem) h->roots = *pem;
    const std::string src = BRIVANTA_RING_HUB_DIR;
    auto ready = platform::testing::InstallNodePeer(src, BRIVANTA_RING_HUB_BUILD, {src + "/hub.js"}, "ws");
    if (!ready) {
      h->skip = ready.error().Text();
    } else if (!*ready) {
      h->skip = "node and npm are not installed: the fake Ring hub needs them";
    }
    return h;
  }();
  return *f;
}

class AccountEnv {
 public:
  AccountEnv() : cloud(FakeCloud::Start()), client(cloud->NewClient(NewHardwareID(), cloud->IssueRefresh())) {}
  ~AccountEnv() { tasks.Wait(); }

  // Starts the fake hub for location "L1" with these hubs' device documents
  // (hub uuid → documents).
  [[nodiscard]] bool StartHub(const std::vector<std::pair<std::string, ordered_json>>& hubs) {
    hub = Hub::Start(std::string(BRIVANTA_RING_HUB_BUILD) + "/hub.js", hubFiles().cert);
    if (!hub) return false;
    ordered_json assets = ordered_json::array();
    for (const auto& [uuid, docs] : hubs) {
      hub->Do({{"hub", uuid}, {"devices", docs}});
      assets.push_back({{"uuid", uuid}, {"kind", "base_station_v1"}});
    }
    const ordered_json ticket = {{"assets", assets}, {"host", kHubHost}, {"ticket", "t1"}};
    cloud->Route(Host::kLocation, "GET", "/api/v1/clap/tickets", [ticket](const platform::http::ServerRequest&) {
      platform::http::ServerResponse r;
      r.headers = {{"Content-Type", "application/json"}};
      r.body = ticket.dump();
      return r;
    });
    return true;
  }

  enum class On { kFakeClock, kSystemClock };
  [[nodiscard]] std::shared_ptr<Account> Make(std::vector<Item> items, On time = On::kFakeClock) {
    AccountOptions o;
    o.clock = time == On::kFakeClock ? &clock : nullptr;
    o.tasks = &tasks;
    if (hub) {
      o.Socket = SocketOptions{.Domain = "ring.test",
                               .ConnectTo = {fmt::format("{}:443:127.0.0.1:{}", kHubHost, hub->Port())},
                               .RootsPEM = hubFiles().roots};
    }
    auto a = NewAccount(client, std::move(items), ids, log.Func(), o);
    EXPECT_TRUE(a) << a.error().Text();
    return a ? *a : nullptr;
  }

  // A controller's write as the accessory server makes it: the handler,
  // then the value stored when the handler took it.
  platform::Result<void> Write(pellow::hap::Characteristic& c, const pellow::hap::Value& v) {
    auto r = c.OnWrite(v);
    if (r) c.SetValue(pellow::hap::Input(v));
    return r;
  }

  // The device list the fake cloud answers with.
  void Devices(const std::string& json) { cloud->SetDevices(json); }

  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  driver::testing::testIDs ids;
  std::unique_ptr<FakeCloud> cloud;
  std::shared_ptr<Client> client;
  std::unique_ptr<Hub> hub;
  platform::TaskGroup tasks;
};

}  // namespace brivanta::drivers::ring::testing
