// The live view: the live-view address and its checks, the authentication
// header and the frames, the request's retry, and whole views against the
// fake cloud and a fake live-view server over TLS that streams ffmpeg's
// MPEG-TS.
#include "internal/drivers/blink/live.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>

#include "internal/drivers/blink/fake_cloud_test.h"
#include "internal/drivers/blink/fake_immis_test.h"
#include "internal/fmp4/h264.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::blink {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using Bytes = std::vector<std::uint8_t>;
using testing::FakeBlink;
using testing::FakeImmis;
using testing::reply;

TEST(BlinkLive, PublicHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"localhost", false},
      {"LocalHost", false},
      {"cam.localhost", false},
      {"printer.LOCAL", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"224.0.0.1", false},
      {"0.0.0.0", false},
      {"255.255.255.255", false},
      {"::1", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"fc00::1", false},
      {"ff02::1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:192.168.0.1", false},
      {"bad%name", false},
      {"a/b", false},
      {"8.8.8.8", true},
      {"172.32.0.1", true},
      {"100.128.0.1", true},
      {"2001:4860::8888", true},
      {"::ffff:8.8.8.8", true},
      {"immis-p2p-prod.immedia-semi.com", true},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(publicHost(host), want) << host;
}

TEST(BlinkLive, Targets) {
  struct Case {
    const char* server;
    const char* dial;  // empty: an error
    const char* connection;
    std::uint32_t client;
    const char* error;
  };
  const Case cases[] = {
      {"immis://1.2.3.4:4444/ABCDEF__IMDS_abc?client_id=57", "1.2.3.4:4444", "ABCDEF", 57, ""},
      {"IMMIS://host.example/conn?client_id=4294967295", "host.example:443", "conn", 4294967295u, ""},
      {"immis://[2001:db8::1]/a/b/c__d?x=1&client_id=3", "[2001:db8::1]:443", "c", 3, ""},
      {"immis://host.example:443/seg%5Fx?client_id=1", "host.example:443", "seg_x", 1, ""},
      {"https://host.example/conn?client_id=1", "", "", 0, "blink: live view: not an immis address"},
      {"immis:host.example", "", "", 0, "blink: live view: not an immis address"},
      {"immis://host.example:99999/c?client_id=1", "", "", 0, "blink: live view: not an immis address"},
      {"immis://192.168.1.5/c?client_id=1", "", "", 0,
       "blink: live view: \"192.168.1.5\" isn't a server on the internet"},
      {"immis://[fd12::1]:443/c?client_id=1", "", "", 0, "blink: live view: \"fd12::1\" isn't a server on the internet"},
      {"immis://cam.local/c?client_id=1", "", "", 0, "blink: live view: \"cam.local\" isn't a server on the internet"},
      {"immis://host.example/c?client_id=4294967296", "", "", 0, "blink: live view: no client ID"},
      {"immis://host.example/c?client_id=-1", "", "", 0, "blink: live view: no client ID"},
      {"immis://host.example/c", "", "", 0, "blink: live view: no client ID"},
  };
  for (const Case& c : cases) {
    auto t = immisTarget(c.server);
    if (*c.dial == 0) {
      ASSERT_FALSE(t) << c.server;
      EXPECT_EQ(t.error().Text(), c.error) << c.server;
      continue;
    }
    ASSERT_TRUE(t) << c.server << ": " << t.error().Text();
    EXPECT_EQ(t->Dial, c.dial) << c.server;
    EXPECT_EQ(t->ConnectionID, c.connection) << c.server;
    EXPECT_EQ(t->ClientID, c.client) << c.server;
  }
}

TEST(BlinkLive, AuthHeaderAndKeepAlives) {
  auto h = authHeader("G8T1-SERIAL-0123456789", 0x01020304, "conn");
  ASSERT_EQ(h.size(), 122u);
  Bytes want = {0, 0, 0, 40, 0, 0, 0, 16};
  for (char c : std::string_view("G8T1-SERIAL-0123")) want.push_back(static_cast<std::uint8_t>(c));
  want.insert(want.end(), {1, 2, 3, 4, 0x01, 0x08, 0, 0, 0, 64});
  want.resize(want.size() + 64, 0);
  want.insert(want.end(), {0, 0, 0, 16, 'c', 'o', 'n', 'n'});
  want.resize(want.size() + 12, 0);
  want.insert(want.end(), {0, 0, 0, 1});
  EXPECT_EQ(Bytes(h.begin(), h.end()), want);
  auto shortSerial = authHeader("ab", 0, "0123456789abcdefXYZ");
  EXPECT_EQ(shortSerial[8], 'a');
  EXPECT_EQ(shortSerial[10], 0);
  EXPECT_EQ(std::string(shortSerial.begin() + 102, shortSerial.begin() + 118), "0123456789abcdef");
  EXPECT_EQ(shortSerial[118], 0);

  EXPECT_EQ(counterKeepAlive(2), (Bytes{0x0A, 0, 0, 0, 2, 0, 0, 0, 0}));
  Bytes k = {0x12, 0, 0, 0x03, 0xE8, 0, 0, 0, 24};
  k.resize(33, 0);
  EXPECT_EQ(keepAlive(), k);
}

// The frames of a byte string, read through a pipe-like stream.
class bytesIn final : public platform::Stream {
 public:
  explicit bytesIn(Bytes b) : b_(std::move(b)) {}
  platform::Result<std::size_t> Read(const Context&, std::span<std::uint8_t> buf) override {
    if (at_ == b_.size()) return platform::Fail(platform::ErrEOF);
    const std::size_t n = std::min(buf.size(), b_.size() - at_);
    std::memcpy(buf.data(), b_.data() + at_, n);
    at_ += n;
    return n;
  }
  platform::Result<std::size_t> Write(const Context&, std::span<const std::uint8_t> d) override { return d.size(); }
  platform::Result<void> Close() override { return {}; }

 private:
  Bytes b_;
  std::size_t at_ = 0;
};

TEST(BlinkLive, FrameLimits) {
  Bytes big(kMostFrame, 0x47);
  Bytes in = testing::mediaFrame({});
  const Bytes a = testing::mediaFrame(big);
  in.insert(in.end(), a.begin(), a.end());
  Bytes tooBig(kMostFrame + 1, 0x47);
  const Bytes b = testing::mediaFrame(tooBig);
  in.insert(in.end(), b.begin(), b.end());
  bytesIn s(in);
  std::vector<std::size_t> sizes;
  const platform::Error end =
      readFrames(Context::Background(), s, [&](std::uint8_t, cloudlive::ByteView p) { sizes.push_back(p.size()); });
  EXPECT_EQ(sizes, std::vector<std::size_t>{kMostFrame}) << "the empty frame is skipped, the exact limit read";
  EXPECT_EQ(end.Text(), "a 1048577-byte packet");

  Bytes cut = testing::mediaFrame(Bytes{0x47, 1, 2});
  cut.pop_back();
  bytesIn c(cut);
  EXPECT_TRUE(platform::Is(readFrames(Context::Background(), c, [](std::uint8_t, cloudlive::ByteView) {}),
                           platform::ErrUnexpectedEOF));
}

const char* kLivePath = "/api/v6/accounts/42/networks/7/cameras/1/liveview";

struct BlinkLiveView : ::testing::Test {
  FakeBlink fake;
  platform::testing::FakeClock clock;
  std::shared_ptr<Client> c;
  platform::testing::LogLines log;
  Camera cam{.ID = 1, .NetworkID = 7, .Name = "Porch", .Serial = "SERIAL1", .Kind = "camera"};
  std::vector<std::string> states{"running"};  // the command's states, in turn (the last stays)
  std::string server;
  int liveAsks = 0;
  int conflicts = 0;

  void SetUp() override {
    c = fake.Account(&clock);
    std::lock_guard lock(fake.mu);
    fake.nextRefresh = "";
    fake.hook = [this](const testing::ServerRequest& r) -> std::optional<testing::ServerResponse> {
      if (r.path == kLivePath) {
        ++liveAsks;
        if (r.body != R"({"intent":"liveview","motion_event_start_time":null})") return reply(400);
        if (conflicts > 0) {
          --conflicts;
          return reply(409);
        }
        return reply(200, fmt::format(R"({{"command_id":55,"polling_interval":1,"server":"{}"}})", server));
      }
      if (r.path == "/network/7/command/55") {
        const std::string s = states.front();
        if (states.size() > 1) states.erase(states.begin());
        return reply(200, fmt::format(R"({{"status_code":908,"commands":[{{"id":55,"state_condition":"{}"}}]}})", s));
      }
      if (r.path == "/network/7/command/55/done/") return reply(200, "{}");
      return std::nullopt;
    };
  }
  void setServer(std::string s) {
    std::lock_guard lock(fake.mu);
    server = std::move(s);
  }
  int done() const { return fake.Count("/network/7/command/55/done/"); }
};

TEST_F(BlinkLiveView, AConflictIsAskedOnceMore) {
  setServer("immis://host.example/c?client_id=1");
  clock.SetAutoAdvance(true);
  {
    std::lock_guard lock(fake.mu);
    conflicts = 1;
  }
  const auto before = clock.Now();
  auto ok = startLive(Context::Background(), *c, cam, clock);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->CommandID, 55);
  EXPECT_GE(clock.Now() - before, 3s);
  {
    std::lock_guard lock(fake.mu);
    conflicts = 2;
  }
  auto twice = startLive(Context::Background(), *c, cam, clock);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Text(), "blink: live view: HTTP 409");
  clock.SetAutoAdvance(false);
  {
    std::lock_guard lock(fake.mu);
    conflicts = 2;
    liveAsks = 0;
  }
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  std::jthread canceller([&] {
    (void)clock.WaitForTimers(1);
    cancel();
  });
  auto cancelled = startLive(ctx, *c, cam, clock);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Text(), "blink: live view: HTTP 409");
  std::lock_guard lock(fake.mu);
  EXPECT_EQ(liveAsks, 1);
}

TEST_F(BlinkLiveView, NoServerInTheReply) {
  setServer("");
  auto r = startLive(Context::Background(), *c, cam, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "blink: live view: no server in the reply");
}

// Every view the cloud started and that did not get going is reported done:
// a refused address, a name resolving into the home network, a certificate
// no trusted root signed.
TEST_F(BlinkLiveView, RefusedServersAreReportedDone) {
  FakeImmis immis;
  setServer("immis://192.168.1.9/c?client_id=1");
  auto local = openLive(Context::Background(), c, immis.Dial(), log.Func(), cam, {}, clock);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().Text(), "blink: live view: \"192.168.1.9\" isn't a server on the internet");
  EXPECT_EQ(done(), 1);

  // The name looks public, but it resolves to loopback, which only the
  // test's own check allows.
  setServer(immis.Address());
  const Dialer strict = immisDialer(
      {.RootsPEM = immis.CertPEM(),
       .Lookup = [](const Context&, std::string_view) -> platform::Result<std::vector<platform::net::IP>> {
         return std::vector<platform::net::IP>{platform::net::IP::V4(127, 0, 0, 1)};
       }});
  auto resolved = openLive(Context::Background(), c, strict, log.Func(), cam, {}, clock);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().Text(), "blink: live view: \"immis.blink.test\" isn't a server on the internet");
  EXPECT_EQ(done(), 2);

  // A certificate of the right name that no trusted root signed.
  auto untrusted = openLive(Context::Background(), c, immis.Dial(testing::certFor(testing::kImmisHost).cert),
                            log.Func(), cam, {}, clock);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().Text().find("tls: failed to verify certificate"), std::string::npos)
      << untrusted.error().Text();
  EXPECT_EQ(done(), 3);
}

// What a live view handed the engine.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  fmp4::Depacketizer dp;
  std::vector<fmp4::AccessUnit> units;
  std::size_t aac = 0;
  hapcam::Sink sink() {
    hapcam::Sink s;
    s.Video = [this](hapcam::RtpPacket p) {
      std::lock_guard lk(mu);
      if (auto au = dp.Push(p)) units.push_back(std::move(*au));
      cv.notify_all();
    };
    s.AAC = [this](std::span<const std::uint8_t>, std::uint32_t) {
      std::lock_guard lk(mu);
      ++aac;
      cv.notify_all();
    };
    return s;
  }
  bool Wait(std::size_t n, std::size_t sounds) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 20s, [&] { return units.size() >= n && aac >= sounds; });
  }
};

// ffmpeg's MPEG-TS in the server's frames: payloads of whole TS packets, with
// a frame of another type and an empty one among them.
Bytes framedTS() {
  const std::string path = ::testing::TempDir() + "/blink-live.ts";
  const auto r = platform::testing::Run(
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=10 "
      "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 2 -c:v libx264 -profile:v baseline -g 10 -bf 0 "
      "-pix_fmt yuv420p -c:a aac -ac 1 -f mpegts " +
      path + " 2>&1");
  if (r.status != 0) return {};
  const std::string ts = platform::testing::Run("cat " + path).out;
  Bytes out = testing::mediaFrame(Bytes{1, 2, 3}, 5);
  const Bytes empty = testing::mediaFrame({});
  out.insert(out.end(), empty.begin(), empty.end());
  for (std::size_t at = 0; at < ts.size(); at += 188 * 7) {
    const std::size_t n = std::min<std::size_t>(188 * 7, ts.size() - at);
    const Bytes f = testing::mediaFrame(std::span(reinterpret_cast<const std::uint8_t*>(ts.data()) + at, n));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST_F(BlinkLiveView, StreamsTheServersMPEGTS) {
  const Bytes frames = framedTS();
  if (frames.empty()) GTEST_SKIP() << "no ffmpeg with libx264";
  FakeImmis immis(frames);
  setServer(immis.Address());
  {
    std::lock_guard lock(fake.mu);
    states = {"running", "running", "running", "running", "running", "running", "running", "running", "running",
              "running", "done"};
  }
  Seen seen;
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto s = openLive(ctx, c, immis.Dial(), log.Func(), cam, seen.sink(), clock);
  ASSERT_TRUE(s) << s.error().Text();
  cancel();  // the caller's context no longer reaches the running view
  ASSERT_TRUE(seen.Wait(15, 10)) << log.All() << seen.units.size() << " units, " << seen.aac << " sounds";
  {
    std::lock_guard lk(seen.mu);
    EXPECT_TRUE(seen.units[0].Key);
    EXPECT_EQ(seen.units[0].NALs[0][0] & 0x1F, 7) << "the key frame starts with its SPS";
    EXPECT_FALSE(seen.dp.PPS.empty());
  }

  // The header, then a counter keep-alive (1) and a keep-alive at once; one
  // keep-alive a second, and the counter's 2 ten seconds on.
  const auto header = authHeader("SERIAL1", 77, "conn1234");
  Bytes want(header.begin(), header.end());
  auto add = [&want](const Bytes& b) { want.insert(want.end(), b.begin(), b.end()); };
  add(counterKeepAlive(1));
  add(keepAlive());
  EXPECT_EQ(immis.Got(want.size()), want);
  for (int second = 1; second <= 10; ++second) {
    ASSERT_TRUE(clock.WaitForTimers(2));  // the keep-alive's and the watch's
    clock.Advance(1s);
    if (second == 10) add(counterKeepAlive(2));
    add(keepAlive());
    const Bytes got = immis.Got(want.size());
    ASSERT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size()))), want)
        << second;
  }
  // The eleventh check finds the command done: the view closes and tells
  // the cloud, then Done.
  ASSERT_TRUE(clock.WaitForTimers(2));
  clock.Advance(1s);
  (*s)->Done().Wait();
  EXPECT_TRUE(immis.Ended());
  EXPECT_EQ(done(), 1);
  (*s)->Close();
  EXPECT_EQ(log.All().find("live view ended"), std::string::npos) << log.All();
}

TEST_F(BlinkLiveView, AStreamThatBreaksIsLoggedAndReportedDone) {
  Bytes frames = testing::mediaFrame(Bytes{0x47, 0x40, 0, 0x10});
  Bytes broken = {0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF};  // a 2 GiB frame
  frames.insert(frames.end(), broken.begin(), broken.end());
  FakeImmis immis(frames);
  setServer(immis.Address());
  auto s = openLive(Context::Background(), c, immis.Dial(), log.Func(), cam, {}, clock);
  ASSERT_TRUE(s) << s.error().Text();
  (*s)->Done().Wait();
  EXPECT_TRUE(log.Has("blink camera Porch: live view ended: a 2147483647-byte packet")) << log.All();
  EXPECT_EQ(done(), 1);

  // A plain end after Close says nothing.
  FakeImmis quiet;
  setServer(quiet.Address());
  auto q = openLive(Context::Background(), c, quiet.Dial(), log.Func(), cam, {}, clock);
  ASSERT_TRUE(q) << q.error().Text();
  (*q)->Close();
  (*q)->Close();
  (*q)->Done().Wait();
  EXPECT_EQ(done(), 2);
  const std::string all = log.All();
  EXPECT_EQ(all.find("live view ended"), all.rfind("live view ended")) << all;
}

// The watch waits a whole interval after each check, however long the check
// took: a slow cloud is not asked again at once to catch up.
TEST_F(BlinkLiveView, TheWatchWaitsAWholeIntervalAfterASlowCheck) {
  FakeImmis immis;
  setServer(immis.Address());
  std::promise<void> asked, answer;
  std::shared_future<void> release = answer.get_future().share();
  int checks = 0;
  {
    std::lock_guard lock(fake.mu);
    fake.front = [&](const testing::ServerRequest& r) -> std::optional<testing::ServerResponse> {
      if (r.path != "/network/7/command/55") return std::nullopt;
      if (++checks == 1) {
        asked.set_value();
        release.wait();  // the first check hangs until the test lets it go
      }
      return reply(200, R"({"status_code":908,"commands":[{"id":55,"state_condition":"running"}]})");
    };
  }
  auto s = openLive(Context::Background(), c, immis.Dial(), log.Func(), cam, {}, clock);
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_TRUE(clock.WaitForTimers(2));  // the keep-alive's and the watch's
  clock.Advance(1s);
  ASSERT_EQ(asked.get_future().wait_for(20s), std::future_status::ready);
  clock.Advance(5s);  // the cloud takes five seconds over the first check
  answer.set_value();
  ASSERT_TRUE(clock.WaitForTimers(2));  // the watch waits again
  ASSERT_TRUE(clock.WaitForDueIn(1s));
  {
    std::lock_guard lock(fake.mu);
    EXPECT_EQ(checks, 1);
  }
  (*s)->Close();
  (*s)->Done().Wait();
  std::lock_guard lock(fake.mu);
  fake.front = nullptr;
}

}  // namespace
}  // namespace brivanta::drivers::blink
