// The helper's side of sleeping cameras' motion alerts, end to end in a
// private network namespace: a camera saved with a hook key and a mail key
// is started by the start-up as its own HomeKit server, on the real ports
// 2525 and 8751 (free inside the namespace); swaks signs in with PLAIN and
// then LOGIN and mails the camera's mailbox, curl posts a wake for motion to
// its webhook, and after each the pinned hap-controller
// (tests/reolink-home/alerts.js) sees Motion Detected turn on, then off once
// the test's clock has moved 30 s on. python3's smtplib then runs the mail
// server's edge cases (tests/reolink-home/smtp_edges.py). A second test
// checks with ss that nothing listens without a camera, and no webhook
// server without a hook key. Skipped without namespaces, node, npm, ffmpeg,
// swaks, curl or python3.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "internal/accounts/accounts.h"
#include "internal/drivers/reolink/alerts.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/drivers/reolink/recording.h"
#include "internal/drivers/reolink/testdata/start_rig.h"
#include "internal/hapcam/testing/served.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/net/tcp.h"
#include "platform/net/testnet.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink {
namespace {

namespace fs = std::filesystem;
using platform::net::TestNetwork;
using testing::startRig;

constexpr const char* kHomeBox = "cam-0123456789abcdef";
constexpr const char* kHomeHook = "00112233445566778899aabbccddeeff";

// Waits (bounded, on real time) for a file another process makes, or for
// the run to be over.
bool fileComes(const fs::path& p, const std::atomic<bool>& over) {
  for (int i = 0; i < 120000 && !over; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fs::exists(p);
}

std::string slurp(const std::string& path) {
  auto t = platform::ReadFile(path);
  return t ? *t : "";
}

// Runs argv in the namespace side to its end; its output, and whether it
// exited with 0.
std::pair<std::string, bool> runIn(const TestNetwork& net, const std::vector<std::string>& argv,
                                   const std::string& out) {
  auto pid = net.Spawn(TestNetwork::kA, argv, out);
  if (!pid) return {pid.error().Text(), false};
  const int status = platform::net::WaitProcess(*pid);
  return {slurp(out), status == 0};
}

bool haveTools() {
  return platform::net::RunCommand({"sh", "-c", "command -v swaks && command -v curl && command -v python3"}).has_value();
}

TEST(ReolinkAlertsHome, MailAndWebhookTurnMotionOnInHome) {
  const std::string peers = BRIVANTA_REOLINK_PEERS_BUILD;
  auto ready = hapcam::testing::ControllerReady(
      BRIVANTA_HAP_CONTROLLER_DIR, peers,
      {std::string(BRIVANTA_REOLINK_HOME_DIR) + "/alerts.js", BRIVANTA_HAP_PEER_JS});
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the Reolink end-to-end test needs them";
  if (!haveTools()) GTEST_SKIP() << "swaks, curl or python3 is not installed";
  auto net = TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();

  startRig h(net->get());
  ReolinkAccount porch;
  porch.Serial = "S1";
  porch.Address = "192.0.2.9";  // nothing there: the test never needs the camera itself
  porch.Name = "Porch";
  porch.Password = "secret99";
  porch.Hook = kHomeHook;
  porch.Mail = kHomeBox;
  h.start({porch});
  ASSERT_EQ(h.served.size(), 1U) << h.log.All();
  auto pw = mailPassword(h.env.Dir);
  ASSERT_TRUE(pw);

  std::shared_ptr<platform::net::Listener> ln;
  (*net)->Run(TestNetwork::kA, [&] {
    auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
    if (l) ln = std::move(*l);
  });
  ASSERT_TRUE(ln);
  (void)h.tasks.Go("hap", [b = h.served[0].b, ln] { (void)b->Server().Serve(*ln); });

  const fs::path scratch = h.dir.path();
  const fs::path subscribed = scratch / "subscribed";
  const std::string prefix = (scratch / "seen-").string();
  const std::string box = std::string(kHomeBox) + "@" + std::string(kMailDomain);
  std::atomic<bool> over{false};
  std::string alerts;  // what the alerting side saw, for the failure message
  std::jthread alerting = (*net)->Start(TestNetwork::kA, [&] {
    auto swaks = [&](const char* auth) {
      return runIn(**net,
                   {"swaks", "--server", "127.0.0.1", "--port", "2525", "--auth", auth, "--auth-user", box,
                    "--auth-password", *pw, "--from", "camera@example.org", "--to", box, "--h-Subject", "Motion"},
                   (scratch / "swaks.out").string());
    };
    auto curl = [&] {
      return runIn(**net,
                   {"curl", "-sS", "-X", "POST", "-d", R"({"data":{"event":"wake","reason":"pir"}})",
                    fmt::format("http://127.0.0.1:8751/reolink/{}", kHomeHook)},
                   (scratch / "curl.out").string());
    };
    if (!fileComes(subscribed, over)) return;
    for (int round = 1; round <= 3; ++round) {
      auto [out, ok] = round == 1 ? swaks("PLAIN") : round == 2 ? swaks("LOGIN") : curl();
      alerts += fmt::format("round {}: {}\n{}\n", round, ok ? "ok" : "FAILED", out);
      if (!ok) return;
      if (!fileComes(prefix + fmt::format("on{}", round), over)) return;
      h.clock.Advance(std::chrono::seconds(30));
      if (!fileComes(prefix + fmt::format("off{}", round), over)) return;
    }
    auto [out, ok] = runIn(**net,
                           {"python3", std::string(BRIVANTA_REOLINK_HOME_DIR) + "/smtp_edges.py", "127.0.0.1", "2525",
                            kHomeBox, std::string(kMailDomain), *pw},
                           (scratch / "edges.out").string());
    alerts += fmt::format("edges: {}\n{}", ok ? "ok" : "FAILED", out);
  });

  std::pair<std::string, bool> ran;
  (*net)->Run(TestNetwork::kA, [&] {
    ran = hapcam::testing::RunNode(
        peers,
        fmt::format("alerts.js {} {} '{}' '{}' 3", ln->Addr().port, hapcam::testing::ServedAccessory::kCode,
                    subscribed.string(), prefix),
        120);
  });
  over = true;
  alerting.join();
  EXPECT_TRUE(ran.second) << ran.first << alerts << h.log.All();
  EXPECT_NE(ran.first.find("done\n"), std::string::npos) << ran.first;
  EXPECT_NE(alerts.find("round 3: ok"), std::string::npos) << alerts;
  EXPECT_NE(alerts.find("edges: ok"), std::string::npos) << alerts;
  EXPECT_NE(alerts.find("round 3: ok\nOK"), std::string::npos) << "the webhook's answer: " << alerts;
  EXPECT_TRUE(h.log.Has("reolink camera Porch: mailed of motion")) << h.log.All();
  EXPECT_TRUE(h.log.Has("reolink camera Porch: woke for motion")) << h.log.All();
  EXPECT_EQ(h.log.All().find(*pw), std::string::npos) << "the mail password is never logged";
  h.stop();
}

TEST(ReolinkAlertsHome, NothingListensWithoutACameraThatAlerts) {
  if (!platform::net::RunCommand({"sh", "-c", "command -v ss"})) GTEST_SKIP() << "ss is not installed";
  auto net = TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  auto listening = [&](startRig& h) {
    return runIn(**net, {"ss", "-ltn"}, h.dir.path() + "/ss.out").first;
  };
  {
    startRig none(net->get());
    none.start({});
    const std::string ss = listening(none);
    EXPECT_EQ(ss.find(":2525"), std::string::npos) << ss;
    EXPECT_EQ(ss.find(":8751"), std::string::npos) << ss;
  }
  startRig plain(net->get());
  ReolinkAccount cam;
  cam.Serial = "S1";
  cam.Address = "192.0.2.9";
  plain.start({cam});
  const std::string ss = listening(plain);
  EXPECT_NE(ss.find(":2525"), std::string::npos) << ss;
  EXPECT_EQ(ss.find(":8751"), std::string::npos) << ss;
}

}  // namespace
}  // namespace brivanta::drivers::reolink
