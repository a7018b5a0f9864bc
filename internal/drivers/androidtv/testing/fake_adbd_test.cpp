// The fake daemon against the platform tools' own client: "adb connect"
// signs in to it (offering the client's key, which the fake allows) and
// "adb shell" runs a command there, so the fake speaks the protocol as a
// TV does and the helper's tests against it mean something.
#include "internal/drivers/androidtv/testing/fake_adbd.h"

#include <gtest/gtest.h>

#include "platform/net/tcp.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::androidtv::testing {
namespace {

TEST(FakeADBD, ServesThePlatformToolsClient) {
  if (platform::testing::Run("command -v adb").status != 0) GTEST_SKIP() << "adb (Debian package adb) is not installed";
  platform::testing::TempDir home("fake-adbd");
  FakeADBD tv(FakeTV::Projector(), {.Allowed = {}, .AllowNew = true});
  // A server of the test's own on a free port, with its keys in a home of
  // its own, stopped at the end.
  std::uint16_t port = 0;
  {
    auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0")).value();
    port = l->Addr().port;
  }
  const std::string adb = "HOME=" + home.path() + " timeout 20 adb -P " + std::to_string(port) + " ";
  const std::string serial = "127.0.0.1:" + std::to_string(tv.Port());
  struct stop {
    std::string adb;
    ~stop() { (void)platform::testing::Run(adb + "kill-server 2>&1"); }
  } stopServer{adb};

  auto connect = platform::testing::Run(adb + "connect " + serial + " 2>&1");
  ASSERT_EQ(connect.status, 0) << connect.out;
  // The client's first key is new to the TV: connect may give up before
  // the TV allows it ("failed to authenticate"), and the device comes
  // online once it has.
  auto wait = platform::testing::Run(adb + "-s " + serial + " wait-for-device 2>&1");
  ASSERT_EQ(wait.status, 0) << wait.out;
  auto shell = platform::testing::Run(adb + "-s " + serial + " shell getprop ro.product.model 2>&1");
  ASSERT_EQ(shell.status, 0) << shell.out;
  EXPECT_EQ(shell.out, "EF-21\n");
  auto pm = platform::testing::Run(adb + "-s " + serial + " shell pm list packages -d 2>&1");
  EXPECT_EQ(pm.out, "package:tv.pluto.android\n");
  // The client offered its own key, which the fake checked and allowed.
  ASSERT_EQ(tv.Offered().size(), 1u);
  EXPECT_EQ(tv.Offered()[0].substr(0, 8), platform::testing::Run("cut -c1-8 " + home.path() + "/.android/adbkey.pub").out.substr(0, 8));
  EXPECT_EQ(tv.Commands(), (std::vector<std::string>{"getprop ro.product.model", "pm list packages -d"}));
}

}  // namespace
}  // namespace brivanta::drivers::androidtv::testing
