#include "internal/hapcam/camera.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <variant>
#include <vector>

#include "pellow/camera/formats.h"
#include "pellow/hap/status.h"
#include "platform/json.h"
#include "platform/net/udp.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::hapcam {
namespace {

using namespace std::chrono_literals;
namespace hap = pellow::hap;

class stillCamera final : public Source {
 public:
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context&, Sink) override {
    return platform::Fail("no live view here");
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override {
    return std::vector<std::uint8_t>{0xff, 0xd8};
  }
};

// A live view that notes how it was stopped.
class notedView final : public LiveView {
 public:
  void stop(std::string_view reason) override { reasons.emplace_back(reason); }
  bool started() const override { return true; }
  std::vector<std::string> reasons;
};

// Numbers services the way a driver does: service IID = block × 16, its
// characteristics following.
struct blockNumbering {
  std::vector<std::string> names;
  void operator()(hap::Service& s, std::string_view name) {
    names.emplace_back(name);
    s.IID = 16 * names.size();
    std::uint64_t iid = s.IID;
    for (auto& c : s.Chars) c->IID = ++iid;
  }
};

std::string base64Of(const std::vector<std::uint8_t>& b) { return platform::json::Base64(b); }

TEST(CameraServices, AsHomeReadsThem) {
  blockNumbering ids;
  auto cam = Camera::New(std::make_shared<stillCamera>(), std::ref(ids));
  EXPECT_EQ(ids.names, (std::vector<std::string>{"stream", "microphone", "speaker", "picture"}));

  const auto services = cam->Services();
  ASSERT_EQ(services.size(), 4u);
  EXPECT_EQ(services[0], cam->Stream);
  EXPECT_EQ(services[1], cam->Mic);
  EXPECT_EQ(services[2], cam->Speaker);
  EXPECT_EQ(services[3], cam->Picture);
  EXPECT_TRUE(cam->Stream->Primary);
  EXPECT_FALSE(cam->Mic->Primary);

  // The published descriptions, from the tables of sizes, profiles, levels,
  // audio formats and suites the camera offers.
  namespace cf = pellow::camera;
  const cf::Resolution sizes[] = {
      {1920, 1024, 30}, {1280, 720, 30}, {1024, 768, 30}, {640, 480, 30}, {640, 360, 30},
      {480, 360, 30},   {480, 270, 30},  {320, 240, 30},  {320, 240, 15}, {320, 180, 30},
  };
  const std::uint8_t zeroToTwo[] = {0, 1, 2};
  const cf::AudioFormat opus[] = {{3, 1, 1, 0}, {3, 1, 2, 0}};
  const std::uint8_t suite0[] = {0};

  struct Case {
    const char* service;
    std::uint64_t iid;
    const char* type;
    const char* format;
    std::vector<std::string> perms;
    hap::Value value;
  };
  const Case cases[] = {
      {"110", 17, "114", "tlv8", {"pr"}, base64Of(cf::SupportedVideo(zeroToTwo, zeroToTwo, sizes))},
      {"110", 18, "115", "tlv8", {"pr"}, base64Of(cf::SupportedAudio(0, opus))},
      {"110", 19, "116", "tlv8", {"pr"}, base64Of(cf::SupportedRTP(suite0))},
      {"110", 20, "117", "tlv8", {"pr", "pw"}, std::string()},
      {"110", 21, "118", "tlv8", {"pr", "pw"}, std::string()},
      {"110", 22, "120", "tlv8", {"pr", "ev"}, base64Of(cf::Status(0))},
      {"112", 33, "11A", "bool", {"pr", "pw", "ev"}, false},
      {"113", 49, "11A", "bool", {"pr", "pw", "ev"}, false},
      {"C685E470-816D-4003-92C8-EB3D29EBFDF9", 65, "23", "string", {"pr"}, std::string("Picture")},
      {"C685E470-816D-4003-92C8-EB3D29EBFDF9", 66, "77DE5601-927B-4BB8-970A-9A54170284D0", "uint32",
       {"pr", "ev"}, std::int64_t{0}},
  };
  std::vector<std::string> seen;
  for (const auto& s : services) {
    for (const auto& c : s->Chars) seen.push_back(s->Type + "/" + c->Type);
  }
  std::vector<std::string> want;
  for (const Case& c : cases) want.push_back(std::string(c.service) + "/" + c.type);
  EXPECT_EQ(seen, want) << "every characteristic, in publishing order";

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + "/" + c.type);
    std::shared_ptr<hap::Service> svc;
    for (const auto& s : services) {
      if (s->Type == c.service) svc = s;
    }
    ASSERT_TRUE(svc);
    auto ch = svc->Char(c.type);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->IID, c.iid);
    EXPECT_EQ(ch->Format, c.format);
    EXPECT_EQ(ch->Perms, c.perms);
    EXPECT_EQ(ch->Value(), c.value);
  }
  EXPECT_EQ(cam->Stream->IID, 16u);
  EXPECT_EQ(cam->Picture->IID, 64u);
  EXPECT_TRUE(cam->Stream->Char("117")->OnWriteValue) << "starts and ends live views";
  EXPECT_TRUE(cam->Stream->Char("118")->OnWriteValue) << "sets live views up";
  EXPECT_EQ(cam->status, cam->Stream->Char("120"));
}

TEST(CameraServices, MuteWritesReachTheMediaPaths) {
  auto cam = Camera::New(std::make_shared<stillCamera>(), {});
  auto mic = cam->Mic->Char("11A");
  auto spk = cam->Speaker->Char("11A");
  ASSERT_TRUE(mic->OnWrite({true}).has_value());
  EXPECT_TRUE(cam->micOff.load());
  EXPECT_FALSE(cam->spkOff.load());
  ASSERT_TRUE(spk->OnWrite({true}).has_value());
  EXPECT_TRUE(cam->spkOff.load());
  ASSERT_TRUE(mic->OnWrite({std::int64_t{1}}).has_value()) << "never fails";
  EXPECT_FALSE(cam->micOff.load()) << "a value that is not a bool unmutes";

  // A write that arrives after the camera is gone does nothing.
  cam.reset();
  EXPECT_TRUE(mic->OnWrite({true}).has_value());
}

// A secure-video part with flags a test sets.
class flagPart final : public SecurePart {
 public:
  std::vector<ServicePtr> leading() const override { return {lead}; }
  std::vector<ServicePtr> trailing() const override { return {trail}; }
  bool cameraOn() const override { return camOn; }
  bool streamOn() const override { return camOn && streamOnFlag; }
  bool viewing() const override { return false; }
  void stopAll(std::string_view reason) override { stopped = std::string(reason); }
  ServicePtr multiTier() const override { return lead; }
  ServicePtr webRTC() const override { return trail; }
  SensorID sensor() const override { return {}; }
  ServicePtr lead = std::make_shared<hap::Service>();
  ServicePtr trail = std::make_shared<hap::Service>();
  bool camOn = true, streamOnFlag = true;
  std::string stopped;
};

TEST(CameraGates, StreamingAndPicturesFollowHomeAndTheSecurePart) {
  struct Case {
    const char* name;
    int home;  // -1: no homeOff; 0: Home has it on; 1: off
    int secure;  // -1: none; else camera-on flag, streaming flags on
    bool stream, pictures, on;
  };
  const Case cases[] = {
      {"plain camera, no recording", -1, -1, true, true, true},
      {"plain camera, Home on", 0, -1, true, true, true},
      {"plain camera, Home off", 1, -1, false, false, true},
      {"secure camera on", -1, 1, true, true, true},
      {"secure camera off", -1, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = Camera::New(std::make_shared<stillCamera>(), {});
    if (c.home >= 0) cam->homeOff = [off = c.home == 1] { return off; };
    if (c.secure >= 0) {
      auto part = std::make_shared<flagPart>();
      part->camOn = c.secure == 1;
      cam->sv = part;
    }
    EXPECT_EQ(cam->streamAllowed(), c.stream);
    EXPECT_EQ(cam->picturesAllowed(), c.pictures);
    EXPECT_EQ(cam->cameraOn(), c.on);
  }
}

TEST(CameraGates, PicturesOfASecureCameraNeedOnlyItsCameraOn) {
  auto cam = Camera::New(std::make_shared<stillCamera>(), {});
  auto part = std::make_shared<flagPart>();
  part->streamOnFlag = false;
  cam->sv = part;
  EXPECT_FALSE(cam->streamAllowed());
  EXPECT_TRUE(cam->picturesAllowed());

  const auto s = cam->Services();
  EXPECT_EQ(s, (std::vector<ServicePtr>{part->lead, cam->Mic, cam->Speaker, cam->Picture, part->trail}));
}

TEST(TlvValue, WrittenValues) {
  struct Case {
    const char* name;
    hap::Input in;
    std::vector<std::uint8_t> want;
    const char* err;  // null: success
  };
  const Case cases[] = {
      {"bytes as they are", hap::Input(std::vector<std::uint8_t>{1, 2, 3}), {1, 2, 3}, nullptr},
      {"base64 text", hap::Input("AQID"), {1, 2, 3}, nullptr},
      {"empty text", hap::Input(""), {}, nullptr},
      {"not base64", hap::Input("AQ!D"), {}, "illegal base64 data at input byte 2"},
      {"a number", hap::Input(std::int64_t{5}), {}, "hap: status -70410"},
      {"a bool", hap::Input(true), {}, "hap: status -70410"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tlvValue(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  EXPECT_EQ(hap::toStatus(tlvValue(hap::Input(1.5)).error()).Code, hap::kInvalidValue);
}

TEST(CameraClose, StopsEveryViewAndGivesUpAfterFiveSeconds) {
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  auto cam = Camera::New(std::make_shared<stillCamera>(), {}, log.Func(), &clock);
  cam->Name = "Porch";
  auto a = std::make_shared<notedView>();
  auto b = std::make_shared<notedView>();
  auto part = std::make_shared<flagPart>();
  cam->sv = part;
  {
    std::lock_guard lk(cam->views.mu);
    cam->views.table[SessionID{1}] = a;
    cam->views.table[SessionID{2}] = b;
  }
  cam->views.begin();  // a view task that will not end in time

  auto closing = std::async(std::launch::async, [&] { cam->Close(); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(4s);
  EXPECT_EQ(closing.wait_for(0s), std::future_status::timeout) << "waits for the view task";
  clock.Advance(1s);
  closing.get();
  EXPECT_EQ(a->reasons, std::vector<std::string>{"the helper stopped"});
  EXPECT_EQ(b->reasons, std::vector<std::string>{"the helper stopped"});
  EXPECT_EQ(part->stopped, "the helper stopped");
  EXPECT_EQ(log.All(), "camera Porch: a live view still ending after 5s; going on\n");

  // Once the task has ended, Close returns without waiting.
  cam->views.ended();
  cam->Close();
  EXPECT_EQ(log.All(), "camera Porch: a live view still ending after 5s; going on\n");
}

TEST(CameraDial, ConnectsAUDPSocketToTheController) {
  using platform::net::IP;
  struct Case {
    const char* name;
    IP listen;    // the controller's socket
    IP dialed;    // the address Home wrote
    IP local;     // the local address the system must choose
  };
  const Case cases[] = {
      {"IPv4", IP::V4(127, 0, 0, 1), IP::V4(127, 0, 0, 1), IP::V4(127, 0, 0, 1)},
      {"IPv4 written as IPv6", IP::V4(127, 0, 0, 1), *IP::Parse("::ffff:127.0.0.1"), IP::V4(127, 0, 0, 1)},
      {"IPv6", *IP::Parse("::1"), *IP::Parse("::1"), *IP::Parse("::1")},
  };
  auto cam = Camera::New(std::make_shared<stillCamera>(), {});
  const auto bg = platform::Context::Background();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = platform::net::UDPConn::Listen({c.listen, 0});
    if (!peer && c.listen.Is6()) {
      GTEST_LOG_(INFO) << "no IPv6 loopback here: " << peer.error().Text();
      continue;
    }
    ASSERT_TRUE(peer.has_value()) << peer.error().Text();
    const auto port = (*peer)->LocalAddr().port;

    auto conn = cam->dial(c.dialed, port);
    ASSERT_TRUE(conn.has_value()) << conn.error().Text();
    auto local = (*conn)->LocalAddr();
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->ip, c.local) << "the address the system chose, not the wildcard";
    EXPECT_NE(local->port, 0);

    const std::uint8_t ping[] = {1, 2, 3};
    ASSERT_TRUE((*conn)->Write(bg, ping).has_value());
    std::uint8_t buf[16];
    auto got = (*peer)->ReadFrom(bg, buf);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size, 3u);
    EXPECT_EQ(got->from, *local);

    const std::uint8_t pong[] = {9, 8};
    ASSERT_TRUE((*peer)->WriteTo(bg, pong, *local).has_value());
    auto n = (*conn)->Read(bg, buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 2u);

    // Close wakes a reader that waits.
    auto reading = std::async(std::launch::async, [&] { return (*conn)->Read(bg, buf); });
    ASSERT_TRUE((*conn)->Close().has_value());
    EXPECT_FALSE(reading.get().has_value());
  }
}

TEST(CameraDial, AReaderOutlivesARefusedSend) {
  // Home's port is closed when the first packet goes out, then opens.
  using platform::net::IP;
  const auto bg = platform::Context::Background();
  auto first = platform::net::UDPConn::Listen({IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(first.has_value());
  const auto home = (*first)->LocalAddr();
  ASSERT_TRUE((*first)->Close().has_value());

  auto cam = Camera::New(std::make_shared<stillCamera>(), {});
  auto conn = cam->dial(home.ip, home.port);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  const std::uint8_t ping[] = {1};
  (void)(*conn)->Write(bg, ping);  // answered by port unreachable

  auto again = platform::net::UDPConn::Listen(home);
  if (!again) GTEST_SKIP() << "the port was taken meanwhile: " << again.error().Text();
  const std::uint8_t pong[] = {7, 7, 7};
  ASSERT_TRUE((*again)->WriteTo(bg, pong, *(*conn)->LocalAddr()).has_value());
  std::uint8_t buf[16];
  auto n = (*conn)->Read(bg, buf);
  ASSERT_TRUE(n.has_value()) << n.error().Text();
  EXPECT_EQ(*n, 3u);
}

TEST(CameraDial, UsesTheDriversDialWhenSet) {
  auto cam = Camera::New(std::make_shared<stillCamera>(), {});
  platform::net::IP asked;
  std::uint16_t askedPort = 0;
  cam->Dial = [&](const platform::net::IP& ip, std::uint16_t port) -> platform::Result<std::unique_ptr<Conn>> {
    asked = ip;
    askedPort = port;
    return platform::Fail("relay down");
  };
  auto conn = cam->dial(platform::net::IP::V4(192, 0, 2, 7), 5004);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Text(), "relay down");
  EXPECT_EQ(asked, platform::net::IP::V4(192, 0, 2, 7));
  EXPECT_EQ(askedPort, 5004);
}

}  // namespace
}  // namespace brivanta::hapcam
