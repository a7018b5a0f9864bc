// The accessory server against a real HomeKit controller: the hap-controller
// package for Node.js, pinned in tests/hap-controller, installed with npm ci
// into the build tree and run against a bridge on 127.0.0.1. The script
// prints the time of each step; this test passes them on to its output.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/testing/node_peer.h"
#include "pellow/hap/server.h"
#include "pellow/hap/testdata/bridge.h"
#include "pellow/identity/file_store.h"
#include "platform/task.h"

namespace pellow::hap {
namespace {

namespace fs = std::filesystem;

TEST(HapController, PairReadWriteEventsAndUnpair) {
  const std::string dir = BRIVANTA_HAP_CONTROLLER_BUILD, src = BRIVANTA_HAP_CONTROLLER_DIR;
  auto ready = platform::testing::InstallNodePeer(src, dir, {src + "/client.js", src + "/steps.js"}, "hap-controller");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) {
    GTEST_SKIP() << "node and npm are not installed: the real-controller test of the accessory server needs them";
  }

  const fs::path tmp = fs::temp_directory_path() / ("hap-peer-" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  auto store = identity::OpenFileStore((tmp / "hap.json").string());
  ASSERT_TRUE(store) << store.error().Text();

  testing::Bridge bridge;
  Server s;
  s.Store = store->get();
  s.Code = "031-45-154";
  s.Name = "Bridge";
  s.Category = 2;
  std::vector<std::string> log;
  std::mutex logMu;
  s.Logf = [&](const std::string& line) {
    std::lock_guard lock(logMu);
    log.push_back(line);
  };
  std::vector<std::int64_t> asked;  // aid, width, height of each snapshot
  s.Snapshot = [&](std::uint64_t aid, std::int64_t w, std::int64_t h)
      -> platform::Result<std::vector<std::uint8_t>> {
    asked = {static_cast<std::int64_t>(aid), w, h};
    if (w == 0) return platform::Fail("no camera");
    return std::vector<std::uint8_t>{0xff, 0xd8, 0xff, 0xd9};
  };
  ASSERT_TRUE(s.SetAccessories(bridge.accs));
  auto ln = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(ln) << ln.error().Text();
  std::jthread serving = platform::Go("hap serve", [&] { EXPECT_TRUE(s.Serve(**ln)); });

  using B = testing::Bridge;
  const std::string ids = fmt::format(
      R"({{"on":"{}","name":"{}","timed":"{}","response":"{}","busy":"{}","press":"{}","down":"{}","downName":"{}"}})",
      B::ID(2, bridge.on), B::ID(2, bridge.name), B::ID(2, bridge.timed), B::ID(2, bridge.response),
      B::ID(2, bridge.busy), B::ID(3, bridge.press), B::ID(4, bridge.downOn), B::ID(4, bridge.downName));
  const std::string cmd = fmt::format("cd '{}' && node client.js {} 031-45-154 '{}' 2>&1", dir,
                                      (*ln)->Addr().port, ids);
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::fputs(buf, stdout);  // each step's time goes into the test's output
    out += buf;
  }
  const int st = ::pclose(p);
  // What this process (the server, without the controller) used, for the
  // benchmark script.
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("server cpu %.3f s, peak rss %ld KiB\n",
              static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6,
              ru.ru_maxrss);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;

  EXPECT_EQ(bridge.on->Value(), Value(false)) << "the last write named its members \"AID\" and \"IID\"";
  EXPECT_EQ(bridge.identified, 1) << "identify once unpaired";
  EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 0, 0})) << "the last snapshot: no aid counts as 1";
  EXPECT_FALSE(s.Paired());
  ASSERT_TRUE(s.Close());
  serving.join();
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace pellow::hap
