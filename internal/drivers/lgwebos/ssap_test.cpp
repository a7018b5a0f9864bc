#include "internal/drivers/lgwebos/ssap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/lgwebos/fake_tv_test.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::lgwebos {
namespace {

using nlohmann::json;

using testing::FakeTV;
using SSAP = testing::FakeTVSuite;
using testing::kSerial;
using testing::kSignature;

const platform::Context bg = platform::Context::Background();

TEST_F(SSAP, PairingTakesTheKeyAndThePin) {
  auto tv = Start();
  ASSERT_TRUE(tv);
  std::vector<std::string> keys, pins;
  auto o = Opts(*tv);
  o.Saved = [&](const std::string& k) { keys.push_back(k); };
  o.PinSaved = [&](const std::string& p) { pins.push_back(p); };
  Client c(o);

  // Unpaired: every request fails at once and dials nothing.
  auto r = c.Request(bg, "ssap://audio/getVolume");
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrNotPaired));
  EXPECT_EQ(r.error().Text(), "lgwebos: the TV isn't paired yet");
  EXPECT_FALSE(c.On(bg));
  EXPECT_FALSE(c.PowerOff(bg));
  EXPECT_TRUE(tv->Dialled().empty());

  auto k = c.Pair(bg);
  ASSERT_TRUE(k) << k.error().Text();
  EXPECT_EQ(*k, "KEY-1");
  EXPECT_EQ(keys, std::vector<std::string>{"KEY-1"});
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].size(), 64u);
  EXPECT_EQ(c.Pin(), pins[0]);
  EXPECT_EQ(tv->Dialled(), std::vector<std::string>{"192.168.1.20:3001"});
  auto regs = tv->Frames("register");
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0]["id"], "register_0");
  EXPECT_FALSE(regs[0]["payload"].contains("client-key"));
  EXPECT_EQ(regs[0]["payload"]["pairingType"], "PROMPT");
  EXPECT_EQ(regs[0]["payload"]["forcePairing"], false);
  const json& m = regs[0]["payload"]["manifest"];
  EXPECT_EQ(m["manifestVersion"], 1);
  EXPECT_EQ(m["signed"]["serial"], kSerial);
  EXPECT_EQ(m["signed"]["permissions"].size(), 16u);
  EXPECT_EQ(m["permissions"].size(), 24u);
  EXPECT_EQ(m["signatures"][0]["signature"], kSignature);
  EXPECT_EQ(m["signed"]["localizedAppNames"][""], "LG Remote App");

  // A later client presents the key (over TLS) and, given the same key back,
  // saves nothing.
  keys.clear();
  pins.clear();
  auto o2 = Opts(*tv, "KEY-1", c.Pin());
  o2.Saved = [&](const std::string& key) { keys.push_back(key); };
  o2.PinSaved = [&](const std::string& p) { pins.push_back(p); };
  Client later(o2);
  ASSERT_TRUE(later.Pair(bg));
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(pins.empty());
  regs = tv->Frames("register");
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[1]["payload"]["client-key"], "KEY-1");

  // A new key is saved once.
  tv->fake->Do({{"key", "KEY-2"}});
  later.Close();
  ASSERT_TRUE(later.Pair(bg));
  EXPECT_EQ(keys, std::vector<std::string>{"KEY-2"});
  EXPECT_EQ(later.Key(), "KEY-2");
}

TEST_F(SSAP, PlainPortAndPins) {
  // No TLS: the plain port serves, and the key goes there too, or such a TV
  // would prompt at every connection.
  {
    auto tv = Start({"--no-tls"});
    ASSERT_TRUE(tv);
    Client c(Opts(*tv, "KEY-1"));
    auto on = c.On(bg);
    ASSERT_TRUE(on) << on.error().Text();
    EXPECT_TRUE(*on);
    EXPECT_EQ(tv->Dialled(), (std::vector<std::string>{"192.168.1.20:3001", "192.168.1.20:3000"}));
    auto regs = tv->Frames("register");
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0]["payload"]["client-key"], "KEY-1");
    EXPECT_TRUE(c.Pin().empty());
  }
  // Neither port: the error names the host and wraps port 3001's failure.
  {
    auto tv = Start({"--no-tls", "--no-plain"});
    ASSERT_TRUE(tv);
    Client c(Opts(*tv, "KEY-1"));
    auto r = c.Pair(bg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "lgwebos: 192.168.1.20: dial tcp 192.168.1.20:3001: connection refused");
  }
  // An IPv6 host is dialled in brackets.
  {
    auto tv = Start({"--no-tls"});
    ASSERT_TRUE(tv);
    auto o = Opts(*tv, "KEY-1");
    o.Host = "fd00::20";
    Client c(o);
    ASSERT_TRUE(c.Pair(bg));
    EXPECT_EQ(tv->Dialled(), (std::vector<std::string>{"[fd00::20]:3001", "[fd00::20]:3000"}));
  }
  // Pinned to another certificate: refused, and plain is never tried.
  {
    auto tv = Start({}, &certB_);
    ASSERT_TRUE(tv);
    Client first(Opts(*tv));
    ASSERT_TRUE(first.Pair(bg));
    auto tvA = Start();
    ASSERT_TRUE(tvA);
    Client c(Opts(*tvA, "KEY-1", first.Pin()));
    auto r = c.On(bg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "lgwebos: 192.168.1.20: tls: the certificate changed");
    EXPECT_EQ(tvA->Dialled(), std::vector<std::string>{"192.168.1.20:3001"});
    EXPECT_TRUE(tvA->Frames("register").empty());
    // The pin taken from the same certificate is accepted.
    Client same(Opts(*tv, "KEY-1", first.Pin()));
    EXPECT_TRUE(same.On(bg));
  }
}

TEST_F(SSAP, Prompt) {
  auto tv = Start();
  ASSERT_TRUE(tv);
  tv->fake->Do({{"prompt", "reject"}});
  Client c(Opts(*tv));
  auto r = c.Pair(bg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrNotAccepted));
  EXPECT_EQ(r.error().Text(), "lgwebos: the TV's pairing prompt wasn't accepted: the user said no");

  tv->fake->Do({{"prompt", "ignore"}});
  auto o = Opts(*tv);
  o.Wait = std::chrono::milliseconds(200);
  Client waiting(o);
  r = waiting.Pair(bg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "lgwebos: the TV's pairing prompt wasn't accepted");

  // Accepted without a key: still not paired.
  tv->fake->Do({{"prompt", "accept"}, {"key", ""}});
  Client keyless(Opts(*tv));
  auto k = keyless.Pair(bg);
  ASSERT_TRUE(k) << k.error().Text();
  EXPECT_EQ(*k, "");
  auto req = keyless.Request(bg, "ssap://audio/getVolume");
  ASSERT_FALSE(req);
  EXPECT_TRUE(platform::Is(req.error(), ErrNotPaired));

  // Without LG's serial and signature nothing is dialled.
  auto bare = Opts(*tv);
  bare.Serial.clear();
  bare.Signature.clear();
  ::unsetenv("BRIVANTA_LGWEBOS_SERIAL");
  Client unset(bare);
  r = unset.Pair(bg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrNoManifest));
}

TEST_F(SSAP, Requests) {
  auto tv = Start();
  ASSERT_TRUE(tv);
  Client c(Opts(*tv, "KEY-1"));
  tv->fake->Do({{"answer", "ssap://tv/switchInput"}, {"payload", {{"returnValue", false}, {"errorText", "no such input"}}}});
  auto r = c.SwitchInput(bg, "HDMI_9");
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
  EXPECT_EQ(r.error().Text(), "lgwebos: the TV refused: ssap://tv/switchInput: no such input");
  // The socket stays open and the next request takes the next number, past
  // a stale answer.
  tv->fake->Do({{"stale", true}});
  ASSERT_TRUE(c.SetVolume(bg, 130));
  auto reqs = tv->Frames("request");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["id"], "req_1");
  EXPECT_EQ(reqs[0]["payload"], json({{"inputId", "HDMI_9"}}));
  EXPECT_EQ(reqs[1]["id"], "req_2");
  EXPECT_EQ(reqs[1]["uri"], "ssap://audio/setVolume");
  EXPECT_EQ(reqs[1]["payload"], json({{"volume", 100}}));
  EXPECT_EQ(tv->Frames("register").size(), 1u);
  tv->fake->Do({{"stale", false}});

  tv->fake->Do({{"refuse", "ssap://system/turnOff"}, {"error", "401 insufficient permissions"}});
  r = c.PowerOff(bg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "lgwebos: the TV refused: ssap://system/turnOff: 401 insufficient permissions");

  struct OnCase {
    json answer;
    bool refuse, on;
  };
  for (const OnCase& t : {OnCase{json::object(), true, true}, OnCase{{{"state", "Active"}}, false, true},
                          OnCase{{{"state", "Suspend"}}, false, false}, OnCase{json::object(), false, true}}) {
    const std::string uri = "ssap://com.webos.service.tvpower/power/getPowerState";
    if (t.refuse) tv->fake->Do({{"refuse", uri}, {"error", "unknown"}});
    else tv->fake->Do({{"answer", uri}, {"payload", t.answer}});
    auto on = c.On(bg);
    ASSERT_TRUE(on) << on.error().Text();
    EXPECT_EQ(*on, t.on) << t.answer.dump();
    if (t.refuse) tv->fake->Do({{"refuse", uri}});
  }

  struct VolumeCase {
    json answer;
    bool ok;
    int level;
    bool muted;
  };
  for (const VolumeCase& t :
       {VolumeCase{{{"volume", 3}, {"volumeStatus", {{"volume", 150}, {"muteStatus", true}}}}, true, 100, true},
        VolumeCase{{{"volume", -5}, {"muted", false}}, true, 0, false},
        VolumeCase{{{"volume", 42}, {"muted", true}}, true, 42, true},
        VolumeCase{{{"volume", "loud"}}, false, 0, false}}) {
    tv->fake->Do({{"answer", "ssap://audio/getVolume"}, {"payload", t.answer}});
    auto v = c.Volume(bg);
    ASSERT_EQ(v.has_value(), t.ok) << t.answer.dump();
    if (!t.ok) continue;
    EXPECT_EQ(v->Volume, t.level) << t.answer.dump();
    EXPECT_EQ(v->Muted, t.muted) << t.answer.dump();
  }
  tv->fake->Do({{"answer", "ssap://com.webos.applicationManager/getForegroundAppInfo"},
                {"payload", {{"appId", "netflix"}}}});
  auto app = c.Foreground(bg);
  ASSERT_TRUE(app);
  EXPECT_EQ(*app, "netflix");

  // A socket the TV dropped fails one request and is reopened by the next.
  tv->fake->Do({{"drop", true}});
  (void)c.PowerOff(bg);
  EXPECT_TRUE(c.On(bg));
  EXPECT_EQ(tv->Frames("register").size(), 2u);
}

TEST_F(SSAP, Buttons) {
  auto tv = Start();
  ASSERT_TRUE(tv);
  Client c(Opts(*tv, "KEY-1"));
  for (const char* bad : {"", "HO:ME", "HOME\n"}) {
    auto r = c.Button(bg, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), fmt::format("lgwebos: bad button {}", platform::Quote(bad)));
  }
  EXPECT_TRUE(tv->Dialled().empty());
  for (const char* name : {"HOME", "VOLUMEUP"}) {
    auto r = c.Button(bg, name);
    ASSERT_TRUE(r) << r.error().Text();
  }
  ASSERT_TRUE(tv->fake->WaitCount("button", 2));
  auto first = tv->fake->Event("button");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["text"], "type:button\nname:HOME\n\n");
  auto connect = tv->fake->Wait(
      [](const json& j) { return j.value("event", "") == "connect" && j.value("path", "").starts_with("/pointer"); },
      "pointer connect");
  ASSERT_TRUE(connect);
  EXPECT_EQ((*connect)["path"], "/pointer?id=7");
  EXPECT_EQ((*connect)["tls"], true);

  tv->fake->Do({{"answer", "ssap://com.webos.service.networkinput/getPointerInputSocket"},
                {"payload", {{"socketPath", "http://127.0.0.1/x"}}}});
  auto r = c.Button(bg, "HOME");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "lgwebos: no pointer socket");
}

// A connection that notes, for every read and write made on it, when it was
// made and the time limit it was given.
class limitsSeen : public platform::net::Conn {
 public:
  struct Call {
    std::chrono::steady_clock::time_point at;
    std::optional<std::chrono::steady_clock::time_point> limit;
  };
  struct Log {
    std::mutex mu;
    std::vector<Call> calls;  // guarded by mu
  };
  limitsSeen(std::unique_ptr<platform::net::Conn> inner, std::shared_ptr<Log> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  platform::Result<std::size_t> Read(const platform::Context& ctx, std::span<std::uint8_t> buf) override {
    note(ctx);
    return inner_->Read(ctx, buf);
  }
  platform::Result<std::size_t> Write(const platform::Context& ctx, std::span<const std::uint8_t> data) override {
    note(ctx);
    return inner_->Write(ctx, data);
  }
  platform::Result<void> Close() override { return inner_->Close(); }
  platform::net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  platform::net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }

 private:
  void note(const platform::Context& ctx) {
    std::lock_guard lk(log_->mu);
    log_->calls.push_back({std::chrono::steady_clock::now(), ctx.Deadline()});
  }
  std::unique_ptr<platform::net::Conn> inner_;
  std::shared_ptr<Log> log_;
};

// Opening the control socket gives the TLS handshake and the WebSocket
// handshake one 5 s limit between them.
TEST_F(SSAP, OneLimitForTheWholeHandshake) {
  auto tv = Start();
  ASSERT_TRUE(tv);
  auto log = std::make_shared<limitsSeen::Log>();
  Client::Options o = Opts(*tv, "KEY-1");
  o.Wait = std::chrono::minutes(10);  // registration's limit: what ends the handshake's calls
  o.Dial = [log, dial = tv->Dial()](const platform::Context& ctx, std::string_view network,
                                    std::string_view address) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
    auto c = dial(ctx, network, address);
    if (!c) return c;
    return std::unique_ptr<platform::net::Conn>(std::make_unique<limitsSeen>(std::move(*c), log));
  };
  Client c(o);
  ASSERT_TRUE(c.SetVolume(bg, 12));
  std::lock_guard lk(log->mu);
  ASSERT_FALSE(log->calls.empty());
  const auto first = log->calls.front().at;
  std::set<std::chrono::steady_clock::time_point> handshake;
  for (const auto& call : log->calls) {
    ASSERT_TRUE(call.limit) << "every read and write has a limit";
    if (*call.limit > call.at + std::chrono::minutes(5)) break;  // registration has begun
    handshake.insert(*call.limit);
  }
  EXPECT_EQ(tv->Dialled().size(), 1u) << "port 3001 answers";
  ASSERT_EQ(handshake.size(), 1u) << "the TLS and the WebSocket handshakes share one limit";
  EXPECT_LE(*handshake.begin(), first + kHandshakeLimit);
}

TEST(Wake, PacketsAndTargets) {
  auto a = Magic("A4-5E-60-0B-1C-2D"), b = Magic("a4:5e:60:0b:1c:2d");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 102u);
  auto bad = Magic("a4:5e:60:0b:1c:2d:3e:4f");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "lgwebos: bad MAC address \"a4:5e:60:0b:1c:2d:3e:4f\"");

  struct Case {
    const char* host;
    std::vector<std::string> targets;
  };
  const std::string all = "255.255.255.255:9";
  for (const Case& t : {Case{"192.168.1.20", {all, "192.168.1.255:9", all, "192.168.1.255:9", all, "192.168.1.255:9"}},
                        Case{"::ffff:10.0.7.3", {all, "10.0.7.255:9", all, "10.0.7.255:9", all, "10.0.7.255:9"}},
                        Case{"tv.local", {all, all, all}}}) {
    std::vector<std::string> sent;
    auto r = Wake(
        [&](std::string_view to, std::span<const std::uint8_t> p) -> platform::Result<void> {
          EXPECT_TRUE(std::equal(p.begin(), p.end(), a->begin(), a->end()));
          sent.emplace_back(to);
          return {};
        },
        t.host, "a4:5e:60:0b:1c:2d");
    EXPECT_TRUE(r);
    EXPECT_EQ(sent, t.targets) << t.host;
  }
  int n = 0;
  auto oneGood = [&](std::string_view, std::span<const std::uint8_t>) -> platform::Result<void> {
    if (++n == 4) return {};
    return platform::Fail(platform::Errorf("send {}", n));
  };
  EXPECT_TRUE(Wake(oneGood, "192.168.1.20", "a4:5e:60:0b:1c:2d"));
  n = 0;
  auto none = [&](std::string_view, std::span<const std::uint8_t>) -> platform::Result<void> {
    return platform::Fail(platform::Errorf("send {}", ++n));
  };
  auto r = Wake(none, "192.168.1.20", "a4:5e:60:0b:1c:2d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "send 6");
  EXPECT_FALSE(Wake(none, "192.168.1.20", "nope"));
}

TEST(Messages, DecodeAndEncode) {
  auto m = DecodeMessage(R"({"id":"req_3","type":"response","payload":{"returnValue":true},"extra":1})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Id, "req_3");
  EXPECT_EQ(m->Payload, R"({"returnValue":true})");
  for (const char* bad : {"", "[]", "{", R"({"id":3})", R"({"type":["x"]})", R"({"error":{}})"}) {
    EXPECT_FALSE(DecodeMessage(bad)) << bad;
  }
  // A payload nested a million deep, which writing out again would follow
  // down the stack.
  const std::string deep = R"({"type":"response","payload":)" + std::string(1'000'000, '[') +
                           std::string(1'000'000, ']') + "}";
  EXPECT_FALSE(DecodeMessage(deep));
  auto e = EncodeMessage({.Id = "req_1", .Type = "request", .Uri = "ssap://audio/volumeUp", .Payload = {}, .Error = {}});
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, R"({"id":"req_1","type":"request","uri":"ssap://audio/volumeUp"})");
  EXPECT_FALSE(EncodeMessage({.Id = "x", .Type = "request", .Uri = {}, .Payload = "{nope", .Error = {}}));
}

}  // namespace
}  // namespace brivanta::drivers::lgwebos
