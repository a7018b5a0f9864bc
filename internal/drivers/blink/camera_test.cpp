// The camera accessories against the fake cloud on a fake clock: their
// services, status and readiness, where their pictures come from, motion,
// and a live view through the account's dialer.
#include "internal/drivers/blink/camera.h"

#include <gtest/gtest.h>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/blink/fake_cloud_test.h"
#include "internal/drivers/blink/fake_immis_test.h"
#include "platform/rfc3339.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::blink {
namespace {

using namespace std::chrono_literals;
using pellow::hap::Value;
using platform::Context;
using testing::FakeBlink;
using testing::reply;

// Gives -1 for a value that isn't an integer, which can't be mistaken for the 0 and 1 the status
// flags take.
std::int64_t number(const hapcam::ServicePtr& s, const char* type) {
  const Value v = s->Char(type)->Value();
  const auto* i = std::get_if<std::int64_t>(&v);
  return i ? *i : -1;
}

// Index 5 is the motion sensor's place in the service list, which ServicesOfEachKind pins down; a
// change of order there breaks this helper too.
bool motion(const CameraAccessory& c) {
  const Value v = c.Services[5]->Char("22")->Value();
  const bool* b = std::get_if<bool>(&v);
  return b && *b;
}

// One account on network 7, with a fake cloud and a fake clock. The clock moves only when a test
// moves it, so picture ages and motion holds come out exact.
struct BlinkCamera : ::testing::Test {
  FakeBlink fake;
  platform::testing::FakeClock clock;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::shared_ptr<Client> c;
  std::shared_ptr<Account> acc;
  std::vector<std::shared_ptr<CameraAccessory>> made;
  int thumbnails = 0;  // thumbnail commands asked
  // Anything but 200 makes the thumbnail command fail with that status.
  int thumbnailStatus = 200;

  void SetUp() override {
    c = fake.Account(&clock);
    auto a = Account::New(c, {{.ID = 7, .Name = "Home"}}, ids, log.Func(), &clock);
    ASSERT_TRUE(a);
    acc = std::move(*a);
    std::lock_guard lock(fake.mu);
    fake.nextRefresh = "";
    // Counts the thumbnail commands for camera 1 under both of its addresses, the one for an
    // ordinary camera and the one for a mini ("owls"). Other requests return nullopt and are left
    // to the fake's own answers.
    fake.hook = [this](const testing::ServerRequest& r) -> std::optional<testing::ServerResponse> {
      if (r.path == "/network/7/camera/1/thumbnail" || r.path == "/api/v1/accounts/42/networks/7/owls/1/thumbnail") {
        ++thumbnails;
        return thumbnailStatus == 200 ? reply(200, R"({"id":99})") : reply(thumbnailStatus);
      }
      return std::nullopt;
    };
  }
  // A test may have closed its camera already, so Close has to bear a second call.
  void TearDown() override {
    for (const auto& m : made) m->Close();
  }
  // Each camera is kept in made so that TearDown can close it.
  std::shared_ptr<CameraAccessory> cam(SavedCamera saved = {.ID = 1, .NetworkID = 7, .Name = "Porch"}) {
    made.push_back(acc->NewCamera(ids, saved));
    return made.back();
  }
  // Takes effect at the next home screen request: a test calls acc->status() or SnapshotAt() after
  // it.
  void home(const std::string& cameras) {
    std::lock_guard lock(fake.mu);
    fake.homeReply = R"({"networks":[{"id":7}],"cameras":[)" + cameras + "]}";
  }
  // Read under fake.mu, as the count changes while the fake answers a request.
  int asked() {
    std::lock_guard lock(fake.mu);
    return thumbnails;
  }
  static std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
};

// Pins the order and content of the services for a nameless camera, a doorbell and a mini. With no
// name, kind or serial saved, the defaults show: "Blink Camera" as name and model, and the
// camera's number as serial.
TEST_F(BlinkCamera, ServicesOfEachKind) {
  auto a = cam({.ID = 1, .NetworkID = 7});
  EXPECT_EQ(a->Key(), "blink:7:camera:1");
  EXPECT_EQ(a->Category(), 17);
  EXPECT_EQ(a->String(), "blink camera 1");
  EXPECT_FALSE(a->NumberingError());
  // The picture service's type is taken from the engine, so the test fixes its place in the list
  // and not its value.
  const std::vector<std::string> types = {"3E", "110", "112", "113", a->Cam->Picture->Type, "85", "204", "21A", "129"};
  ASSERT_EQ(a->Services.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(a->Services[i]->Type, types[i]) << i;
  EXPECT_EQ(a->Services[0]->Char("23")->Value(), Value(std::string("Blink Camera")));
  EXPECT_EQ(a->Services[0]->Char("20")->Value(), Value(std::string("Blink")));
  EXPECT_EQ(a->Services[0]->Char("21")->Value(), Value(std::string("Blink Camera")));
  EXPECT_EQ(a->Services[0]->Char("30")->Value(), Value(std::string("1")));
  const auto& m = a->Services[5];
  std::vector<std::string> chars;
  for (const auto& ch : m->Chars) chars.push_back(ch->Type);
  EXPECT_EQ(chars, (std::vector<std::string>{"23", "22", "77", "79", "75"}));
  EXPECT_EQ(m->Char("23")->Value(), Value(std::string("Blink Camera Motion")));
  EXPECT_EQ(m->IID % 16, 0u);
  EXPECT_EQ(a->Cam->SnapshotLife, CameraAccessory::kPictureLife);

  // A doorbell adds one service at the end and leaves the others where they are, so the motion
  // sensor keeps index 5. Battery and SaveBattery together select the long picture life.
  auto bell = cam({.ID = 2, .NetworkID = 7, .Name = "Door", .Serial = "DB1", .Kind = "doorbell", .Battery = true,
                   .SaveBattery = true});
  EXPECT_EQ(bell->Category(), 18);
  ASSERT_EQ(bell->Services.size(), types.size() + 1);
  EXPECT_EQ(bell->Services.back()->Type, "121");
  EXPECT_TRUE(bell->Services.back()->Primary);
  EXPECT_EQ(bell->Services.back()->Linked.size(), 3u);
  EXPECT_EQ(bell->Services[0]->Char("21")->Value(), Value(std::string("Blink Video Doorbell")));
  EXPECT_EQ(bell->Services[0]->Char("30")->Value(), Value(std::string("DB1")));
  EXPECT_EQ(bell->Cam->SnapshotLife, CameraAccessory::kBatteryPictureLife);
  // Only shows that a press on a real bell goes through; no value is checked.
  bell->ring();

  auto mini = cam({.ID = 3, .NetworkID = 7, .Name = "Hall", .Kind = "mini", .Battery = false, .SaveBattery = true});
  EXPECT_EQ(mini->Category(), 17);
  EXPECT_EQ(mini->Services.size(), types.size());
  EXPECT_EQ(mini->Services[0]->Char("21")->Value(), Value(std::string("Blink Mini")));
  EXPECT_EQ(mini->Cam->SnapshotLife, CameraAccessory::kPictureLife) << "only a battery camera saves its battery";
  mini->ring();  // no doorbell: nothing
}

// Feeds home screens through the account's status() and checks that readiness and the two flags
// follow each one, including back to normal after an offline record.
TEST_F(BlinkCamera, StatusFromTheHomeScreen) {
  auto a = cam({.ID = 1, .NetworkID = 7, .Name = "Porch", .Serial = "S1", .Kind = "camera"});
  const auto& m = a->Services[5];
  EXPECT_TRUE(a->ready()) << "before the first home screen it is ready";
  EXPECT_EQ(a->camera().Serial, "S1");
  EXPECT_EQ(a->camera().Kind, "camera");
  struct Case {
    const char* record;
    const char* ready;  // the error, empty: ready
    std::int64_t fault, low;
  };
  // "done", "online" and a missing status all count as online. The last case follows the offline
  // one, so it also proves that both flags are cleared again.
  const Case cases[] = {
      {R"({"id":1,"network_id":7,"status":"done"})", "", 0, 0},
      {R"({"id":1,"network_id":7,"status":"online","battery":"ok"})", "", 0, 0},
      {R"({"id":1,"network_id":7,"status":"offline","battery":"low"})", "blink: camera offline", 1, 1},
      {R"({"id":1,"network_id":7})", "", 0, 0},
  };
  for (const Case& k : cases) {
    home(k.record);
    acc->status(Context::Background());
    auto r = a->ready();
    EXPECT_EQ(r ? "" : r.error().Text(), k.ready) << k.record;
    EXPECT_EQ(number(m, "77"), k.fault) << k.record;
    EXPECT_EQ(number(m, "79"), k.low) << k.record;
  }
  // None of the records carries a serial, so the update blanked it in info_ and camera() put the
  // saved one back.
  EXPECT_EQ(a->camera().Serial, "S1") << "the saved serial fills in for the cloud's";
  home(R"({"id":1,"network_id":7,"status":"offline"})");
  acc->status(Context::Background());
  // Live gives up on readiness before it dials, so no dialer is needed here.
  auto live = a->Live(Context::Background(), {});
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().Text(), "blink: camera offline");
}

// Five minutes is inside the 600-second life of a camera saving its battery, so the clip's picture
// serves and no command is sent. The second, older clip must not replace the first, or both the
// bytes and the time would differ.
TEST_F(BlinkCamera, PicturesOfClipsAndOfTheCamera) {
  // A camera saving its battery takes a clip's thumbnail 5 minutes old.
  auto saving = cam({.ID = 1, .NetworkID = 7, .Name = "Porch", .Battery = true, .SaveBattery = true});
  const auto clipAt = clock.Wall() - 5min;
  saving->sawPicture("/pic/a.jpg", clipAt);
  saving->sawPicture("/pic/notjpeg.jpg", clipAt - 1s);  // older: changes nothing
  auto p = saving->SnapshotAt(Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(text(p->JPEG), "\xFF\xD8jpeg");
  EXPECT_EQ(p->Taken, clipAt);
  EXPECT_EQ(asked(), 0);
}

// The same five-minute-old clip is past the 10-second life of an ordinary camera, so a new picture
// is asked for.
TEST_F(BlinkCamera, AnOldClipMakesTheCameraTakeAPicture) {
  auto a = cam();
  a->sawPicture("/pic/a.jpg", clock.Wall() - 5min);
  home(R"({"id":1,"network_id":7,"thumbnail":"/pic/b.jpg?ts=1700000000"})");
  const auto t = clock.Wall();
  auto p = a->SnapshotAt(Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(asked(), 1);
  // The time is when the picture was asked for, not the ts in the thumbnail's address.
  EXPECT_EQ(p->Taken, t);
  EXPECT_EQ(fake.Count("/pic/b.jpg"), 1);

  // The camera gone from the home screen.
  clock.Advance(11s);
  home(R"({"id":5,"network_id":7,"thumbnail":"/pic/b.jpg"})");
  auto none = a->SnapshotAt(Context::Background());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "blink: no picture from the camera");
}

// At 3 seconds old the clip is served without looking at readiness; 10 seconds later it is 13
// seconds old, and the offline check stops the request before any command goes out.
TEST_F(BlinkCamera, AFreshClipServesEvenAnOfflineCamera) {
  auto a = cam();
  home(R"({"id":1,"network_id":7,"status":"offline"})");
  acc->status(Context::Background());
  a->sawPicture("/pic/a.jpg", clock.Wall() - 3s);
  auto p = a->SnapshotAt(Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(text(p->JPEG), "\xFF\xD8jpeg");
  clock.Advance(10s);
  auto late = a->SnapshotAt(Context::Background());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "blink: camera offline");
  EXPECT_EQ(asked(), 0);
}

// The thumbnail command fails with 500 in both halves; what differs is whether the listed
// thumbnail is newer than the last known picture.
TEST_F(BlinkCamera, AFailedThumbnailCommandFallsBackToTheListedOne) {
  auto a = cam({.ID = 1, .NetworkID = 7, .Name = "Porch", .Kind = "mini"});
  {
    std::lock_guard lock(fake.mu);
    thumbnailStatus = 500;
  }
  const auto listed = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  {
    std::lock_guard lock(fake.mu);
    fake.homeReply = R"({"networks":[{"id":7}],"owls":[{"id":1,"network_id":7,"thumbnail":"/pic/b.jpg?ts=1700000000"}]})";
  }
  // Needed first: the fallback reads the thumbnail from the record that the last home screen left
  // in the camera.
  acc->status(Context::Background());
  auto p = a->SnapshotAt(Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Taken, listed);
  EXPECT_EQ(asked(), 1);
  // Not newer than the latest known picture: the command's error.
  a->sawPicture("/pic/a.jpg", listed + 1s);
  // An hour later the clip is too old to be served itself, yet at one second past the listed
  // thumbnail it still outranks it, so only the command's error is left.
  clock.SetWall(listed + 1h);
  auto failed = a->SnapshotAt(Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "blink: snapshot: HTTP 500");
}

// With starts at 0 and 20 seconds, the sensor must still be on at 35, past the first hold's end at
// 30, and off at 50, which is 20 plus 30.
TEST_F(BlinkCamera, MotionHoldsThirtySecondsAfterTheLatestClip) {
  auto a = cam();
  a->moving();
  EXPECT_TRUE(motion(*a));
  clock.Advance(20s);
  a->moving();
  clock.Advance(15s);  // the first clip's hold is over, the second's is not
  EXPECT_TRUE(motion(*a));
  clock.Advance(15s);
  EXPECT_FALSE(motion(*a));
  a->Close();
  a->moving();
  EXPECT_FALSE(motion(*a)) << "no motion after Close";
}

// Goes through the account's own poll instead of calling the camera: one clip, 2 seconds old, must
// turn on the motion sensor and supply the picture, with no thumbnail command.
TEST_F(BlinkCamera, ClipsFromThePollReachTheCamera) {
  auto a = cam({.ID = 2, .NetworkID = 7, .Name = "Door", .Kind = "doorbell"});
  {
    std::lock_guard lock(fake.mu);
    fake.mediaReply = fmt::format(
        R"({{"media":[{{"id":3,"device_id":2,"source":"button_press","thumbnail":"/pic/a.jpg","created_at":"{}"}}]}})",
        platform::FormatRFC3339(clock.Wall() - 2s));
  }
  acc->motion(Context::Background());
  EXPECT_TRUE(motion(*a));
  auto p = a->SnapshotAt(Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(text(p->JPEG), "\xFF\xD8jpeg");
  EXPECT_EQ(asked(), 0) << "the clip's own picture serves";
}

// Follows a live view from the cloud's answer to the stream server's first bytes and on to the
// closing command.
TEST_F(BlinkCamera, LiveViewThroughTheAccountsDialer) {
  testing::FakeImmis immis;
  {
    std::lock_guard lock(fake.mu);
    // Replaces the hook from SetUp, so thumbnail commands aren't counted in this test.
    fake.hook = [&immis](const testing::ServerRequest& r) -> std::optional<testing::ServerResponse> {
      if (r.path == "/api/v2/accounts/42/networks/7/doorbells/2/liveview") {
        return reply(200, R"({"command_id":55,"server":")" + immis.Address("abc", 9) + "\"}");
      }
      if (r.path == "/network/7/command/55") return reply(200, R"({"status_code":908})");
      if (r.path == "/network/7/command/55/done/") return reply(200, "{}");
      return std::nullopt;
    };
  }
  // Must be set before Live, which takes the dialer from the account at each call.
  acc->dial = immis.Dial();
  auto a = cam({.ID = 2, .NetworkID = 7, .Name = "Door", .Serial = "DBSERIAL", .Kind = "doorbell"});
  auto s = a->Live(Context::Background(), {});
  ASSERT_TRUE(s) << s.error().Text();
  // The values 9 and "abc" match those in the server address given above. No home screen was read,
  // so the serial can only come from the saved record.
  const auto header = authHeader("DBSERIAL", 9, "abc");
  const auto got = immis.Got(header.size());
  ASSERT_GE(got.size(), header.size());
  EXPECT_TRUE(std::equal(header.begin(), header.end(), got.begin())) << "the saved serial before the first home screen";
  (*s)->Close();
  (*s)->Done().Wait();
  // Counted after Done() has been waited for, since the command is closed while the stream shuts
  // down.
  EXPECT_EQ(fake.Count("/network/7/command/55/done/"), 1);
}

}  // namespace
}  // namespace brivanta::drivers::blink
