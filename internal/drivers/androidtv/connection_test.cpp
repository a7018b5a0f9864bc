#include "internal/drivers/androidtv/connection.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/drivers/androidtv/fake_tv_test.h"
#include "platform/x509.h"

namespace brivanta::drivers::androidtv {
namespace {

const platform::Context kBg = platform::Context::Background();

// An identity pinned to the fake TV's certificate, as pairing leaves it.
Identity pairedWith(const Identity& tv) {
  auto id = NewIdentity("brivanta").value();
  return ParseIdentity(id.CertPEM(), id.KeyPEM(), platform::CertPin(tv.CertPEM()).value()).value();
}

TEST(AndroidTVConnection, TalksToThePairedTV) {
  testing::FakeRemoteTV tv;
  const Identity id = pairedWith(tv.TV());
  auto r = Remote::Connect(kBg, tv.Dial(), "192.168.1.20", id);
  ASSERT_TRUE(r) << r.error().Text();
  Remote& remote = **r;
  EXPECT_EQ(tv.Frame(0), configureAnswer());
  EXPECT_EQ(tv.Frame(1), activateAnswer());
  EXPECT_EQ(remote.Device(), (std::pair<std::string, std::string>{"NVIDIA", "SHIELD Android TV"}));

  // The first power report may come after the connection is ready: Power waits.
  auto on = remote.Power(kBg);
  ASSERT_TRUE(on) << on.error().Text();
  EXPECT_TRUE(*on);
  EXPECT_TRUE(remote.WaitPower(kBg, true));

  ASSERT_TRUE(remote.Key(kKeyPower));
  ASSERT_TRUE(remote.Launch("https://www.netflix.com/title"));
  EXPECT_EQ(tv.Frame(2), keyMessage(kKeyPower, kDirectionShort));
  EXPECT_EQ(tv.Frame(3), appLinkMessage("https://www.netflix.com/title"));

  // A ping is answered; the TV going off and an app coming to the front are seen.
  tv.Send(Message().Msg(8, Message().Int(1, 41)).Data());
  EXPECT_EQ(tv.Frame(4), pingAnswer(41));
  tv.Send(Message().Msg(20, Message().Msg(1, Message().Text(12, "com.google.android.youtube.tv"))).Data());
  tv.Send(Message().Msg(40, Message()).Data());
  ASSERT_TRUE(remote.WaitPower(kBg, false));
  EXPECT_EQ(remote.App(), "com.google.android.youtube.tv");
  EXPECT_FALSE(remote.Err());

  // The TV's error ends the connection; waiters fail with it.
  tv.Send(Message().Msg(3, Message().Raw(2, keyMessage(kKeyPower, 3))).Data());
  auto w = remote.WaitPower(kBg, true);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "TV rejected a request (520408" "1a1003)");
  ASSERT_TRUE(remote.Err());
  EXPECT_TRUE(remote.Done());
}

TEST(AndroidTVConnection, RefusesWhatPairingDidNotPin) {
  // Unpaired: nothing is dialed.
  auto fresh = NewIdentity("brivanta").value();
  int dialed = 0;
  Dialer counting = [&](const platform::Context&, const std::string&, std::uint16_t)
      -> platform::Result<std::unique_ptr<platform::net::Conn>> {
    dialed++;
    return platform::Fail("no");
  };
  auto r = Remote::Connect(kBg, counting, "tv", fresh);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrNotPaired));
  EXPECT_EQ(dialed, 0);

  // Pinned to another certificate: refused before a byte of the protocol.
  testing::FakeRemoteTV tv;
  auto other = NewIdentity("other").value();
  const Identity id = pairedWith(other);
  auto changed = Remote::Connect(kBg, tv.Dial(), "tv", id);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(platform::Is(changed.error(), ErrTVCertificateChanged));
  EXPECT_EQ(changed.error().Text(), "the TV's certificate changed since pairing; pair again");
  EXPECT_FALSE(tv.Frame(0));

  // A context that ends first ends the wait.
  auto [ctx, cancel] = platform::WithCancel(kBg);
  cancel();
  EXPECT_FALSE(Remote::Connect(ctx, tv.Dial(), "tv", pairedWith(tv.TV())));
}

}  // namespace
}  // namespace brivanta::drivers::androidtv
