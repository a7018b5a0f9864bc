/*
 * Drives Remote against a scripted TV and checks both sides: what Send returns and stores, and
 * what the TV recorded. Each connection is scripted with Next before the send that uses it, and
 * WaitDone comes before the recorded requests, texts and closes are read. Tests that set Route run
 * TLS and so exercise the pin; the wait table sets Dial, where the WebSocket runs without TLS. The
 * last tests cover URL building, dial errors and event decoding, mostly without a TV.
 */
#include "internal/drivers/samsungtv/remote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/drivers/samsungtv/fake_tv_test.h"
#include "internal/ws/frame.h"

namespace brivanta::drivers::samsungtv {
namespace {

using namespace std::chrono_literals;
using testing::FakeTV;
using testing::tvFrame;

// Has no deadline of its own, so a send made with it is bounded by Send's own limit alone.
const platform::Context bg = platform::Context::Background();

// Builds the accepting event as a text frame. The token is pasted in without JSON escaping, so
// pass plain characters; an empty token still yields the key, with "" as its value.
std::string connect(const std::string& token) {
  return tvFrame(ws::kText, R"({"event":"ms.channel.connect","data":{"id":"x","token":")" + token + R"("}})");
}

// The key message as the TV must receive it. Tests compare it as a whole string, so a change in
// field order or spacing in Send fails them too.
std::string press(const std::string& key) {
  return R"({"method":"ms.remote.control","params":{"Cmd":"Click","DataOfCmd":")" + key +
         R"(","Option":"false","TypeOfRemote":"SendRemoteKey"}})";
}

// The request line up to the client name; a test appends " HTTP/1.1" when no token is stored, or
// "&token=T1 HTTP/1.1" when one is.
const std::string kPath = "GET /api/v2/channels/samsung.remote.control?name=QnJpdmFudGEgSGVscGVy";

// One Remote is reused over three sends, because the later steps depend on the Token and Pin that
// the first one left in it.
TEST(SamsungRemote, FirstSendTakesTheTokenAndThePin) {
  const webtls::Cert cert = testing::tvCert();
  FakeTV tv(cert);
  // "ready" comes before "connect", so Send has to read past an event that decides nothing before
  // it presses a key.
  tv.Next({.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.ready"})"), connect("T1")}, .refuse = {}});
  std::vector<std::string> tokens, pins;
  Remote r{.Host = "192.168.1.40", .Token = {}, .Pin = {}};
  r.OnToken = [&](const std::string& t) { tokens.push_back(t); };
  r.OnPin = [&](const std::string& p) { pins.push_back(p); };
  // Route replaces just the TCP connection, so the TLS handshake and the pin still run; with Dial
  // there would be no certificate to take.
  r.Route = tv.Route();

  const std::vector<std::string> keys = {"KEY_VOLUP", "KEY_MUTE"};
  auto s = r.Send(bg, keys);
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_TRUE(tv.WaitDone(1));
  EXPECT_EQ(r.Token, "T1");
  EXPECT_EQ(tokens, std::vector<std::string>{"T1"});
  EXPECT_EQ(pins, std::vector<std::string>{cert.Pin});
  EXPECT_EQ(r.Pin, cert.Pin);
  EXPECT_EQ(tv.Dialled(), std::vector<std::string>{"tcp 192.168.1.40:8002"});
  EXPECT_EQ(tv.Requests(), std::vector<std::string>{kPath + " HTTP/1.1"});
  EXPECT_EQ(tv.Texts(), (std::vector<std::string>{press("KEY_VOLUP"), press("KEY_MUTE")}));
  // A close frame's payload starts with its status code, high byte first: 0x03E8 is 1000,
  // WebSocket's normal closure.
  EXPECT_EQ(tv.Closes(), std::vector<std::string>{"\x03\xE8"});

  // The next send presents the token; the same token again saves nothing,
  // and the pin holds.
  tv.Next({.frames = {connect("T1")}, .refuse = {}});
  // An empty key list still opens the channel and waits for acceptance, which is how a caller asks
  // for permission alone.
  ASSERT_TRUE(r.Send(bg, {}));
  ASSERT_TRUE(tv.WaitDone(2));
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(pins.size(), 1u);
  EXPECT_EQ(tv.Requests().at(1), kPath + "&token=T1 HTTP/1.1");
  EXPECT_EQ(tv.Texts().size(), 2u);  // no keys: nothing sent

  // A TV presenting another certificate is refused before anything is sent.
  FakeTV other(testing::tvCert());
  // This TV would grant T2 if it were reached, so a Token still at T1 below shows that the send
  // stopped before the event was read.
  other.Next({.frames = {connect("T2")}, .refuse = {}});
  r.Route = other.Route();
  auto changed = r.Send(bg, keys);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Text(), "samsungtv: can't reach the TV: tls: the certificate changed");
  EXPECT_EQ(r.Token, "T1");
  EXPECT_EQ(r.Pin, cert.Pin);
  // The pin is compared during the TLS connection, before the upgrade request; the URL, which
  // holds the token, therefore isn't sent to the changed certificate.
  EXPECT_TRUE(other.Requests().empty());
}

// Runs one send of one key per case, starting from the stored token "OLD", and checks the error,
// the token and the number of keys sent together.
TEST(SamsungRemote, TheWaitForTheTV) {
  struct Case {
    const char* name;
    FakeTV::Script script;
    std::chrono::milliseconds limit;  // 0: none but the send's own
    const char* err;                  // empty: succeeds
    bool notAllowed;
    const char* token;                // after the send
    std::size_t sent;                 // key frames the TV got
  };
  // The first case puts a binary frame, invalid JSON, a non-string event name and an unrelated
  // event ahead of the accepting one: all four are skipped, not treated as failures. The "refused"
  // case carries a token "N" that must not replace "OLD".
  const std::vector<Case> cases = {
      {"skipped messages, then a connect without a token",
       {.frames = {tvFrame(ws::kBinary, "\x01\x02"), tvFrame(ws::kText, "not json"),
                   tvFrame(ws::kText, R"({"event":7})"), tvFrame(ws::kText, R"({"event":"ms.channel.clientConnect"})"),
                   tvFrame(ws::kText, R"({"event":"ms.channel.connect","data":{}})")},
        .refuse = {}},
       0ms, "", false, "OLD", 1},
      {"a token equal to the stored one",
       {.frames = {connect("OLD")}, .refuse = {}}, 0ms, "", false, "OLD", 1},
      {"nobody chose Allow", {.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.timeOut"})")}, .refuse = {}},
       0ms, "samsungtv: the TV didn't allow the helper: choose Allow on the TV, or check its Device Connection Manager",
       true, "OLD", 0},
      {"refused", {.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.unauthorized","data":{"token":"N"}})")},
                   .refuse = {}},
       0ms, "samsungtv: the TV didn't allow the helper: choose Allow on the TV, or check its Device Connection Manager",
       true, "OLD", 0},
      {"the TV closes the channel", {.frames = {tvFrame(ws::kClose, "\x03\xE8")}, .refuse = {}}, 0ms,
       "samsungtv: the TV didn't answer: ws: closed", false, "OLD", 0},
      {"no decisive event in time", {.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.ready"})")}, .refuse = {}},
       300ms, "samsungtv: the TV didn't answer: context deadline exceeded", false, "OLD", 0},
      {"the upgrade refused", {.frames = {}, .refuse = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, 0ms,
       "samsungtv: the TV's remote channel didn't open: ws: handshake: 403 Forbidden", false, "OLD", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a certificate the fake speaks WebSocket directly, which is what a stream from Dial
    // has to carry.
    FakeTV tv(std::nullopt);
    tv.Next(c.script);
    int saved = 0;
    Remote r{.Host = "192.168.1.40", .Token = "OLD", .Pin = {}};
    r.OnToken = [&](const std::string&) { ++saved; };
    r.Dial = tv.Route();
    platform::Context ctx = bg;
    platform::CancelFunc cancel;
    // The timeout case alone sets a limit, 300 ms, so that it ends long before the send's own 30
    // seconds would.
    if (c.limit.count() > 0) std::tie(ctx, cancel) = platform::WithTimeout(bg, c.limit);
    auto s = r.Send(ctx, std::vector<std::string>{"KEY_ENTER"});
    if (cancel) cancel();
    if (*c.err == '\0') {
      EXPECT_TRUE(s) << s.error().Text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), c.err);
      // Checked for the other failures too: a closed channel, a timeout or a refused upgrade must
      // not pass for a refusal by the user, since addSamsungTV saves the TV in those cases.
      EXPECT_EQ(platform::Is(s.error(), ErrNotAllowed), c.notAllowed);
    }
    ASSERT_TRUE(tv.WaitDone(1));
    EXPECT_EQ(r.Token, c.token);
    // OnToken stays silent in all cases: the token is absent, equal to the stored one, or part of
    // a refusal.
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(tv.Texts().size(), c.sent);
    EXPECT_TRUE(r.Pin.empty());  // no TLS through Dial: nothing to pin
  }
}

TEST(SamsungRemote, URLsAndAddresses) {
  struct Case {
    const char* host;
    const char* token;
    const char* url;
  };
  // In the last case "a b+/=~" becomes "a+b%2B%2F%3D~": the space turns into "+", so a real "+"
  // has to be "%2B" to stay distinct, and "~" is kept.
  const Case cases[] = {
      {"192.168.1.40", "", "wss://192.168.1.40:8002/api/v2/channels/samsung.remote.control?name=QnJpdmFudGEgSGVscGVy"},
      {"192.168.1.40", "12345678",
       "wss://192.168.1.40:8002/api/v2/channels/samsung.remote.control?name=QnJpdmFudGEgSGVscGVy&token=12345678"},
      {"fd00::40", "a b+/=~",
       "wss://[fd00::40]:8002/api/v2/channels/samsung.remote.control?name=QnJpdmFudGEgSGVscGVy&token=a+b%2B%2F%3D~"},
  };
  for (const Case& c : cases) {
    Remote r{.Host = c.host, .Token = c.token, .Pin = {}};
    EXPECT_EQ(r.URL(), c.url);
  }
  EXPECT_EQ(QueryEscape("QnJp+/=="), "QnJp%2B%2F%3D%3D");
  EXPECT_EQ(Address("fd00::40", 8001), "[fd00::40]:8001");
  EXPECT_EQ(Address("10.0.0.2", 8001), "10.0.0.2:8001");

  FakeTV tv(testing::tvCert());
  // An empty token in the accepting event counts as none: the send succeeds and Token stays empty.
  tv.Next({.frames = {connect("")}, .refuse = {}});
  Remote r{.Host = "fd00::40", .Token = {}, .Pin = {}};
  r.Route = tv.Route();
  ASSERT_TRUE(r.Send(bg, {}));
  EXPECT_EQ(tv.Dialled(), std::vector<std::string>{"tcp [fd00::40]:8002"});
  EXPECT_TRUE(r.Token.empty());
}

TEST(SamsungRemote, Unreachable) {
  Remote r{.Host = "192.168.1.40", .Token = {}, .Pin = {}};
  // Fails before any stream exists, so the text below is the dialer's own cause behind the "can't
  // reach the TV" prefix.
  r.Route = [](const platform::Context&, std::string_view, std::string_view address)
      -> platform::Result<std::unique_ptr<platform::net::Conn>> {
    return platform::Fail(platform::Errorf("dial tcp {}: connection refused", address));
  };
  auto s = r.Send(bg, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "samsungtv: can't reach the TV: dial tcp 192.168.1.40:8002: connection refused");
}

TEST(SamsungEvent, Decoding) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* token;
  };
  // Data that isn't an object costs just the token, but a token that isn't a string (42 without
  // quotes) rejects the whole message. A missing event name decodes as an empty one.
  const Case cases[] = {
      {R"({"event":"ms.channel.connect","data":{"token":"42","clients":[]}})", true, "ms.channel.connect", "42"},
      {R"({"event":"ms.channel.connect","data":"text"})", true, "ms.channel.connect", ""},
      {R"({"event":"ms.channel.connect","data":{"token":42}})", false, "", ""},
      {R"({"data":{"token":"t"}})", true, "", "t"},
      {R"([1])", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    auto e = DecodeEvent(c.text);
    ASSERT_EQ(e.has_value(), c.ok) << c.text;
    // A message that was rightly rejected has no fields to compare, and dereferencing the empty
    // optional would be undefined.
    if (!e) continue;
    EXPECT_EQ(e->Name, c.name);
    EXPECT_EQ(e->Token, c.token);
  }
}

}  // namespace
}  // namespace brivanta::drivers::samsungtv
