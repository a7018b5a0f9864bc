#pragma once
// The Reolink start-up over a fresh bridge folder, for the start and alert
// tests: the cameras given are saved, then started on the fake clock with
// their tasks in the rig's group, inside a test network's side a when one is
// given. The home networks read as unreadable meanwhile, so battery cameras
// fail their searches at once instead of looking round the machine's
// networks. Tests only.
//
//   startRig rig;
//   rig.start({porch}, {.mail = 0, .hook = 0});   // port 0: free ports
//   ... rig.served, rig.log ...
//
// Thread-safety: one test task uses a rig.
// Lifetime: stop (or the destructor) ends the start-up's context, closes the
// camera servers and waits for every task.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/drivers/reolink/dialer.h"
#include "internal/hapcam/testing/served.h"
#include "platform/net/testnet.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink::testing {

struct startRig {
  explicit startRig(const platform::net::TestNetwork* n = nullptr) : net(n), oldNets(homeNets) {
    accounts::AddBuiltinList("reolink", accounts::RecordOf<ReolinkAccount>());
    homeNets = [] { return platform::Result<std::vector<platform::net::IfAddr>>(platform::Fail("no networks")); };
    env.Dir = dir.path() + "/bridge";
    env.Code = hapcam::testing::ServedAccessory::kCode;
    env.Logger = log.Func();
    env.Clock = &clock;
    env.Tasks = &tasks;
    env.CameraPicture = std::chrono::minutes(5);
  }
  ~startRig() {
    stop();
    homeNets = oldNets;
  }
  startRig(const startRig&) = delete;
  startRig& operator=(const startRig&) = delete;

  void start(const std::vector<ReolinkAccount>& cams, alertPorts ports = {}) {
    ASSERT_TRUE(accounts::SetDriverList(env.Accounts, "reolink", cams));
    {
      auto lock = accounts::Lock::Take(env.Dir);
      ASSERT_TRUE(lock);
      ASSERT_TRUE(accounts::Save(env.Dir, env.Accounts));
    }
    auto [ctx, c] = platform::WithCancel(platform::Context::Background());
    env.Ctx = ctx;
    cancel = c;
    if (net != nullptr) {
      net->Run(platform::net::TestNetwork::kA, [&] { served = startReolink(env, ports); });
    } else {
      served = startReolink(env, ports);
    }
  }
  void stop() {
    cancel();
    for (auto& s : served) {
      (void)s.b->Server().Close();
      s.ca->Close();
    }
    tasks.Wait();
    served.clear();
  }

  const platform::net::TestNetwork* net;
  decltype(homeNets) oldNets;
  platform::testing::TempDir dir{"reolink-start"};
  platform::testing::LogLines log;
  platform::testing::FakeClock clock;
  platform::TaskGroup tasks;
  driver::driverEnv env;
  platform::CancelFunc cancel = [] {};
  std::vector<driver::camServer> served;
};

}  // namespace brivanta::drivers::reolink::testing
