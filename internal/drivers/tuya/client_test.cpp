/*
 * Runs Client's Status and Set against a fake device served on a loopback port, and compares
 * results, error texts and the requests the device recorded. The success cases use the device's
 * own answers, while the failure cases replace them through SetOverride with frames built by
 * encode or plainReply. Time comes from a fake clock where it matters, so request bodies and the
 * request budget are exact. Dial hooks replace or wrap the real connection to show what is
 * dialled, and how many connections are open at once.
 */
#include "internal/drivers/tuya/client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/drivers/tuya/testing/fake_device.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::tuya {
namespace {

using testing::FakeDevice;
using testing::FakeServer;

// Sixteen characters, the key length Client insists on. Cases that need a wrong key of valid
// length use "fedcba9876543210" instead.
constexpr const char* kClientKey = "0123456789abcdef";

// A device with its server. The server is declared after the device it was given, so it is
// destroyed first.
struct clientRig {
  FakeDevice dev;
  std::unique_ptr<FakeServer> srv;
  explicit clientRig(const std::string& version, DPs points = {{"1", Value{true}}, {"2", Value{std::int64_t{7}}}})
      : dev({.ID = "abc", .Key = kClientKey, .Version = version, .Points = std::move(points)}) {
    // Port 0 lets the system pick a free port, which client() then reads back from the server.
    srv = std::move(*FakeServer::Listen(dev, *platform::net::Addr::Parse("127.0.0.1:0")));
  }
  Client client(const std::string& version, platform::Clock* clock = nullptr) const {
    return Client{.Host = "127.0.0.1", .ID = "abc", .Key = kClientKey, .Version = version, .Port = srv->Addr().port,
                  .Clock = clock};
  }
};

const auto kBackground = platform::Context::Background();

TEST(TuyaClient, StatusAndSetBothVersions) {
  // A fixed time makes the "t" in each request body predictable, so whole bodies can be compared
  // as strings.
  platform::testing::FakeClock fc(std::chrono::system_clock::from_time_t(1700000000));
  for (const char* v : {"3.3", "3.4"}) {
    SCOPED_TRACE(v);
    clientRig rig(v);
    // The 3.3 round leaves Version empty while the device speaks 3.3, so it also pins that an
    // empty version means 3.3.
    const Client c = rig.client(v == std::string_view("3.3") ? "" : v, &fc);
    auto dps = c.Status(kBackground);
    ASSERT_TRUE(dps) << dps.error().Text();
    EXPECT_EQ(*dps, (DPs{{"1", Value{true}}, {"2", Value{std::int64_t{7}}}}));
    // Set changes a point the device has ("1") and adds one it lacks ("3").
    ASSERT_TRUE(c.Set(kBackground, {{"1", Value{false}}, {"3", Value{std::string("white")}}}));
    EXPECT_EQ(rig.dev.DP("1"), Value{false});
    EXPECT_EQ(rig.dev.DP("3"), Value{std::string("white")});

    const auto reqs = rig.dev.Requests();
    if (v == std::string_view("3.3")) {
      // One request per call: 3.3 has no handshake, so Status is entry 0 and Set is entry 1.
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[0].cmd, kStatus33);
      EXPECT_EQ(reqs[0].seq, 1u);
      EXPECT_EQ(reqs[0].body, R"({"devId":"abc","gwId":"abc","t":"1700000000","uid":"abc"})");
      EXPECT_EQ(reqs[1].cmd, kControl33);
      EXPECT_EQ(reqs[1].seq, 1u);  // each connection numbers from 1 again
      EXPECT_EQ(reqs[1].body, R"({"devId":"abc","dps":{"1":false,"3":"white"},"t":"1700000000","uid":"abc"})");
    } else {
      // Handshake (1, 2), then the request as 3, on each connection.
      ASSERT_EQ(reqs.size(), 6u);
      // Two calls of three requests each make six: entries 0 to 2 belong to Status, 3 to 5 to Set.
      EXPECT_EQ(reqs[0].cmd, kSessionStart);
      // The opening message carries the client's nonce alone; SessionKey accepts nonces of 16
      // bytes only.
      EXPECT_EQ(reqs[0].body.size(), 16u);
      EXPECT_EQ(reqs[1].cmd, kSessionFinish);
      EXPECT_EQ(reqs[2].cmd, kStatus34);
      EXPECT_EQ(reqs[2].seq, 3u);
      EXPECT_EQ(reqs[2].body, "{}");
      EXPECT_EQ(reqs[5].cmd, kControl34);
      EXPECT_EQ(reqs[5].seq, 3u);
      // Unlike the 3.3 body, the points sit under "data", "t" is a number instead of a string, and
      // no device ID is sent.
      EXPECT_EQ(reqs[5].body, R"({"data":{"dps":{"1":false,"3":"white"}},"protocol":5,"t":1700000000})");
    }
  }
}

// Bad settings must be reported without opening a connection. The dialer records any call, and its
// own error "no" would show up in place of the expected text.
TEST(TuyaClient, RefusedBeforeConnecting) {
  bool dialled = false;
  const Dialer dial = [&](const platform::Context&, std::string_view) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
    dialled = true;
    return platform::Fail("no");
  };
  Client c{.Host = "192.0.2.1", .ID = "abc", .Key = kClientKey, .Version = "3.5", .Dial = dial};
  EXPECT_EQ(c.Status(kBackground).error().Text(), "tuya: unsupported protocol version");
  // The version is made valid before the key is spoiled, so the second error can come only from
  // the five-byte key.
  c.Version = "3.3";
  c.Key = "short";
  EXPECT_EQ(c.Set(kBackground, {}).error().Text(), "tuya: key must be 16 bytes");
  EXPECT_FALSE(dialled);
}

TEST(TuyaClient, Addresses) {
  // An IPv6 host needs brackets, or its colons would run into the one before the port.
  EXPECT_EQ(deviceAddress("fe80::1", kPort), "[fe80::1]:6668");
  EXPECT_EQ(deviceAddress("192.168.1.20", kPort), "192.168.1.20:6668");
  std::string got;
  // Port is not set here, so the 6668 seen by the dialer is the client's default.
  const Client c{.Host = "fe80::1", .ID = "abc", .Key = kClientKey,
                 .Dial = [&](const platform::Context&, std::string_view a) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
                   // Assigning to a string copies the text, so got stays valid after the dialer
                   // returns.
                   got = a;
                   return platform::Fail("dial tcp: refused");
                 }};
  // The dialer's error reaches the caller with no text added.
  EXPECT_EQ(c.Status(kBackground).error().Text(), "dial tcp: refused");
  EXPECT_EQ(got, "[fe80::1]:6668");
}

// A 3.4 session answer built by hand, under the local key.
Bytes sessionAnswer(std::uint32_t cmd, Bytes body) {
  return *encode({.seq = 1, .cmd = cmd, .code = 0, .hasCode = true, .payload = std::move(body)}, "3.4",
                 keyBytes(kClientKey));
}

// Each case answers the session start with one frame and expects Status to fail with a particular
// text. Faults in the reply's form are reported under "tuya: session key:", while both signs of a
// differing key give the same plain message about the local key.
TEST(TuyaClient, HandshakeFailures) {
  struct Case {
    const char* name;
    std::function<Bytes(const frame&)> answer;
    const char* want;
  } cases[] = {
      {"wrong command", [](const frame&) { return sessionAnswer(8, Bytes(48, 1)); },
       "tuya: session key: tuya: malformed frame: expected command 0x4, got 0x8"},
      {"short body", [](const frame&) { return sessionAnswer(kSessionAnswer, Bytes(40, 1)); },
       "tuya: session key: tuya: malformed frame: short session reply"},
      {"proof of another key",
       [](const frame& f) {
         // The frame is encoded under the right key, so it decodes; only the proof is wrong. It is
         // the mac of the client's nonce, taken from f.payload, made with another key and placed
         // after a 16-byte device nonce.
         Bytes body(16, 2);
         const Bytes proof = mac(keyBytes("fedcba9876543210"), f.payload);
         body.insert(body.end(), proof.begin(), proof.end());
         return sessionAnswer(kSessionAnswer, body);
       },
       "tuya: the device didn't take the local key"},
      {"answer under another key",
       [](const frame&) {
         // Here the whole frame is encoded under another key, so the failure comes before any
         // proof can be compared.
         return *encode({.seq = 1, .cmd = kSessionAnswer, .hasCode = true, .payload = Bytes(48, 1)}, "3.4",
                        keyBytes("fedcba9876543210"));
       },
       "tuya: the device didn't take the local key"},
      {"refused", [](const frame&) { return *encode({.seq = 1, .cmd = kSessionAnswer, .code = 1, .hasCode = true, .payload = Bytes(48, 1)}, "3.4", keyBytes(kClientKey)); },
       "tuya: session key: tuya: device refused the session (code 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clientRig rig("3.4");
    rig.dev.SetOverride([&](const frame& f, std::span<const std::uint8_t>) -> std::optional<std::vector<Bytes>> {
      // Only the session start gets the prepared answer; nullopt declines to override any other
      // command.
      if (f.cmd != kSessionStart) return std::nullopt;
      return std::vector<Bytes>{c.answer(f)};
    });
    auto got = rig.client("3.4").Status(kBackground);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // One nonce of 15 bytes is enough for a refusal, even though the other has the right length.
  EXPECT_EQ(SessionKey(keyBytes(kClientKey), Bytes(15), Bytes(16)).error().Text(),
            "tuya: malformed frame: nonces must be 16 bytes");
}

// Status and Set read up to four frames for their answer.
TEST(TuyaClient, Replies) {
  // Builds a 3.3 frame that repeats the request's sequence number, with the command, body and key
  // chosen by the case.
  const auto reply = [](const frame& req, std::span<const std::uint8_t> key, std::uint32_t cmd, const std::string& body) {
    return *encode({.seq = req.seq, .cmd = cmd, .hasCode = true, .payload = Bytes(body.begin(), body.end())}, "3.3", key);
  };
  struct Case {
    const char* name;
    bool set;
    // Gives all the frames sent back for one request, in order.
    std::function<std::vector<Bytes>(const frame&, std::span<const std::uint8_t>)> answer;
    const char* want;  // nullptr: success
  } cases[] = {
      {"dps under data", false,
       [&](const frame& r, auto k) { return std::vector<Bytes>{reply(r, k, kStatus33, R"({"data":{"dps":{"1":true}}})")}; },
       nullptr},
      {"dps no object, then the one under data", false,
       [&](const frame& r, auto k) {
         // A "dps" that is null must not end the search: the object under "data" is still found.
         return std::vector<Bytes>{reply(r, k, kStatus33, R"({"dps":null,"data":{"dps":{"1":true}}})")};
       },
       nullptr},
      {"three without dps, then dps", false,
       [&](const frame& r, auto k) {
         // The points arrive in the fourth frame, the last one read. The frames before it, one of
         // them not even JSON, are passed over without an error.
         return std::vector<Bytes>{reply(r, k, 9, "{}"), reply(r, k, 8, R"({"t":1})"), reply(r, k, kStatus33, "not json"),
                                   reply(r, k, 8, R"({"dps":{"1":true}})")};
       },
       nullptr},
      {"four without dps", false,
       [&](const frame& r, auto k) {
         // With four frames lacking points the limit is used up, and Status fails instead of
         // waiting for a fifth.
         return std::vector<Bytes>(4, reply(r, k, 9, "{}"));
       },
       "tuya: no status in the device's reply"},
      {"refusal in text", false,
       [](const frame& r, auto) { return std::vector<Bytes>{testing::plainReply(r.seq, r.cmd, 1, "  device busy\n")}; },
       "tuya: the device refused (code 1): device busy"},
      {"refusal in binary", false,
       [](const frame& r, auto) { return std::vector<Bytes>{testing::plainReply(r.seq, r.cmd, 1, std::string("\x01\x02", 2))}; },
       "tuya: the device refused (code 1)"},
      {"reply under another key", false,
       [&](const frame& r, auto) {
         // A reply that can't be decrypted fails at once with a hint about the key; it is not
         // skipped like a frame without points.
         return std::vector<Bytes>{reply(r, keyBytes("fedcba9876543210"), kStatus33, R"({"dps":{}})")};
       },
       "tuya: can't read the reply (wrong local key?): tuya: bad length or padding"},
      {"ack after other frames", true,
       [&](const frame& r, auto k) {
         // A status frame does not acknowledge a Set. The frame with the control command does,
         // even with an empty body.
         return std::vector<Bytes>{reply(r, k, 8, R"({"dps":{"1":true}})"), reply(r, k, kControl33, "")};
       },
       nullptr},
      {"no ack in four", true,
       [&](const frame& r, auto k) { return std::vector<Bytes>(4, reply(r, k, 8, "{}")); },
       "tuya: no acknowledgement from the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clientRig rig("3.3");
    rig.dev.SetOverride([&](const frame& f, std::span<const std::uint8_t> k) -> std::optional<std::vector<Bytes>> {
      return c.answer(f, k);
    });
    const Client cl = rig.client("3.3");
    // Starts as success, and the Status branch changes it only on failure, so both calls share the
    // checks below.
    platform::Result<void> got;
    if (c.set) {
      got = cl.Set(kBackground, {{"1", Value{true}}});
    } else if (auto s = cl.Status(kBackground); s) {
      EXPECT_EQ(s->at("1"), Value{true});
    } else {
      got = platform::Fail(s.error());
    }
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(TuyaClient, SilentDeviceSpendsTheBudget) {
  platform::testing::FakeClock fc;
  clientRig rig("3.3");
  // An empty list means the request is answered with no frames at all, which differs from nullopt.
  rig.dev.SetOverride([](const frame&, std::span<const std::uint8_t>) { return std::optional<std::vector<Bytes>>(std::vector<Bytes>{}); });
  const Client c = rig.client("3.3", &fc);
  platform::Result<DPs> got;
  {
    // The group waits for its task at the end of this block, so got is read only after Status has
    // finished.
    platform::TaskGroup g;
    (void)g.Go("status", [&] { got = c.Status(kBackground); });
    // The clock may move only once the request's timer is set. A timer set after the advance would
    // count from the later time and not fire.
    ASSERT_TRUE(fc.WaitForTimers(1));
    fc.Advance(kRequestBudget);
  }
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::Is(got.error(), platform::ErrDeadlineExceeded)) << got.error().Text();
}

// A connection that counts how many of its kind are open.
class countedConn : public platform::net::Conn {
 public:
  // Both counters are held by reference and must outlive the connection.
  countedConn(std::unique_ptr<platform::net::Conn> c, std::atomic<int>& open, std::atomic<int>& most)
      : c_(std::move(c)), open_(open) {
    const int now = ++open_;
    // Raises most to now if it is lower. When another thread changes most first, the failed
    // exchange reloads m and the test runs again: with now 2 and most already raised to 3, the
    // loop ends.
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
  }
  ~countedConn() override { (void)Close(); }
  platform::Result<std::size_t> Read(const platform::Context& ctx, std::span<std::uint8_t> b) override { return c_->Read(ctx, b); }
  platform::Result<std::size_t> Write(const platform::Context& ctx, std::span<const std::uint8_t> b) override {
    return c_->Write(ctx, b);
  }
  platform::Result<void> Close() override {
    // Only the first Close lowers the count, so an explicit Close followed by the destructor's
    // counts once.
    if (!closed_.exchange(true)) --open_;
    return c_->Close();
  }
  platform::net::Addr LocalAddr() const override { return c_->LocalAddr(); }
  platform::net::Addr RemoteAddr() const override { return c_->RemoteAddr(); }

 private:
  std::unique_ptr<platform::net::Conn> c_;
  std::atomic<int>& open_;
  std::atomic<bool> closed_{false};
};

TEST(TuyaClient, OneRequestAtATime) {
  clientRig rig("3.4");
  std::atomic<int> open{0}, most{0};
  Client c = rig.client("3.4");
  // Set before the copies are made, so every copy dials through the counter.
  c.Dial = [&](const platform::Context& ctx, std::string_view a) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
    auto conn = dialTCP(ctx, a);
    if (!conn) return conn;
    return std::unique_ptr<platform::net::Conn>(std::make_unique<countedConn>(std::move(*conn), open, most));
  };
  std::atomic<int> ok{0};
  {
    platform::TaskGroup g;
    for (int i = 0; i < 8; ++i) {
      const Client copy = c;  // copies share the lock
      (void)g.Go("status", [copy, &ok] {
        if (copy.Status(kBackground)) ++ok;
      });
    }
  }
  EXPECT_EQ(ok.load(), 8);
  // Eight tasks start together, yet no two connections were ever open at once: the lock shared by
  // the copies covers the connection's whole life.
  EXPECT_EQ(most.load(), 1);
  // Each Status opens its own connection; none is reused.
  EXPECT_EQ(rig.srv->Connections(), 8);
}

}  // namespace
}  // namespace brivanta::drivers::tuya
