/*
 * Runs Conn against a fake camera over a real connection and checks both what the camera receives
 * and what the caller gets back. The fake handles sign-in by itself; each test's handler answers
 * the requests that follow, and the fake records those for later checks. Most tests therefore
 * dial, sign in, make a request and then inspect the result. The last test uses a silent listener
 * and a fake clock instead, to pin down when the deadline passes.
 */
#include "internal/reolink/conn.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <thread>

#include "internal/reolink/testing/fake_camera.h"
#include "internal/reolink/xml_leaf.h"
#include "platform/hex.h"
#include "platform/net/socket.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::reolink {
namespace {

using testing::FakeCamera;
using testing::FakeOptions;
using testing::Request;
using testing::Session;

constexpr std::string_view kXML = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Pins the exact bytes of the opening message, then checks that a request after sign-in is
// understood on both sides.
TEST(ReolinkLogin, FirstMessageBytesAndSignIn) {
  FakeCamera cam({}, [](Session& s, const Request& r) {
    s.Send(r.msg.cmd, r.msg.id, 200,
           std::string(kXML) + "<body>\n<DevInfo><name>Porch</name><type>E1</type><serialNumber>S1</serialNumber>"
                               "<firmwareVersion>v3.1</firmwareVersion><hardwareVersion>H2</hardwareVersion></DevInfo></body>\n");
  });
  auto c = testing::Dial(cam);
  ASSERT_TRUE(c->Login("admin", "secret-pass1").has_value());
  // Command 1, length 0, message ID 0x000001FA, code 0xDC12, class 0x6514.
  EXPECT_EQ(platform::HexEncode(cam.FirstMessage()), "f0debc0a0100000000000000fa01000012dc1465");
  auto v = c->Version();
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->Name, "Porch");
  EXPECT_EQ(v->Model, "E1");
  EXPECT_EQ(v->Serial, "S1");
  EXPECT_EQ(v->Firmware, "v3.1");
  EXPECT_EQ(v->Hardware, "H2");
  // The version request went out AES-enciphered and the fake read it back.
  ASSERT_EQ(cam.Commands(), std::vector<std::uint32_t>{80});
}

// A wrong password and a cloud-only camera must give different errors, since callers tell them
// apart by identity.
TEST(ReolinkLogin, Refusals) {
  FakeCamera cam({}, [](Session&, const Request&) {});
  auto c = testing::Dial(cam);
  auto r = c->Login("admin", "wrong-password");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
  // The error text must not repeat the password that was tried.
  EXPECT_EQ(r.error().Text().find("wrong-password"), std::string::npos);

  FakeCamera cloud({.cloudOnly = true}, [](Session&, const Request&) {});
  auto c2 = testing::Dial(cloud);
  auto r2 = c2->Login("admin", "x");
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(platform::Is(r2.error(), ErrCloudOnly));
}

// With no key, Logout returns silently and Read fails with ErrNotSignedIn; neither may put a byte
// on the wire.
TEST(ReolinkRequests, BeforeSignInAndLogoutSendNothing) {
  FakeCamera cam({}, [](Session&, const Request&) {});
  auto c = testing::Dial(cam);
  c->Logout();
  auto r = c->Read(253, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), ErrNotSignedIn));
  c->Timeout = std::chrono::milliseconds(200);
  EXPECT_TRUE(cam.FirstMessage().empty());
}

// A keep-alive that arrives while a reply is awaited must be answered without disturbing the
// exchange.
TEST(ReolinkRequests, KeepAliveAnsweredDuringWait) {
  FakeCamera cam({.keepAliveFirst = true}, [](Session& s, const Request& r) {
    s.Send(r.msg.cmd, r.msg.id, 200, std::string(kXML) + "<body/>\n");
  });
  auto c = testing::Dial(cam);
  ASSERT_TRUE(c->Login("admin", "secret-pass1").has_value());
  ASSERT_TRUE(c->SetPort("Rtsp", true).has_value());
  auto reqs = cam.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].payload.find("<RtspPort version=\"1.1\">\n<enable>1</enable>\n</RtspPort>"), std::string::npos);
  // The answer is written from a task of its own and may reach the camera after SetPort has
  // returned, hence the polling, for at least 10 seconds before giving up.
  for (int i = 0; i < 2000 && cam.KeepAliveAnswers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(cam.KeepAliveAnswers(), 1);
  // An unknown port name is refused before any request is built.
  auto bad = c->SetPort("Telnet", true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "reolink: no port \"Telnet\"");
}

TEST(ReolinkRequests, UnmatchedRepliesAndStatuses) {
  // 64 replies with the wrong ID end the wait; chanCmd takes any ID.
  FakeCamera cam({}, [](Session& s, const Request& r) {
    if (r.msg.cmd == 36) {
      // Exactly as many as one exchange will read, so the wait ends by count, well before the
      // 10-second Timeout, and none of these replies is left over for the next command.
      for (int i = 0; i < 64; ++i) s.Send(36, r.msg.id + 1, 200, "");
      return;
    }
    if (r.msg.cmd == 151) {
      s.Send(99, r.msg.id, 200, "");  // another command: dropped
      // The ID is off by 7 on purpose: Abilities matches its reply by command alone, unlike
      // SetPort above.
      s.Send(151, r.msg.id + 7, 200, std::string(kXML) + "<body><AbilityInfo/></body>");
      return;
    }
    s.Send(r.msg.cmd, r.msg.id, 500, "");
  });
  auto c = testing::Dial(cam);
  ASSERT_TRUE(c->Login("admin", "secret-pass1").has_value());
  auto r = c->SetPort("Http", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), ErrNoAnswer));
  EXPECT_EQ(r.error().Text(), "reolink: the camera didn't answer command 36");
  auto a = c->Abilities();
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  EXPECT_NE(a->xml.find("<AbilityInfo/>"), std::string::npos);
  // A status of 500 is not an error for Read; it is passed on for the caller to judge.
  auto h = c->Read(80, true);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->status, 500);
}

TEST(ReolinkRequests, ReadsAndEditsASettingsDocument) {
  // The camera answers a channel-0 read with its document in the payload,
  // after the extension, AES-enciphered.
  const std::string doc = std::string(kXML) +
                          "<body>\n<LedState version=\"1.1\">\n<channelId>0</channelId>\n<IRLedBrightness> 40 "
                          "</IRLedBrightness>\n</LedState>\n</body>\n";
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    if (r.msg.cmd != 208) return;
    const std::string ext = std::string(kXML) + "<Extension version=\"1.1\">\n<channelId>0</channelId>\n</Extension>\n";
    // The extension and the payload are enciphered separately. The header carries their combined
    // length and, in its last field, the extension's length, which marks where the payload begins.
    Bytes e = s.Encrypt(detail::asBytes(ext));
    Bytes p = s.Encrypt(detail::asBytes(doc));
    Bytes out = detail::headerExt(208, static_cast<std::uint32_t>(e.size() + p.size()), r.msg.id, 200,
                                  detail::kClassModern, static_cast<std::uint32_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), p.begin(), p.end());
    s.SendRaw(out);
  });
  auto c = testing::Dial(cam);
  ASSERT_TRUE(c->Login("admin", "secret-pass1").has_value());
  auto r = c->Read(208, false);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  // The document must come back byte for byte, including the spaces around 40, because edits are
  // made on this text.
  EXPECT_EQ(r->xml, doc);
  EXPECT_EQ(cam.Requests()[0].ext.find("<channelId>0</channelId>") != std::string::npos, true);
  // Reading a value trims the spaces around it.
  EXPECT_EQ(detail::xmlGet(r->xml, "LedState/IRLedBrightness"), "40");
  auto edited = detail::xmlSet(r->xml, {{"LedState/IRLedBrightness", "90"}});
  ASSERT_TRUE(edited.has_value());
  std::string want = doc;
  // Setting a value replaces the whole text of the element: the four characters " 40 " become
  // "90", and everything else stays as it was.
  want.replace(want.find(" 40 "), 4, "90");
  EXPECT_EQ(*edited, want);
}

TEST(ReolinkRequests, ReadTimesOutWithDeadlineError) {
  FakeCamera cam({}, [](Session&, const Request&) {});
  auto c = testing::Dial(cam);
  ASSERT_TRUE(c->Login("admin", "secret-pass1").has_value());
  // Lowered only after sign-in, so that sign-in keeps the full default time and just the read
  // below runs out.
  c->Timeout = std::chrono::milliseconds(50);
  auto r = c->Read(253, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), platform::net::ErrTimeout)) << r.error().Text();
}

// The exchange's deadline is a moment of the connection's clock: a camera
// that takes the connection and never answers holds the sign-in exactly
// Timeout on that clock, however long that is on the wall.
TEST(ReolinkRequests, DeadlineRunsOnTheConnectionsClock) {
  // Port 0 lets the system pick a free port, which the dial below reads back from the listener.
  auto silent = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(silent.has_value()) << silent.error().Text();  // never accepts: the kernel queues the connection
  auto tcp = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", (*silent)->Addr().port);
  ASSERT_TRUE(tcp.has_value()) << tcp.error().Text();
  // Declared before the connection, which keeps a pointer to it and so must be destroyed first.
  platform::testing::FakeClock clock;
  auto c = NewConn(WrapTCP(std::move(*tcp), &clock));
  c->Timeout = std::chrono::hours(1);  // the wall clock would never get there
  std::optional<platform::Result<void>> got;
  platform::TaskGroup signIn;
  // Login blocks until the fake clock moves, so it runs in a task while the test advances the
  // time.
  signIn.Go("sign in", [&] { got = c->Login("admin", "secret-pass1"); });
  // The request's write and then its read wait for the same moment; between
  // them, for an instant, neither does.
  auto pendingDueIn = [&](std::chrono::steady_clock::duration d) {
    for (int i = 0; i < 10000; ++i) {
      if (!clock.WaitForTimers(1)) return false;
      if (clock.DueIn(d)) return true;
      std::this_thread::yield();
    }
    return false;
  };
  ASSERT_TRUE(pendingDueIn(std::chrono::hours(1)));
  // Stops one second short of the hour. The timer must then be due in exactly one second, which
  // shows that the deadline neither passed early nor was restarted for the read.
  clock.Advance(std::chrono::hours(1) - std::chrono::seconds(1));
  ASSERT_TRUE(pendingDueIn(std::chrono::seconds(1))) << "the deadline moved or passed early";
  clock.Advance(std::chrono::seconds(1));
  // Must come before got is read, because the task writes it.
  signIn.Wait();
  ASSERT_TRUE(got.has_value());
  // The outer optional shows that Login returned at all; the inner result must be an error.
  ASSERT_FALSE(got->has_value());
  EXPECT_TRUE(platform::Is(got->error(), platform::net::ErrTimeout)) << got->error().Text();
}

}  // namespace
}  // namespace brivanta::reolink
