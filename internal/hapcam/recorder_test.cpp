/*
 * Drives a Recorder end to end against a scripted camera source, a fake clock and captured log
 * lines. The fixture builds one camera, motion sensor and recorder per test; start runs the
 * handler's Record on a task, and its pieces and result land in a sendLog that the test waits on.
 * Camera time comes from the 90 kHz stamps given to Unit and Audio, while timeouts move with
 * clock.Advance, so the two run independently. Because the recorder works on other tasks, a test
 * waits for the stream, a piece or the armed timers before it advances the clock. Later tests swap
 * the fake send for a real data stream connection over memory, and the camera for one with a
 * secure-video part.
 */
#include "internal/hapcam/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/hapcam/testdata/recording.h"
#include "pellow/camera/secure.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/stream.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::hapcam {
namespace {

namespace hap = pellow::hap;
namespace hds = pellow::hds;
namespace pc = pellow::camera;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::RecordingSource;

constexpr std::uint32_t kSecond = 90000;  // 90 kHz ticks

// What a recording sent through the fake send, and how it ended.
class sendLog {
 public:
  // The function holds this, so the log has to outlive the recording that sends through it. A
  // piece is stored before the failure test: with failAt_ 2 the second send returns
  // ErrStreamEnded, yet Got() holds two pieces.
  hds::SendFunc Func() {
    return [this](const hds::Fragment& f) -> platform::Result<void> {
      std::lock_guard lk(mu_);
      got_.push_back(f);
      cv_.notify_all();
      if (failAt_ > 0 && got_.size() >= failAt_) return platform::Fail(hds::ErrStreamEnded);
      return {};
    };
  }
  // Counts from 1; 0 means no send fails. Once reached, later sends fail too, as the test is >=
  // rather than ==.
  void FailAt(std::size_t n) {
    std::lock_guard lk(mu_);
    failAt_ = n;
  }
  void Finish(platform::Result<void> r) {
    std::lock_guard lk(mu_);
    result_ = std::move(r);
    cv_.notify_all();
  }
  // Waits (bounded) for n pieces; false when they did not come.
  bool Wait(std::size_t n) {
    std::unique_lock lk(mu_);
    // These ten seconds are real time, not the fake clock's, so they bound a hung test and have no
    // effect on the recorder's own timeouts.
    return cv_.wait_for(lk, 10s, [&] { return got_.size() >= n; });
  }
  // Waits (bounded) for the recording's end and gives its result.
  std::optional<platform::Result<void>> Result() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return result_.has_value(); });
    // Empty when the recording did not end in time, which is why callers test the optional before
    // they look at the result inside it. The result is copied, so it can be asked for again.
    return result_;
  }
  std::vector<hds::Fragment> Got() {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<hds::Fragment> got_;
  std::size_t failAt_ = 0;
  std::optional<platform::Result<void>> result_;
};

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = std::make_shared<RecordingSource>();
    cam = Camera::New(src, {}, log.Func(), &clock);
    cam->Name = "Porch";
    sensor = std::make_shared<hap::Service>();
    sensor->Type = "85";
    sensor->Chars = {hap::MotionDetected(), hap::StatusActive()};
    rec = EnableRecording(
        cam, [&](hap::Service&, std::string_view name) { assigned.emplace_back(name); }, sensor);
  }
  void TearDown() override {
    // The order matters. Cancelling the recordings and closing the recorder lets the tasks finish,
    // and waiting for them comes before rec is dropped, since each task holds a reference of its
    // own. Cancelling a recording that a test already stopped is expected here, as stops is not
    // emptied by stop().
    for (auto& s : stops) s();
    if (rec) rec->Close();
    tasks.Cancel();
    tasks.Wait();
    rec.reset();
  }

  CharPtr ch(const ServicePtr& s, std::string_view type) { return s->Char(type); }
  // Calls the write hook alone and leaves the characteristic's value as it was. That is enough to
  // configure a recording, because the recorder keeps the accepted selection itself.
  platform::Result<hap::Input> choose(const Bytes& value) {
    return ch(rec->Management, "209")->OnWriteValue(testing::written(value));
  }
  platform::Result<void> set(const ServicePtr& s, std::string_view type, hap::Value v) {
    auto c = ch(s, type);
    auto r = c->OnWrite(v);
    // Runs only for an accepted write, so after a refusal the characteristic still shows its old
    // value, as it would for Home. Tests that read a switch back after a refused write depend on
    // this.
    if (r) c->Update(hap::Input(v));  // the server stores what a hook accepted
    return r;
  }
  // Starts a recording as the handler would, whose failAt-th send fails
  // (0: none); stop() ends the latest.
  sendLog& start(std::size_t failAt = 0) {
    // The task below keeps a reference to this element. sends is a list, so adding a later
    // recording doesn't move the earlier ones, as a growing vector would.
    sendLog& out = sends.emplace_back();
    // Set before the task exists, so that even a failure on the first piece is in place when the
    // recording sends it.
    out.FailAt(failAt);
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    // One entry per start, in order; stop() reaches the last one only. An earlier recording is
    // then ended by its own cause or in TearDown.
    stops.push_back(cancel);
    (void)tasks.Go("recording", [r = rec, &out, ctx] { out.Finish(r->handler().Record(ctx, out.Func())); });
    return out;
  }
  void stop() { stops.back()(); }
  // A fresh camera and recorder, for the next case of a table.
  void renew() {
    // The old recorder is closed and released before SetUp replaces the camera, source and sensor.
    // The clock, log, assigned names and earlier sendLogs carry over, so a later case sees the log
    // lines of the ones before it and the clock where they left it.
    rec->Close();
    rec.reset();
    SetUp();
  }

  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  std::shared_ptr<RecordingSource> src;
  std::shared_ptr<Camera> cam;
  ServicePtr sensor;
  std::vector<std::string> assigned;
  std::shared_ptr<Recorder> rec;
  // Declared before tasks, so it is destroyed after it: a recording task may still write its
  // result while the group ends.
  std::list<sendLog> sends;
  std::vector<platform::CancelFunc> stops;
  platform::TaskGroup tasks;  // last
};

// How many lines of the log read exactly line.
int count(platform::testing::LogLines& log, std::string_view line) {
  int n = 0;
  const std::string all = log.All();
  for (std::string_view rest = all; !rest.empty();) {
    // A last line without a newline gives npos; substr then takes the whole rest, and the loop
    // ends after comparing it. Matching whole lines keeps a longer line that merely contains the
    // text from being counted.
    const std::size_t eol = rest.find('\n');
    if (rest.substr(0, eol) == line) ++n;
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  return n;
}

std::vector<std::string> types(const ServicePtr& s) {
  std::vector<std::string> out;
  for (const auto& c : s->Chars) out.push_back(c->Type);
  return out;
}

TEST_F(RecorderTest, BuildsTheServicesInOrder) {
  const auto svcs = rec->Services();
  ASSERT_EQ(svcs.size(), 3u);
  EXPECT_EQ(svcs[0]->Type, "204");
  EXPECT_EQ(svcs[1]->Type, "21A");
  EXPECT_EQ(svcs[2]->Type, "129");
  EXPECT_EQ(types(svcs[0]), (std::vector<std::string>{"B0", "205", "206", "207", "209", "226"}));
  EXPECT_EQ(types(svcs[1]), (std::vector<std::string>{"223", "21B", "225"}));
  EXPECT_EQ(assigned, (std::vector<std::string>{"recording", "operating", "datastream"}));
  EXPECT_EQ(ch(svcs[0], "B0")->Value(), hap::Value{std::int64_t{1}});
  EXPECT_EQ(ch(svcs[0], "226")->Value(), hap::Value{std::int64_t{0}});
  // Both sides go through normalize, so the test compares values in the form the characteristic
  // stores rather than raw bytes.
  EXPECT_EQ(ch(svcs[0], "205")->Value(),
            hap::normalize("tlv8", hap::Input(pc::SupportedRecording(4000, 4000, pc::kTriggerMotion | pc::kTriggerDoorbell))));
  const std::uint8_t profiles[] = {0, 1, 2}, levels[] = {0, 1, 2};
  const std::vector<pc::Resolution> sizes = {{1920, 1080, 30}, {1280, 720, 30}, {1024, 768, 30}, {640, 480, 30},
                                             {640, 360, 30},   {480, 360, 30},  {480, 270, 30},  {320, 240, 30}};
  EXPECT_EQ(ch(svcs[0], "206")->Value(),
            hap::normalize("tlv8", hap::Input(pc::SupportedVideoRecording(profiles, levels, sizes))));
  const pc::AudioRecordingCodec aac[] = {{.Codec = 0, .Channels = 1, .BitrateMode = 0, .Rates = {1}}};
  EXPECT_EQ(ch(svcs[0], "207")->Value(), hap::normalize("tlv8", hap::Input(pc::SupportedAudioRecording(aac))));
  EXPECT_EQ(ch(svcs[0], "209")->Value(), hap::normalize("tlv8", hap::Input(Bytes{})));
  for (const char* t : {"223", "21B", "225"}) EXPECT_EQ(ch(svcs[1], t)->Value(), hap::Value{std::int64_t{1}}) << t;
  using Perms = std::vector<std::string>;
  const Perms rwe = {"pr", "pw", "ev"}, re = {"pr", "ev"};
  const std::pair<std::string, Perms> perms[] = {{"B0", rwe}, {"205", re}, {"206", re},
                                                 {"207", re}, {"209", rwe}, {"226", {"pr", "pw", "ev", "tw"}}};
  for (const auto& [t, want] : perms) EXPECT_EQ(ch(svcs[0], t)->Perms, want) << t;
  for (const char* t : {"223", "21B", "225"}) EXPECT_EQ(ch(svcs[1], t)->Perms, rwe) << t;
  // The motion sensor is linked; the stream service got its switch, numbered
  // after its last characteristic.
  ASSERT_EQ(svcs[0]->Linked.size(), 1u);
  EXPECT_EQ(svcs[0]->Linked[0], sensor.get());
  const CharPtr streamOn = cam->Stream->Chars.back();
  EXPECT_EQ(streamOn->Type, "B0");
  EXPECT_EQ(streamOn->IID, cam->Stream->Chars[cam->Stream->Chars.size() - 2]->IID + 1);
}

TEST_F(RecorderTest, ConfigurationWrites) {
  struct Case {
    const char* name;
    Bytes value;
    bool ok;
  };
  const Case cases[] = {
      {"video codec type 1", testing::SelectedRecording(4000, 1, 0), false},
      {"container type 1", testing::SelectedRecording(4000, 0, 1), false},
      {"not TLV8", {0x01, 0x05, 0x00}, false},
      {"valid", testing::SelectedRecording(4000), true},
  };
  EXPECT_FALSE(rec->handler().Allowed());
  // The refused cases come first because they share one recorder: Allowed must still be false
  // after each of them. With the valid one earlier, Allowed would be true whether or not a refused
  // configuration had been kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = choose(c.value);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) EXPECT_EQ(hap::normalize("tlv8", *r), testing::written(c.value)) << "accepted as it came";
    if (!c.ok) {
      EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kInvalidValue);
      EXPECT_FALSE(rec->handler().Allowed()) << "a refused configuration is not kept";
    }
  }
  EXPECT_TRUE(rec->handler().Allowed());
  // A number is no TLV8 value at all.
  auto n = ch(rec->Management, "209")->OnWriteValue(hap::Value{std::int64_t{3}});
  ASSERT_FALSE(n);
  EXPECT_EQ(hap::toStatus(n.error()).Code, hap::kInvalidValue);
}

TEST_F(RecorderTest, SwitchesRefuseValuesThatAreNotIntegers) {
  // Allowed needs a configuration as well as the switches. Without this one, the later checks that
  // it is true would fail, and those that it is false would prove nothing about the switches.
  ASSERT_TRUE(choose(testing::SelectedRecording(4000)));
  const CharPtr streamOn = cam->Stream->Chars.back();
  struct Case {
    const char* name;
    CharPtr c;
  };
  const Case cases[] = {
      {"recording active", ch(rec->Management, "B0")},
      {"camera active", ch(rec->Operating, "21B")},
      {"recording audio", ch(rec->Management, "226")},
      {"streaming active", streamOn},
  };
  // true and 0.5 are the telling cases: a lenient conversion would take them for 1 and 0, and the
  // switch would change. The last value holds nothing at all.
  const hap::Value bad[] = {hap::Value{true}, hap::Value{0.5}, hap::Value{std::string("off")}, hap::Value{}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hap::Value before = c.c->Value();
    for (const hap::Value& v : bad) {
      auto r = c.c->OnWrite(v);
      ASSERT_FALSE(r);
      EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kInvalidValue);
    }
    EXPECT_EQ(c.c->Value(), before);
    EXPECT_TRUE(c.c->OnWrite(hap::Value{std::int64_t{1}}));
  }
  EXPECT_TRUE(rec->handler().Allowed());
  EXPECT_TRUE(cam->streamAllowed());

  // Integer 0 turns each off.
  ASSERT_TRUE(set(rec->Management, "B0", std::int64_t{0}));
  EXPECT_FALSE(rec->handler().Allowed());
  ASSERT_TRUE(set(rec->Management, "B0", std::int64_t{1}));
  ASSERT_TRUE(set(rec->Operating, "21B", std::int64_t{0}));
  EXPECT_FALSE(rec->handler().Allowed());
  EXPECT_FALSE(cam->streamAllowed());
  EXPECT_EQ(ch(sensor, "75")->Value(), hap::Value{false});
  ASSERT_TRUE(set(rec->Operating, "21B", std::int64_t{1}));
  EXPECT_EQ(ch(sensor, "75")->Value(), hap::Value{true});
  // Update stores the value without running the write hook. The camera refusing streams right
  // after it shows that streamAllowed reads the characteristic itself, not something the hook
  // noted.
  streamOn->Update(std::int64_t{0});
  EXPECT_FALSE(cam->streamAllowed());
}

// Turning a switch off stops what runs on a task of its own: when that task
// can't start, the write is refused and the switch stays on, rather than
// saying off while the recording or the views go on.
TEST_F(RecorderTest, ASwitchOffWithNoTaskToStopIsRefused) {
  ASSERT_TRUE(choose(testing::SelectedRecording(4000)));
  struct Case {
    const char* name;
    ServicePtr s;
    const char* type;
    const char* task;
  };
  // The camera switch appears twice because turning it off starts two tasks, one for the recording
  // and one for the live views. Failing either must refuse the whole write.
  const Case cases[] = {
      {"recording active", rec->Management, "B0", "camera Porch recording off"},
      {"camera active", rec->Operating, "21B", "camera Porch off"},
      {"camera active, its views", rec->Operating, "21B", "camera Porch off views"},
      {"streaming active", cam->Stream, "B0", "camera Porch streaming off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure the switch is on before the write under test, whatever the case before left
    // behind.
    ASSERT_TRUE(set(c.s, c.type, std::int64_t{1}));
    platform::testing::FailTaskStarts(1, c.task);
    auto r = set(c.s, c.type, std::int64_t{0});
    // Lifts the failure before any assertion can leave the test, so that no later task start is
    // refused by it.
    platform::testing::FailTaskStarts(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kOutOfResources);
    EXPECT_EQ(ch(c.s, c.type)->Value(), hap::Value{std::int64_t{1}});
    EXPECT_TRUE(log.Has(std::string(c.task) + ": no task could be started for it; Home's change is refused"))
        << log.All();
    EXPECT_TRUE(rec->handler().Allowed());
    EXPECT_TRUE(cam->streamAllowed());
    if (c.s == rec->Operating) EXPECT_EQ(ch(sensor, "75")->Value(), hap::Value{true}) << "on with the camera";
  }
}

// A live view in the camera's table that notes why it was stopped.
class waitedView final : public LiveView {
 public:
  // Only notes the reason and does not take itself out of the camera's table, so one view can be
  // stopped several times and each reason is kept in order.
  void stop(std::string_view reason) override {
    std::lock_guard lk(mu_);
    reasons_.emplace_back(reason);
    cv_.notify_all();
  }
  bool started() const override { return true; }
  // Waits (bounded) for the n-th stop and gives its reason.
  std::string Reason(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return reasons_.size() >= n; });
    // n counts from 1. After a timeout the reason is empty, which fails the caller's comparison
    // instead of reading past the end.
    return reasons_.size() >= n ? reasons_[n - 1] : "";
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reasons_;
};

TEST_F(RecorderTest, TurningTheCameraOrStreamingOffEndsLiveViews) {
  auto view = std::make_shared<waitedView>();
  {
    // The table is shared with the tasks that stop views, so the test takes its lock too, and lets
    // it go before the writes that start those tasks.
    std::lock_guard lk(cam->views.mu);
    cam->views.table[SessionID{1}] = view;
  }
  ASSERT_TRUE(set(rec->Operating, "21B", std::int64_t{0}));
  EXPECT_EQ(view->Reason(1), "Home turned the camera off");
  // The camera is still off from the write above. The second stop therefore shows that the
  // streaming switch ends views by itself, without the camera switch having to be on.
  ASSERT_TRUE(set(cam->Stream, "B0", std::int64_t{1}));
  ASSERT_TRUE(set(cam->Stream, "B0", std::int64_t{0}));
  EXPECT_EQ(view->Reason(2), "Home turned streaming off");
  std::lock_guard lk(cam->views.mu);
  cam->views.table.clear();
}

TEST_F(RecorderTest, MotionBeforeSetupOrWhileOffStartsNoFeed) {
  rec->Motion(true);
  EXPECT_TRUE(log.Has(
      "camera Porch: motion, but Home hasn't set up recording (in the Home app: the camera's settings, Stream & "
      "Allow Recording)"));
  ASSERT_TRUE(choose(testing::SelectedRecording(4000)));
  // Each step leaves just one thing in the way of a recording: first no configuration, then the
  // recording switch, then, with that one on again, the camera switch. The log line names the one
  // that applied.
  ASSERT_TRUE(set(rec->Management, "B0", std::int64_t{0}));
  rec->Motion(true);
  EXPECT_TRUE(log.Has("camera Porch: motion, but Home has recording off"));
  ASSERT_TRUE(set(rec->Management, "B0", std::int64_t{1}));
  ASSERT_TRUE(set(rec->Operating, "21B", std::int64_t{0}));
  rec->Motion(true);
  EXPECT_TRUE(log.Has("camera Porch: motion, but Home has the camera off"));
  // With no feed there is nothing to linger, so the end of a motion must not arm a timer either;
  // the pending count below checks it.
  rec->Motion(false);
  EXPECT_EQ(src->Lives(), 0);
  EXPECT_EQ(clock.Pending(), 0u) << "no feed, no linger timer";
}

TEST_F(RecorderTest, FeedLingersTwentySecondsAfterTheLastMotion) {
  ASSERT_TRUE(choose(testing::SelectedRecording(4000)));
  rec->Motion(true);
  EXPECT_TRUE(log.Has("camera Porch: motion; waking it for Home to record"));
  ASSERT_TRUE(src->WaitLive());
  // This context belongs to the camera stream now running. It is kept to see that very stream end,
  // as distinct from another started in its place.
  const platform::Context live = src->LiveCtx();
  clock.Advance(15s);
  rec->Motion(true);
  EXPECT_EQ(count(log, "camera Porch: motion; waking it for Home to record"), 1) << "it is awake already";
  // The second motion at 15 s moved the feed's end from 20 s to 35 s. This stops at 34 s, past the
  // old end and short of the new one.
  clock.Advance(19s);
  EXPECT_FALSE(live.Done()) << "34 s after the first motion, 19 s after the second";
  // The motion's end counts as a use too.
  rec->Motion(false);
  // Motion ended at 34 s, so the feed is now due to stop at 54 s. This step reaches 53 s and the
  // next one 54 s exactly.
  clock.Advance(19s);
  EXPECT_FALSE(live.Done()) << "19 s after the motion ended";
  clock.Advance(1s);
  EXPECT_TRUE(live.Done());
  EXPECT_EQ(src->Lives(), 1);
}

TEST_F(RecorderTest, TheLingerSparesTheFeedOfARecording) {
  // Fragments of 10 s: the ticker falls due with the first key frame's time.
  ASSERT_TRUE(choose(testing::SelectedRecording(10000)));
  rec->Motion(true);
  ASSERT_TRUE(src->WaitLive());
  const platform::Context live = src->LiveCtx();
  sendLog& out = start();
  src->Unit(0, true);
  ASSERT_TRUE(out.Wait(1)) << log.All();
  rec->Motion(false);  // arms the linger while the recording runs
  // The linger makes four, with the recording's own three: the key-frame ticker, the limit for the
  // first key frame and the longest-recording limit. Advancing before they are armed would let
  // them start late and shift their due times.
  ASSERT_TRUE(clock.WaitForTimers(4));
  clock.Advance(10s);
  // The ticker armed again: the recording saw its first key frame's time
  // run out, and went on.
  ASSERT_TRUE(clock.WaitForTimers(3)) << log.All();
  // Now 20 s after the motion ended, so the linger falls due while the recording still uses the
  // feed.
  clock.Advance(10s);
  EXPECT_FALSE(live.Done()) << "a feed in use outlives its linger";
  // A key frame a full fragment length after the first closes the fragment. Its arrival as the
  // second piece shows the feed still delivers.
  src->Unit(10 * kSecond, true);
  ASSERT_TRUE(out.Wait(2)) << log.All();
  EXPECT_FALSE(out.Got()[1].Last);
  stop();
  ASSERT_TRUE(out.Result());
}

TEST_F(RecorderTest, EachFragmentLengthAsksForAKeyFrame) {
  ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
  sendLog& out = start();
  ASSERT_TRUE(src->WaitLive());
  ASSERT_TRUE(clock.WaitForTimers(3));
  // No key frame is ever sent here, so the recording lives only until kFirstKeyFrame. Three ticks
  // of 1 s stay well below those 10 s.
  for (int i = 1; i <= 3; ++i) {
    clock.Advance(1s);
    ASSERT_TRUE(clock.WaitForTimers(3)) << "the ticker is armed again, tick " << i;
  }
  // The feed asks once when its stream starts; each tick asks again.
  EXPECT_TRUE(src->Latest()->WaitKeyFrames(4)) << src->Latest()->KeyFrames();
  stop();
  ASSERT_TRUE(out.Result());
}

TEST_F(RecorderTest, RecordingEndsWhileMotionGoesOnAndTheNextReusesTheFeed) {
  ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
  rec->Motion(true);
  ASSERT_TRUE(src->WaitLive());
  src->Unit(0, true);
  src->Audio(900);
  src->Unit(9000, false);

  sendLog& first = start();
  ASSERT_TRUE(first.Wait(1)) << log.All();
  // Stopped with two units waiting and no closing key frame. The recording ends well and leaves
  // them unsent; the one piece in its summary is the initialisation segment, which the count
  // includes.
  stop();
  auto r = first.Result();
  ASSERT_TRUE(r && *r) << log.All();
  EXPECT_TRUE(log.Has("camera Porch: recording ended after 0s, 1 fragments sent: ok")) << log.All();

  // 10 s later, within the linger: the same feed, its prebuffer first.
  clock.Advance(10s);
  sendLog& second = start();
  ASSERT_TRUE(second.Wait(1));
  EXPECT_EQ(src->Lives(), 1);
  // The key frame at 1 s closes the fragment that began with the prebuffered key frame at 0. It
  // holds the units at 0 and 9000, and the new key frame opens the next one.
  src->Unit(kSecond, true);
  ASSERT_TRUE(second.Wait(2));
  EXPECT_EQ(testing::TrunSamples(second.Got()[1].Data), 2u) << "the two prebuffered units";
  stop();
  ASSERT_TRUE(second.Result());
  // The recording's end restarts the linger.
  const platform::Context live = src->LiveCtx();
  // The summary above is taken at 10 s, and the linger armed at the recording's end is then the
  // one timer left. Counted from the first motion the feed would stop at 20 s; it is still alive
  // at 29 s and ends at 30 s.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(19s);
  EXPECT_FALSE(live.Done());
  clock.Advance(1s);
  EXPECT_TRUE(live.Done());
}

TEST_F(RecorderTest, TheSummaryGivesTheLengthInWholeSeconds) {
  ASSERT_TRUE(choose(testing::SelectedRecording(4000)));
  struct Case {
    std::chrono::milliseconds took;
    const char* text;
  };
  // Rounded to the nearest second with halves going up: 2499 ms gives 2s and 2500 ms gives 3s.
  const Case cases[] = {{2499ms, "2s"}, {2500ms, "3s"}, {65s, "1m5s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sendLog& out = start();
    ASSERT_TRUE(src->WaitLive());
    src->Unit(0, true);
    // The key frame must have been taken before the clock moves: in the 65 s case, a recording
    // still waiting for it would end at 10 s with ErrNoKeyFrame.
    ASSERT_TRUE(out.Wait(1)) << log.All();
    clock.Advance(c.took);
    stop();
    ASSERT_TRUE(out.Result());
    EXPECT_TRUE(log.Has(std::string("camera Porch: recording ended after ") + c.text + ", 1 fragments sent: ok"))
        << log.All();
  }
}

TEST_F(RecorderTest, FragmentLengthIsKeptWithinOneToTenSeconds) {
  struct Case {
    std::int64_t fragmentMS;
    std::uint32_t step, keyEvery;  // 90 kHz ticks between units and between key frames
    std::chrono::milliseconds period;
    std::uint32_t samples;  // units in each fragment
  };
  const Case cases[] = {
      {500, 9000, kSecond / 2, 1000ms, 10},
      {20000, kSecond / 2, 5 * kSecond, 10000ms, 20},
  };
  // Key frames come at half the applied length, so the count tells which length was used. 500 ms
  // becomes 1 s: units 0.1 s apart give 10 to a fragment, where 500 ms would give 5. 20 s becomes
  // 10 s: units 0.5 s apart give 20, where 20 s would give 40.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragmentMS);
    if (&c != &cases[0]) renew();
    ASSERT_TRUE(choose(testing::SelectedRecording(c.fragmentMS)));
    sendLog& out = start();
    ASSERT_TRUE(src->WaitLive());
    ASSERT_TRUE(clock.WaitForTimers(3));
    EXPECT_TRUE(clock.DueIn(c.period)) << "the key-frame ticker runs at the fragment length";
    // Runs up to and including the unit at twice the fragment length. That unit is a key frame,
    // and without it the second fragment would stay open and the third piece never come.
    for (std::uint32_t t = 0; t <= 2 * c.samples * c.step; t += c.step) src->Unit(t, t % c.keyEvery == 0);
    ASSERT_TRUE(out.Wait(3)) << log.All();
    const auto got = out.Got();
    EXPECT_EQ(testing::TrunSamples(got[1].Data), c.samples);
    EXPECT_EQ(testing::TrunSamples(got[2].Data), c.samples);
    EXPECT_FALSE(got[2].Last);
    stop();
    EXPECT_TRUE(out.Result());
  }
}

TEST_F(RecorderTest, AFailedSendEndsTheRecording) {
  struct Case {
    std::size_t failAt;
    const char* line;
  };
  const Case cases[] = {
      {1, "camera Porch: recording ended after 0s, 1 fragments sent: hds: the recording stream ended"},
      {2, "camera Porch: recording ended after 0s, 2 fragments sent: hds: the recording stream ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    if (&c != &cases[0]) renew();
    ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
    sendLog& out = start(c.failAt);
    ASSERT_TRUE(src->WaitLive());
    // Key frames at 1, 2 and 3 s close three fragments, so there is more to send after the failing
    // piece. A recording that ignored the failure would show more pieces than failAt.
    for (std::uint32_t t = 0; t <= 3 * kSecond; t += 9000) src->Unit(t, t % kSecond == 0);
    auto r = out.Result();
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_TRUE(platform::Is(r->error(), hds::ErrStreamEnded));
    // The refused piece is in both counts: the summary's number of fragments sent includes the
    // send that failed.
    EXPECT_EQ(out.Got().size(), c.failAt) << "nothing is sent after a failure";
    EXPECT_TRUE(log.Has(c.line)) << log.All();
  }
}

TEST_F(RecorderTest, NoKeyFrameFailsAfterTenSeconds) {
  ASSERT_TRUE(choose(testing::SelectedRecording(4000)));
  sendLog& out = start();
  ASSERT_TRUE(src->WaitLive());
  for (std::uint32_t t = 0; t < 5 * 9000; t += 9000) src->Unit(t, false);
  ASSERT_TRUE(clock.WaitForTimers(3));
  clock.Advance(9s);
  clock.Advance(1s);
  auto r = out.Result();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_TRUE(platform::Is(r->error(), ErrNoKeyFrame));
  // Even the initialisation segment waits for a key frame, so a recording that never gets one
  // sends nothing.
  EXPECT_TRUE(out.Got().empty());
  EXPECT_TRUE(src->Latest()->WaitKeyFrames(1)) << "asked at the start";
  EXPECT_TRUE(
      log.Has("camera Porch: recording ended after 10s, 0 fragments sent: hapcam: no key frame from the camera"))
      << log.All();
}

TEST_F(RecorderTest, FiveMinutesEndWithTheLastFragment) {
  ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
  sendLog& out = start();
  ASSERT_TRUE(src->WaitLive());
  ASSERT_TRUE(clock.WaitForTimers(3));
  // Eleven units, with key frames at 0 and 90000. The second closes a fragment of ten and opens
  // the next, which then holds that single unit when the time limit sends it as the last one.
  for (std::uint32_t t = 0; t <= kSecond; t += 9000) src->Unit(t, t % kSecond == 0);
  ASSERT_TRUE(out.Wait(2)) << log.All();
  clock.Advance(5min);
  auto r = out.Result();
  ASSERT_TRUE(r && *r) << log.All();
  const auto got = out.Got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[2].Last);
  EXPECT_EQ(testing::TrunSamples(got[2].Data), 1u) << "the key frame that closed the fragment before";
  EXPECT_TRUE(log.Has("camera Porch: recording ended after 5m0s, 3 fragments sent: ok")) << log.All();
}

TEST_F(RecorderTest, NoKeyFrameForEightFragmentsEndsTheRecording) {
  ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
  sendLog& out = start();
  ASSERT_TRUE(src->WaitLive());
  ASSERT_TRUE(clock.WaitForTimers(3));
  // Units at half-second steps from 0 to 8 s make 17, of which just the first is a key frame. The
  // one at 8 s, eight lengths of 1 s on, ends the recording and is left out, so the last fragment
  // carries 16 and the result is ok.
  for (std::uint32_t t = 0; t <= 8 * kSecond; t += kSecond / 2) src->Unit(t, t == 0);
  auto r = out.Result();
  ASSERT_TRUE(r && *r) << log.All();
  const auto got = out.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].Last);
  EXPECT_EQ(testing::TrunSamples(got[1].Data), 16u) << "every unit before the one 8 s on";
}

TEST_F(RecorderTest, TheCameraStreamEnding) {
  ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
  sendLog& out = start();
  ASSERT_TRUE(src->WaitLive());
  ASSERT_TRUE(clock.WaitForTimers(3));
  src->Unit(0, true);
  src->Unit(9000, false);
  ASSERT_TRUE(out.Wait(1));
  // A fragment is open, so the stream's end flushes its two units as the last piece and the
  // recording succeeds.
  src->Latest()->End();
  auto r = out.Result();
  ASSERT_TRUE(r && *r) << log.All();
  const auto got = out.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].Last);
  EXPECT_EQ(testing::TrunSamples(got[1].Data), 2u);

  // Without a muxer, the same end is a failure.
  sendLog& again = start();
  // The first stream is over and its feed can't be reused, so this waits for a second one.
  // Latest() below would otherwise still be the ended stream.
  ASSERT_TRUE(src->WaitLive(2));
  src->Latest()->End();
  auto r2 = again.Result();
  ASSERT_TRUE(r2);
  ASSERT_FALSE(*r2);
  EXPECT_TRUE(platform::Is(r2->error(), ErrCameraStreamEnded));
}

TEST_F(RecorderTest, AudioIsOffUnlessHomeTurnsItOn) {
  ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
  sendLog& out = start();
  ASSERT_TRUE(src->WaitLive());
  ASSERT_TRUE(clock.WaitForTimers(3));
  for (std::uint32_t t = 0; t <= kSecond; t += 9000) {
    // Audio reaches the feed all along, so a single trak and traf mean the recorder left it out
    // because 226 is 0 by default, not for want of frames.
    src->Audio(t + 100);
    src->Unit(t, t % kSecond == 0);
  }
  ASSERT_TRUE(out.Wait(2)) << log.All();
  const auto got = out.Got();
  EXPECT_EQ(testing::CountBoxes(got[0].Data, "trak"), 1);
  EXPECT_EQ(testing::CountBoxes(got[1].Data, "traf"), 1);
}

TEST_F(RecorderTest, AudioBeforeTheFirstPictureIsDropped) {
  // The first picture at s; near the end of the 32-bit clock the camera's
  // times wrap inside the recording.
  const std::uint32_t starts[] = {10 * kSecond, 0xFFFFFFFFu - 4499, 0xFFFFFFFFu - 9999};
  // The second start is 4500 ticks before the wrap, so the first frame kept is stamped exactly 0.
  // The third is 10000 before it, so the wrap falls between the first kept frame at s + 4500 and
  // the next at s + 10260. Times compared as plain numbers would put those frames before the first
  // picture.
  for (const std::uint32_t s : starts) {
    SCOPED_TRACE(s);
    if (s != starts[0]) renew();
    ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
    ASSERT_TRUE(set(rec->Management, "226", std::int64_t{1}));
    sendLog& out = start();
    ASSERT_TRUE(src->WaitLive());
    ASSERT_TRUE(clock.WaitForTimers(3));
    // 16 kHz frames of 1024 samples are 5760 ticks apart; the first two come
    // before the first picture, the third 4500 ticks after it. The feed
    // knows the AAC format from its first frame on.
    src->Audio(s - 7020);
    src->Unit(s, true);
    // Gives 32 frames. The one at s - 1260 is dropped and the other 31 run from s + 4500 to s +
    // 177300, which the two fragments share as 15 and 16.
    for (std::uint32_t a = 0; a < 2 * kSecond + 1260; a += 5760) src->Audio(s - 1260 + a);
    // Sent after all the audio, so frames beyond the first fragment's end are already waiting when
    // the key frame at s + 90000 closes it. They must be held back rather than put into that
    // fragment.
    for (std::uint32_t t = 9000; t <= 2 * kSecond; t += 9000) src->Unit(s + t, t % kSecond == 0);
    ASSERT_TRUE(out.Wait(3)) << log.All();
    const auto got = out.Got();
    EXPECT_EQ(testing::CountBoxes(got[0].Data, "trak"), 2);
    ASSERT_EQ(testing::CountBoxes(got[1].Data, "traf"), 2);
    // Frames from s + 4500 on: s+4500 + k*5760 < s+90000 for k = 0..14.
    EXPECT_EQ(testing::TrunSamples(got[1].Data, 1), 15u);
    // The first frame starts 4500 ticks in: 16000 * 4500 / 90000 samples.
    EXPECT_EQ(testing::TfdtTime(got[1].Data, 1), 800u);
    // The frames past the first fragment's end wait for the next one (k =
    // 15..30), which goes on from where the first left off.
    ASSERT_EQ(testing::CountBoxes(got[2].Data, "traf"), 2);
    EXPECT_EQ(testing::TrunSamples(got[2].Data, 1), 16u);
    // 800 + 15 * 1024 is 16160 samples. Frame 15 lies 90900 ticks in, and 16000 * 90900 / 90000 is
    // 16160 as well, so the track has neither gap nor overlap.
    EXPECT_EQ(testing::TfdtTime(got[2].Data, 1), 800u + 15 * 1024);
  }
}

TEST_F(RecorderTest, AtMostAThousandAudioFramesWait) {
  ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
  ASSERT_TRUE(set(rec->Management, "226", std::int64_t{1}));
  rec->Motion(true);
  ASSERT_TRUE(src->WaitLive());
  // 1101 frames 80 ticks apart after a key frame: the feed keeps 1000 of
  // them for the recording, 101 more come while it runs.
  src->Unit(0, true);
  for (std::uint32_t i = 0; i < 1000; ++i) src->Audio(10 + 80 * i);
  sendLog& out = start();
  ASSERT_TRUE(out.Wait(1)) << log.All();
  // The spacing of 80 ticks is far closer than real AAC frames, so that all 1101 fit before the
  // key frame at 90000: the last lies at 88010. Waiting for the first piece before these makes
  // sure the recording has begun with the frames the feed kept.
  for (std::uint32_t i = 1000; i < 1101; ++i) src->Audio(10 + 80 * i);
  src->Unit(kSecond, true);
  ASSERT_TRUE(out.Wait(2)) << log.All();
  const auto got = out.Got();
  EXPECT_EQ(testing::TrunSamples(got[1].Data, 1), 1000u) << "the oldest 101 dropped";
  // The first frame kept, 8090 ticks in: 16000 * 8090 / 90000 samples.
  EXPECT_EQ(testing::TfdtTime(got[1].Data, 1), 1438u);
}

TEST_F(RecorderTest, CloseEndsEverything) {
  ASSERT_TRUE(choose(testing::SelectedRecording(4000)));
  rec->Motion(true);
  ASSERT_TRUE(src->WaitLive());
  const platform::Context live = src->LiveCtx();
  rec->Close();
  EXPECT_TRUE(live.Done());
  rec->Motion(true);
  // The one line is from the motion before Close; the motion after it wakes nothing.
  EXPECT_EQ(count(log, "camera Porch: motion; waking it for Home to record"), 1) << log.All();
  EXPECT_EQ(clock.Pending(), 0u) << "no feed, no linger";
  EXPECT_EQ(src->Lives(), 1);
  // A configuration is still selected, so ErrClosed here comes from the closing and not from
  // missing setup.
  sendLog& out = start();
  auto r = out.Result();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_TRUE(platform::Is(r->error(), ErrClosed));

  // Kept apart from the recorder, as the accessory server would keep it: the characteristic and
  // its hook live on, while the hook holds the recorder weakly and finds it gone.
  const CharPtr active = ch(rec->Management, "B0");
  tasks.Wait();  // the recording's task held the recorder too
  rec.reset();
  EXPECT_FALSE(active->OnWrite(hap::Value{std::int64_t{0}})) << "a write after the recorder is gone is refused";
}

TEST_F(RecorderTest, NoConfigurationNoRecording) {
  sendLog& out = start();
  auto r = out.Result();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_TRUE(platform::Is(r->error(), ErrNoConfiguration));
}

// A byte stream whose writes the test reads back; reads wait for Close.
class memStream final : public platform::Stream {
 public:
  platform::Result<std::size_t> Read(const platform::Context& ctx, std::span<std::uint8_t>) override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || ctx.Done(); });
    return platform::Fail(platform::ErrEOF);
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> d) override {
    std::lock_guard lk(mu_);
    out_.insert(out_.end(), d.begin(), d.end());
    cv_.notify_all();
    return d.size();
  }
  platform::Result<void> Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  // Waits (bounded) until a message written so far, opened with key, passes
  // the check.
  bool WaitFor(const hds::Key& key, const std::function<bool(const hds::Message&)>& check) {
    std::unique_lock lk(mu_);
    // Each write wakes this and the whole output is decoded again from its first byte, since a
    // frame opens only with its own number in the sequence.
    return cv_.wait_for(lk, 10s, [&] { return std::ranges::any_of(messagesLocked(key), check); });
  }
  std::vector<hds::Message> Messages(const hds::Key& key) {
    std::lock_guard lk(mu_);
    return messagesLocked(key);
  }

 private:
  // Called with mu_ held. Walks the frames as written: a 4-byte header, then the sealed bytes,
  // which are 16 longer than the length the header gives.
  std::vector<hds::Message> messagesLocked(const hds::Key& key) {
    std::vector<hds::Message> msgs;
    std::size_t at = 0;
    for (std::uint64_t n = 0; at + 4 <= out_.size(); ++n) {
      // The header's last three bytes hold the length, high byte first. For 0, 1, 44 that is 256 +
      // 44 = 300, and the frame takes 4 + 300 + 16 = 320 bytes.
      const std::size_t len = std::size_t{out_[at + 1]} << 16 | std::size_t{out_[at + 2]} << 8 | out_[at + 3];
      // A frame not yet complete ends the walk; what came before it is still returned.
      if (at + 4 + len + 16 > out_.size()) break;
      hds::Frame f;
      std::copy_n(out_.begin() + static_cast<std::ptrdiff_t>(at), 4, f.Header.begin());
      f.Sealed.assign(out_.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      out_.begin() + static_cast<std::ptrdiff_t>(at + 4 + len + 16));
      at += 4 + len + 16;
      auto p = f.open(key, n);
      if (!p) break;
      auto m = hds::decode(*p);
      // A frame that opens but does not decode is passed over, and n still moves on, so the frames
      // after it keep their right numbers.
      if (m) msgs.push_back(*m);
    }
    return msgs;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Bytes out_;
  bool closed_ = false;
};

TEST_F(RecorderTest, SwitchingOffOrClosingDuringARecordingClosesTheStream) {
  struct Case {
    const char* name;
    std::function<void()> act;
    std::int64_t reason;
  };
  const Case cases[] = {
      {"Recording off", [this] { ASSERT_TRUE(set(rec->Management, "B0", std::int64_t{0})); },
       hds::kReasonNotAllowed},
      {"Camera off", [this] { ASSERT_TRUE(set(rec->Operating, "21B", std::int64_t{0})); },
       hds::kReasonNotAllowed},
      {"Closed", [this] { rec->Close(); }, hds::kReasonNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) renew();
    // The log is shared by the cases, so the camera's name is what ties a summary line to its own
    // case.
    cam->Name = c.name;
    ASSERT_TRUE(choose(testing::SelectedRecording(1000)));
    auto ms = std::make_unique<memStream>();
    // The connection takes the stream over below. This pointer stays good while conn lives, which
    // is to the end of the case.
    memStream* wire = ms.get();
    const hds::Key send{1}, recv{2};
    auto conn = std::make_shared<hds::Conn>("controller", std::move(ms), send, recv);
    hds::Message open{.Protocol = "dataSend", .Topic = "open", .Type = hds::kRequest, .ID = 7,
                      .Body = {{"streamId", std::int64_t{1}}, {"target", "controller"}, {"type", "ipcamera.recording"}}};
    ASSERT_TRUE(rec->handler().Handle(conn, open));
    ASSERT_TRUE(src->WaitLive());
    src->Unit(0, true);
    src->Unit(9000, false);
    // The initialisation segment must be on the wire before the switch is turned. This fixes the
    // summary at one piece and leaves the two units in an open fragment.
    ASSERT_TRUE(wire->WaitFor(send, [](const hds::Message& m) { return m.Topic == "data"; })) << log.All();

    c.act();
    ASSERT_TRUE(wire->WaitFor(send, [&](const hds::Message& m) {
      auto reason = m.Body.find("reason");
      return m.Topic == "close" && reason != m.Body.end() && reason->second.If<std::int64_t>() != nullptr &&
             *reason->second.If<std::int64_t>() == c.reason;
    })) << log.All();
    const std::string ended = std::string("camera ") + c.name + ": recording ended after";
    // The close message and the summary come from different steps of the ending, so seeing the
    // first does not mean the second has been logged.
    ASSERT_TRUE(log.WaitFor(ended)) << log.All();
    EXPECT_TRUE(log.Has(ended + " 0s, 1 fragments sent: ok")) << log.All();
    // Switching off or closing drops the open fragment, unlike the time limit or the camera's end,
    // which send it marked as last. No data message may therefore carry endOfStream true.
    for (const auto& m : wire->Messages(send)) {
      auto eos = m.Body.find("endOfStream");
      EXPECT_FALSE(m.Topic == "data" && eos != m.Body.end() && eos->second.If<bool>() != nullptr &&
                   *eos->second.If<bool>())
          << "no last fragment";
    }
    conn->Close();
  }
}

// A secure-video part with the services recording links to.
class fakeSecure final : public SecurePart {
 public:
  std::vector<ServicePtr> leading() const override { return {tiers}; }
  std::vector<ServicePtr> trailing() const override { return {webrtc}; }
  bool cameraOn() const override { return on; }
  bool streamOn() const override { return on; }
  bool viewing() const override { return false; }
  void stopAll(std::string_view) override {}
  ServicePtr multiTier() const override { return tiers; }
  ServicePtr webRTC() const override { return webrtc; }
  SensorID sensor() const override { return id; }

  ServicePtr tiers = std::make_shared<hap::Service>();
  ServicePtr webrtc = std::make_shared<hap::Service>();
  SensorID id{0xA1, 0xA2, 0xA3};
  bool on = true;
};

TEST(SecureRecorder, LinksTheDataStreamAndNamesTheSensorOnMotion) {
  platform::testing::FakeClock clock;
  auto src = std::make_shared<RecordingSource>();
  auto cam = Camera::New(src, {}, {}, &clock);
  auto sv = std::make_shared<fakeSecure>();
  // Set before EnableRecording, which looks at it to choose what to build: the stream service gets
  // no switch and homeOff stays empty, while the motion sensor gains 8086 and 8087.
  cam->sv = sv;
  const std::size_t streamChars = cam->Stream->Chars.size();
  auto sensor = std::make_shared<hap::Service>();
  sensor->Type = "85";
  sensor->Chars = {hap::MotionDetected(), hap::StatusActive()};
  auto rec = EnableRecording(cam, {}, sensor);

  EXPECT_EQ(cam->Stream->Chars.size(), streamChars) << "no streaming switch";
  EXPECT_FALSE(cam->homeOff);
  ASSERT_EQ(sv->tiers->Linked.size(), 1u);
  EXPECT_EQ(sv->tiers->Linked[0], rec->DataStream.get());
  ASSERT_EQ(sv->webrtc->Linked.size(), 1u);
  EXPECT_EQ(sv->webrtc->Linked[0], rec->DataStream.get());
  EXPECT_EQ(types(sensor), (std::vector<std::string>{"22", "75", "8086", "8087"}));
  ASSERT_TRUE(rec->handler().Snapshot);
  ASSERT_TRUE(rec->handler().SnapshotAllowed);
  EXPECT_TRUE(rec->handler().SnapshotAllowed());
  // The test is made afresh at each call, so a change of the part's switch takes effect without
  // rebuilding anything.
  sv->on = false;
  EXPECT_FALSE(rec->handler().SnapshotAllowed()) << "pictures follow the camera's own switch";
  sv->on = true;
  ASSERT_EQ(rec->Management->Linked.size(), 1u);
  EXPECT_EQ(rec->Management->Linked[0], sensor.get());

  const CharPtr contributing = sensor->Char("8086");
  EXPECT_EQ(contributing->Value(), hap::normalize("tlv8", hap::Input(Bytes{})));
  // No configuration was chosen in this test, so this motion has nothing to record. The sensor is
  // named in 8086 all the same, and the value goes back to empty when the motion ends.
  rec->Motion(true);
  const pc::SensorID ids[] = {sv->id};
  EXPECT_EQ(contributing->Value(), hap::normalize("tlv8", hap::Input(pc::ContributingSensors(ids))));
  rec->Motion(false);
  EXPECT_EQ(contributing->Value(), hap::normalize("tlv8", hap::Input(Bytes{})));
  rec->Close();
}

}  // namespace
}  // namespace brivanta::hapcam
