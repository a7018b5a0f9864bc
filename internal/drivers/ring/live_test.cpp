// The live view's signalling call against an in-memory socket and peer, the
// retrying stream against scripted calls on a fake clock, and the ticket
// against the fake cloud.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/devices.h"
#include "internal/drivers/ring/live.h"
#include "internal/drivers/ring/live_call.h"
#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::ring {
namespace live_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kBound = 20s;  // bounds waits that should end at once

// The signalling socket in memory: what the call writes, and a queue the
// test fills for its reads.
class memSignal final : public signalConn {
 public:
  // A write after Close fails and is not recorded, so Sent() holds just what went out while the
  // socket was open. Text that isn't JSON makes json::parse throw.
  platform::Result<void> WriteText(const platform::Context&, std::string_view text) override {
    std::lock_guard lk(mu_);
    if (closed_) return platform::Fail(platform::Error("closed"));
    sent_.push_back(json::parse(text));
    cv_.notify_all();
    return {};
  }
  platform::Result<std::string> Read(const platform::Context& ctx) override {
    const auto id = ctx.OnDone([this] {
      // Taking the lock before notifying means a context that ends between Read's check and its
      // sleep still wakes it.
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !in_.empty() || ctx.Done(); });
    // Stopped without the lock, which the callback takes.
    lk.unlock();
    ctx.StopCallback(id);
    lk.lock();
    // Only an empty queue fails, whatever ended the wait. Messages pushed before Close are still
    // handed out first, as a reader would find data already received.
    if (in_.empty()) return platform::Fail(platform::Error("socket closed"));
    std::string m = std::move(in_.front());
    in_.pop_front();
    return m;
  }
  void Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    // Counted instead of just flagged, so a test can tell one close from several.
    ++closes_;
    cv_.notify_all();
  }

  void Push(std::string m) {
    std::lock_guard lk(mu_);
    in_.push_back(std::move(m));
    cv_.notify_all();
  }
  std::vector<json> Sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  std::vector<std::string> Methods() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& m : sent_) out.push_back(m["method"]);
    return out;
  }
  // Waits in real time, up to kBound, and returns false if fewer than n messages were written by
  // then. It counts from the start of the socket, not from this call.
  bool WaitSent(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kBound, [&] { return sent_.size() >= n; });
  }
  int Closes() {
    std::lock_guard lk(mu_);
    return closes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> in_;
  std::vector<json> sent_;
  bool closed_ = false;
  int closes_ = 0;
};

// The WebRTC side as a record of what the call asked of it.
class memPeer final : public peer {
 public:
  platform::Result<void> answer(const std::string& sdp) override {
    add("answer " + sdp);
    // The request is recorded before it is refused, so a test sees both the attempt and the
    // failure.
    if (refuseAnswer) return platform::Fail(platform::Error("webrtc: bad answer"));
    return {};
  }
  platform::Result<void> candidate(const std::string& line, std::uint16_t mline) override {
    add("candidate " + line + " " + std::to_string(mline));
    if (refuseCandidate) return platform::Fail(platform::Error("webrtc: bad candidate"));
    return {};
  }
  void close() override { add("close"); }
  void keyFrame() override { add("keyframe"); }
  void talk(const hapcam::RtpPacket& p) override { add("talk " + std::to_string(p.SequenceNumber)); }

  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // Read without the lock, so a test sets these before it hands the call a message.
  bool refuseAnswer = false, refuseCandidate = false;

 private:
  void add(std::string s) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// A call for camera 42 wired to the in-memory socket and peer. Neither reader nor pings are
// started here: a test either passes messages to handle() on its own thread or starts the task it
// is about.
struct callFixture {
  std::shared_ptr<memSignal> conn = std::make_shared<memSignal>();
  std::shared_ptr<memPeer> p = std::make_shared<memPeer>();
  platform::testing::LogLines log;
  std::shared_ptr<Call> call;

  explicit callFixture(platform::Clock* clock = nullptr) {
    call = std::make_shared<Call>(42, log.Func(), conn, clock);
    call->setPeer(p);
  }
};

// Ring's messages, one step each: what the call sends back, asks of its
// peer and logs, and whether the step ends the call.
TEST(RingLiveSignal, ReceivedMessages) {
  // Handling this first makes the call adopt session s-1, against which later messages are then
  // checked.
  const std::string created = R"({"method":"session_created","body":{"doorbot_id":42,"session_id":"s-1"}})";
  struct Case {
    const char* name;
    std::vector<std::string> before;  // handled first, their effects not checked
    std::string msg;
    std::vector<std::string> sent;   // methods sent by the step
    std::vector<std::string> calls;  // asked of the peer by the step
    std::string log;                 // a line logged by the step, or empty
    std::string err;                 // the error that ends the call, or empty
    // Last and defaulted, so rows that refuse nothing leave them out.
    bool refuseAnswer = false, refuseCandidate = false;
  };
  // The peer's record ends with the m-line: the ICE row with mlineindex 1 expects a trailing " 1",
  // and the refused candidate, which names none, expects " 0".
  const Case cases[] = {
      {"first answer applied, session activated", {created}, R"({"method":"sdp","body":{"sdp":"v=0 answer"}})",
       {"activate_session", "stream_options"}, {"answer v=0 answer"}, "", ""},
      {"second answer ignored",
       {created, R"({"method":"sdp","body":{"sdp":"one"}})"},
       R"({"method":"sdp","body":{"sdp":"two"}})", {}, {}, "", ""},
      {"answer refused ends the call", {}, R"({"method":"sdp","body":{"sdp":"bad"}})", {}, {"answer bad"}, "",
       "webrtc: bad answer", true},
      {"remote candidate with its m-line", {created},
       R"({"method":"ice","body":{"session_id":"s-1","ice":"candidate:1 1 udp 1 192.0.2.1 5000 typ host","mlineindex":1}})",
       {}, {"candidate candidate:1 1 udp 1 192.0.2.1 5000 typ host 1"}, "", ""},
      {"empty candidate ignored", {}, R"({"method":"ice","body":{"ice":""}})", {}, {}, "", ""},
      {"refused candidate logged, call goes on", {}, R"({"method":"ice","body":{"ice":"candidate:x"}})", {},
       {"candidate candidate:x 0"}, "ring 42: candidate: webrtc: bad candidate", "", false, true},
      {"ping answered", {}, R"({"method":"ping","body":{"doorbot_id":42}})", {"pong"}, {}, "", ""},
      {"close with code 8", {}, R"({"method":"close","body":{"reason":{"code":8,"text":"camera didn't join"}}})",
       {}, {}, "", "ring: live view closed by Ring: 8 camera didn't join"},
      {"close without a reason", {}, R"({"method":"close","body":{}})", {}, {}, "", "ring: live view closed"},
      {"close with code 0", {}, R"({"method":"close","body":{"reason":{"code":0,"text":"bye"}}})", {}, {}, "",
       "ring: live view closed"},
      {"notification logged", {}, R"({"method":"notification","body":{"text":"camera busy"}})", {}, {},
       "ring 42: camera busy", ""},
      {"camera_connected not logged", {}, R"({"method":"notification","body":{"text":"camera_connected"}})", {}, {},
       "", ""},
      {"unknown method ignored", {}, R"({"method":"stream_info","body":{}})", {}, {}, "", ""},
      {"another camera's message ignored", {}, R"({"method":"ping","body":{"doorbot_id":7}})", {}, {}, "", ""},
      {"another session's message ignored", {created}, R"({"method":"ping","body":{"session_id":"s-2"}})", {}, {},
       "", ""},
      {"a session named before any is adopted is taken", {}, R"({"method":"ping","body":{"session_id":"s-5"}})",
       {"pong"}, {}, "", ""},
      {"a later session_created keeps the session", {created},
       R"({"method":"session_started","body":{"session_id":"s-2"}})", {}, {}, "", ""},
      {"session adopted from session_started", {R"({"method":"session_started","body":{"session_id":"s-9"}})"},
       R"({"method":"ping","body":{"session_id":"s-9"}})", {"pong"}, {}, "", ""},
      // Hostile input: ignored, never an ending or a crash.
      {"not JSON", {}, "{\"method\":", {}, {}, "", ""},
      {"an array", {}, R"([{"method":"ping"}])", {}, {}, "", ""},
      {"body not an object", {}, R"({"method":"ping","body":"x"})", {}, {}, "", ""},
      {"doorbot_id a string", {}, R"({"method":"ping","body":{"doorbot_id":"42"}})", {}, {}, "", ""},
      {"mlineindex out of range", {}, R"({"method":"ice","body":{"ice":"candidate:x","mlineindex":70000}})", {},
       {}, "", ""},
      {"method a number", {}, R"({"method":5,"body":{}})", {}, {}, "", ""},
      {"reason not an object", {}, R"({"method":"close","body":{"reason":8}})", {}, {}, "", ""},
  };
  for (const Case& c : cases) {
    // Each row gets a new call, so no session, answer or log line carries over from the row
    // before.
    SCOPED_TRACE(c.name);
    callFixture f;
    f.p->refuseAnswer = c.refuseAnswer;
    f.p->refuseCandidate = c.refuseCandidate;
    for (const auto& m : c.before) ASSERT_TRUE(f.call->handle(m));
    // Counted after the preparatory messages, so the slices below hold this step's effects alone.
    // In the second-answer row the peer already has "answer one", callsBefore is 1, and the slice
    // from index 1 must be empty.
    const std::size_t sentBefore = f.conn->Sent().size(), callsBefore = f.p->Calls().size();
    auto r = f.call->handle(c.msg);
    EXPECT_EQ(r ? "" : r.error().Text(), c.err);
    auto methods = f.conn->Methods();
    EXPECT_EQ(std::vector<std::string>(methods.begin() + static_cast<std::ptrdiff_t>(sentBefore), methods.end()),
              c.sent);
    auto calls = f.p->Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end()),
              c.calls);
    if (c.log.empty()) {
      // Unlike the two slices, this covers the whole log, so the preparatory messages must not
      // have logged anything either.
      EXPECT_EQ(f.log.All(), "");
    } else {
      EXPECT_TRUE(f.log.Has(c.log)) << f.log.All();
    }
  }
}

// The retrying stream decides on the code, so it must survive as a typed value inside the error
// and not just as text. handle() reports the ending through its result, which is why the same call
// can be given a second close message here.
TEST(RingLiveSignal, CloseCodeIsAValue) {
  callFixture f;
  auto r = f.call->handle(R"({"method":"close","body":{"reason":{"code":8,"text":"no"}}})");
  ASSERT_FALSE(r);
  const CloseError* c = platform::As<CloseError>(r.error());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Code, 8);
  EXPECT_EQ(c->Text, "no");
  auto bare = f.call->handle(R"({"method":"close"})");
  ASSERT_FALSE(bare);
  EXPECT_TRUE(platform::Is(bare.error(), errLiveClosed));
}

// What goes out, key for key: every message carries the dialog and the
// camera, and the session once adopted.
TEST(RingLiveSignal, SentMessagesCarryDialogCameraAndSession) {
  callFixture f;
  // Sent before a session is adopted, so its expected body has the camera but no session_id. Each
  // message after the next line must carry s-1.
  ASSERT_TRUE(f.call->send("live_view", nullptr));
  ASSERT_TRUE(f.call->handle(R"({"method":"session_created","body":{"session_id":"s-1"}})"));
  // One received answer accounts for two of the expected messages, activate_session and then
  // stream_options.
  ASSERT_TRUE(f.call->handle(R"({"method":"sdp","body":{"sdp":"a"}})"));
  ASSERT_TRUE(f.call->handle(R"({"method":"ping"})"));
  // The first packet also sends camera_options with stealth_mode false. The second adds only its
  // own entry to the peer's record.
  f.call->Talk({.Marker = false, .PayloadType = 111, .SequenceNumber = 1, .Timestamp = 0, .SSRC = 1, .Payload = {1}});
  f.call->Talk({.Marker = false, .PayloadType = 111, .SequenceNumber = 2, .Timestamp = 960, .SSRC = 1, .Payload = {1}});
  f.call->KeyFrame();
  f.call->Close();
  const std::string d = f.call->dialog;
  const std::vector<json> want = {
      {{"method", "live_view"}, {"dialog_id", d}, {"body", {{"doorbot_id", 42}}}},
      {{"method", "activate_session"}, {"dialog_id", d}, {"body", {{"doorbot_id", 42}, {"session_id", "s-1"}}}},
      {{"method", "stream_options"},
       {"dialog_id", d},
       {"body", {{"doorbot_id", 42}, {"session_id", "s-1"}, {"audio_enabled", true}, {"video_enabled", true}}}},
      {{"method", "pong"}, {"dialog_id", d}, {"body", {{"doorbot_id", 42}, {"session_id", "s-1"}}}},
      // Talk twice: the speaker is switched on once.
      {{"method", "camera_options"},
       {"dialog_id", d},
       {"body", {{"doorbot_id", 42}, {"session_id", "s-1"}, {"stealth_mode", false}}}},
      {{"method", "close"},
       {"dialog_id", d},
       {"body", {{"doorbot_id", 42}, {"session_id", "s-1"}, {"reason", {{"code", 0}, {"text", ""}}}}}},
  };
  // Whole objects are compared in order, so an extra key, a missing one or an additional message
  // fails the test.
  EXPECT_EQ(f.conn->Sent(), want);
  EXPECT_EQ(f.p->Calls(), (std::vector<std::string>{"answer a", "talk 1", "talk 2", "keyframe", "close"}));
  EXPECT_EQ(d.size(), 36u);
  // After the end nothing more reaches the camera.
  f.call->Talk({});
  f.call->KeyFrame();
  // Still the five entries listed above: a packet and a key frame request made after Close are
  // dropped before they reach the peer.
  EXPECT_EQ(f.p->Calls().size(), 5u);
}

TEST(RingLiveSignal, EndsOnceFromSeveralTasks) {
  callFixture f;
  {
    // The threads join when this vector leaves the inner block, so the checks below run after all
    // eight have finished.
    std::vector<std::jthread> enders;
    for (int i = 0; i < 8; ++i) {
      enders.emplace_back([&, i] {
        // Four threads close locally and four end the call with an error. Whichever gets in first,
        // there must be one close message, one socket close and one peer close.
        if (i % 2 == 0) {
          f.call->Close();
        } else {
          f.call->end(platform::Error("ring: peer failed"));
        }
      });
    }
  }
  EXPECT_EQ(f.conn->Methods(), std::vector<std::string>{"close"});
  EXPECT_EQ(f.conn->Closes(), 1);
  EXPECT_EQ(f.p->Calls(), std::vector<std::string>{"close"});
  EXPECT_TRUE(f.call->Done().Done());
  // Only the presence of an error is checked, because which thread won, and so which error was
  // kept, differs from run to run.
  ASSERT_TRUE(f.call->Err());
}

TEST(RingLiveSignal, ReaderEndsTheCallWithRingsClose) {
  callFixture f;
  f.call->read();
  f.conn->Push(R"({"method":"session_created","body":{"session_id":"s-1"}})");
  // This names s-1 and is accepted because the reader has handled the message before it, which set
  // that session. The queue keeps the two in order.
  f.conn->Push(R"({"method":"close","body":{"session_id":"s-1","reason":{"code":8,"text":"not joined"}}})");
  f.call->Done().Wait();
  ASSERT_TRUE(f.call->Err());
  const CloseError* c = platform::As<CloseError>(*f.call->Err());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Code, 8);
  EXPECT_TRUE(f.log.Has("ring 42: ring: live view closed by Ring: 8 not joined")) << f.log.All();
  // The call answers with its own close message even though the ending came from Ring.
  EXPECT_EQ(f.conn->Methods(), std::vector<std::string>{"close"});
}

TEST(RingLiveSignal, ACallWithNoTaskToReadEndsAtOnce) {
  callFixture f;
  // Makes the start of the reader task fail. It is put back right after read(), before the checks,
  // so that a failed assertion can't leave it set for later tests.
  platform::testing::FailTaskStarts(1, "ring 42 signalling");
  f.call->read();
  platform::testing::FailTaskStarts(0);
  EXPECT_TRUE(f.call->Done().Done());
  ASSERT_TRUE(f.call->Err());
  EXPECT_EQ(f.call->Err()->Text(), "ring: no task could be started for the signalling");
  // The call that could not be read is still shut down in full, with its socket and its peer each
  // closed once.
  EXPECT_EQ(f.conn->Closes(), 1);
  EXPECT_EQ(f.p->Calls(), std::vector<std::string>{"close"});
}

TEST(RingLiveSignal, LocalCloseIsNotLogged) {
  callFixture f;
  f.call->read();
  f.call->Close();
  EXPECT_TRUE(platform::Is(*f.call->Err(), errLiveClosed));
  // The reader is running when the call is closed, yet nothing is logged, whereas an ending that
  // comes from Ring is.
  EXPECT_EQ(f.log.All(), "");
}

TEST(RingLiveSignal, PingsEveryFiveSecondsUntilTheEnd) {
  platform::testing::FakeClock clock;
  callFixture f(&clock);
  f.call->pings();
  for (std::size_t n = 1; n <= 2; ++n) {
    // The ping task must have set its timer before the clock moves. Advancing earlier would spend
    // the five seconds before there was a timer to fire.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(5s));
    clock.Advance(5s);
    // Waits for the ping itself, so that a round can't count the message of the one before: round
    // 1 needs one message, round 2 needs two.
    ASSERT_TRUE(f.conn->WaitSent(n));
  }
  EXPECT_EQ(f.conn->Methods(), (std::vector<std::string>{"ping", "ping"}));
  f.call->Close();
  f.call.reset();  // waits for the ping task, which must have seen the end
}

// A scripted call for the retry wrapper.
class fakeCall final : public liveCall {
 public:
  explicit fakeCall(int n) : N(n), done_(platform::WithCancel(platform::Context::Background())) {}
  // Passes local as true, which sets closed. A scripted finish() leaves it unset, so a test can
  // tell a call the stream closed from one that ended by itself.
  void Close() override { finish(errLiveClosed, true); }
  // Doubles as a probe: the watcher asks for Done() just after it reads the current call, so the
  // first request shows that this call has been installed.
  platform::Context Done() const override {
    {
      std::lock_guard lk(mu_);
      watched_ = true;
    }
    cv_.notify_all();
    return done_.first;
  }
  // Waits until the stream watches this call: it is then the current one.
  bool WaitWatched() const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kBound, [&] { return watched_; });
  }
  std::optional<platform::Error> Err() const override {
    std::lock_guard lk(mu_);
    return err_;
  }
  void KeyFrame() override { ++keyFrames; }
  void Talk(hapcam::RtpPacket) override { ++talks; }

  void finish(const platform::Error& e, bool local = false) {
    {
      std::lock_guard lk(mu_);
      // The first error stays. Closing a call that has already ended with code 8 does not replace
      // that reason.
      if (!err_) err_ = e;
      if (local) closed = true;
    }
    // Fired after err_ is set, because the watcher reads Err() as soon as it sees the call end. It
    // is also outside the lock, so callbacks run by it may take mu_.
    done_.second();
  }
  const int N;
  std::atomic<int> keyFrames = 0, talks = 0;
  std::atomic<bool> closed = false;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable bool watched_ = false;  // guarded by mu_
  std::optional<platform::Error> err_;
  const std::pair<platform::Context, platform::CancelFunc> done_;
};

// Calls made by a dialling function, handed out in order; a dial may be held
// until the test lets it go.
struct dialer {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<fakeCall>> made;
  bool hold = false, holding = false;
  std::optional<platform::Error> fail;  // for the dial after the first

  LiveDialFunc func() {
    // Captures this, so the dialer must outlive the stream; the tests declare it first and it is
    // destroyed last. The context is ignored, so a held dial still returns a call after the stream
    // is closed.
    return [this](const platform::Context&) -> platform::Result<std::shared_ptr<liveCall>> {
      std::unique_lock lk(mu);
      // Skipped while no call has been made, so a test can set fail before retryLive and still
      // have its first dial succeed.
      if (fail && !made.empty()) return platform::Fail(*fail);
      if (hold) {
        holding = true;
        cv.notify_all();
        // The wait gives up the lock, which lets the test take it to see holding and to clear
        // hold.
        cv.wait(lk, [&] { return !hold; });
      }
      made.push_back(std::make_shared<fakeCall>(static_cast<int>(made.size()) + 1));
      cv.notify_all();
      return std::shared_ptr<liveCall>(made.back());
    };
  }
  // Counts from 1 and waits for that call to be dialled. Returns null after kBound, so a caller
  // that expects a later call checks the result before using it.
  std::shared_ptr<fakeCall> call(std::size_t n) {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, kBound, [&] { return made.size() >= n; })) return nullptr;
    return made[n - 1];
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return made.size();
  }
};

// A CloseError value with code 8, the one ending the stream retries.
const platform::Error kNotJoined = closeError(8, "camera didn't join");

TEST(RingLiveRetry, NotJoinedIsAskedAgainUpToThreeCalls) {
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  dialer d;
  auto s = retryLive(platform::Context::Background(), d.func(), "Front", log.Func(), &clock);
  ASSERT_TRUE(s);
  for (std::size_t n = 1; n <= 3; ++n) {
    auto c = d.call(n);
    ASSERT_NE(c, nullptr);
    // The dialer lists a call before the stream has installed it. Without this wait the key frame
    // and the packet below could go to the call before.
    ASSERT_TRUE(c->WaitWatched());
    (*s)->KeyFrame();
    (*s)->Talk({});
    EXPECT_EQ(c->keyFrames, 1) << "KeyFrame reaches the current call";
    EXPECT_EQ(c->talks, 1);
    c->finish(kNotJoined);
    // The third call's ending starts no wait, so there is no timer to look for and the stream goes
    // straight to its end.
    if (n < 3) {
      ASSERT_TRUE(clock.WaitForTimers(1));
      EXPECT_TRUE(clock.DueIn(2s));
      // Reached with the timer set but the clock not yet moved, so the next dial can't have
      // happened.
      EXPECT_EQ(d.count(), n) << "no call before the wait is over";
      clock.Advance(2s);
    }
  }
  (*s)->Done().Wait();
  EXPECT_EQ(d.count(), 3u);
  EXPECT_TRUE(log.Has("ring Front: the camera didn't join the live view; asking again (2 of 3)")) << log.All();
  EXPECT_TRUE(log.Has("ring Front: the camera didn't join the live view; asking again (3 of 3)")) << log.All();
}

TEST(RingLiveRetry, OtherEndingsAreFinal) {
  // The second has the same type as a retried ending but code 5, which shows that the code decides
  // and not the type.
  const platform::Error endings[] = {errLiveClosed, closeError(5, "other"), platform::Error("ring: peer failed")};
  for (const auto& e : endings) {
    SCOPED_TRACE(e.Text());
    platform::testing::FakeClock clock;
    dialer d;
    auto s = retryLive(platform::Context::Background(), d.func(), "Front", {}, &clock);
    ASSERT_TRUE(s);
    // retryLive dials the first call before it returns, so the call is there without waiting. The
    // clock is never advanced, so a retry would leave the stream waiting and Done unfired.
    d.call(1)->finish(e);
    (*s)->Done().Wait();
    EXPECT_EQ(d.count(), 1u);
  }
}

TEST(RingLiveRetry, FirstDialErrorIsReturnedAsIs) {
  const platform::Error refused("ring: no signalling ticket");
  // No clock is passed: the dial fails before a stream is built, so no wait can start.
  auto s = retryLive(
      platform::Context::Background(),
      [&](const platform::Context&) -> platform::Result<std::shared_ptr<liveCall>> { return platform::Fail(refused); },
      "Front", {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(platform::Is(s.error(), refused));
}

TEST(RingLiveRetry, FailedRedialIsLoggedAndEndsTheView) {
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  dialer d;
  // Applies from the second dial on. The first call is made as usual, ends with code 8, and the
  // redial after the wait then fails.
  d.fail = platform::Error("ring: no signalling ticket");
  auto s = retryLive(platform::Context::Background(), d.func(), "Front", log.Func(), &clock);
  ASSERT_TRUE(s);
  d.call(1)->finish(kNotJoined);
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(2s);
  (*s)->Done().Wait();
  EXPECT_TRUE(log.Has("ring Front: live view: ring: no signalling ticket")) << log.All();
}

TEST(RingLiveRetry, CloseDuringTheWaitPlacesNoCall) {
  platform::testing::FakeClock clock;
  dialer d;
  auto s = retryLive(platform::Context::Background(), d.func(), "Front", {}, &clock);
  ASSERT_TRUE(s);
  d.call(1)->finish(kNotJoined);
  // Shows that the watcher is inside its two-second wait when Close is called.
  ASSERT_TRUE(clock.WaitForTimers(1));
  (*s)->Close();
  (*s)->Done().Wait();
  // Done has fired without the clock moving. Advancing past the wait afterwards checks that the
  // abandoned timer doesn't lead to a dial.
  clock.Advance(2s);
  EXPECT_EQ(d.count(), 1u);
}

TEST(RingLiveRetry, CloseWhileDiallingClosesTheNewCall) {
  platform::testing::FakeClock clock;
  dialer d;
  auto s = retryLive(platform::Context::Background(), d.func(), "Front", {}, &clock);
  ASSERT_TRUE(s);
  {
    std::lock_guard lk(d.mu);
    // Set only after retryLive has returned. Its first dial runs on this thread and would
    // otherwise block here with nobody to release it.
    d.hold = true;
  }
  d.call(1)->finish(kNotJoined);
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(2s);
  {
    std::unique_lock lk(d.mu);
    // Once holding is set, the watcher has passed its wait and its closed check and is inside the
    // dial. The Close below therefore still finds the first call as the current one.
    ASSERT_TRUE(d.cv.wait_for(lk, kBound, [&] { return d.holding; }));
  }
  (*s)->Close();
  {
    std::lock_guard lk(d.mu);
    d.hold = false;
    d.cv.notify_all();
  }
  (*s)->Done().Wait();
  auto second = d.call(2);
  ASSERT_NE(second, nullptr);
  // The stream never installed this call, so the flag can only come from the watcher closing it
  // after it saw closed_.
  EXPECT_TRUE(second->closed);
}

TEST(RingLiveRetry, ContextEndClosesTheCall) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  dialer d;
  auto s = retryLive(ctx, d.func(), "Front", {});
  ASSERT_TRUE(s);
  // Ends the caller's context while the first call is still up. The watcher has to close that call
  // itself, and closed shows that it did.
  cancel();
  (*s)->Done().Wait();
  EXPECT_TRUE(d.call(1)->closed);
}

// Starts a new fake cloud and a client holding a refresh token it issued for each test, so the
// recorded requests are that test's own.
class RingLiveCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = testing::FakeCloud::Start();
    client_ = cloud_->NewClient(NewHardwareID(), cloud_->IssueRefresh());
  }
  std::unique_ptr<testing::FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
};

TEST_F(RingLiveCloud, TicketIsPostedForAndChecked) {
  // The space and the slash must come back unchanged, since escaping is left to signalURL.
  cloud_->SetSignalTicket("tick et/1");
  auto t = SignalTicket(platform::Context::Background(), *client_);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(*t, "tick et/1");
  auto seen = cloud_->Requests(testing::Host::kLocation, "/api/v1/clap/ticket/request/signalsocket");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].Header("User-Agent"), "android:com.ringapp");
  EXPECT_EQ(seen[0].Header("hardware_id"), client_->HardwareID);

  cloud_->SetSignalTicket("");
  auto none = SignalTicket(platform::Context::Background(), *client_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "ring: no signalling ticket");
}

TEST_F(RingLiveCloud, LiveViewTurnedOffAsksNothing) {
  Camera cam;
  cam.ID = 42;
  cam.Settings.LiveViewDisabled = true;
  auto c = Live(platform::Context::Background(), *client_, {}, cam, {}, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "ring: live view is turned off for this camera");
  // The setting is checked before a ticket is asked for, so the cloud sees no request at all.
  EXPECT_TRUE(cloud_->Requests(testing::Host::kLocation, "/api/v1/clap/ticket/request/signalsocket").empty());
}

TEST(RingLiveURL, QueryInOrderWithTheTicketEscaped) {
  const std::string u = signalURL("signal.example", "tick et/1&x");
  const std::string head = "wss://signal.example:443/ws?api_version=4.0&auth_type=ring_solutions&client_id=ring_site-";
  ASSERT_TRUE(u.starts_with(head)) << u;
  const std::string rest = u.substr(head.size());
  // After the fixed head come a 36-character ID, 32 hex digits and four hyphens, and then the
  // token. There a space becomes +, a slash %2F and an ampersand %26, so the ticket can't start a
  // parameter of its own.
  ASSERT_EQ(rest.size(), 36 + std::string("&token=tick+et%2F1%26x").size()) << rest;
  EXPECT_EQ(rest.substr(36), "&token=tick+et%2F1%26x");
  // In a UUID's text the version digit follows eight digits, a hyphen, four digits and a hyphen: 8
  // + 1 + 4 + 1 = 14.
  EXPECT_EQ(rest[14], '4') << "a version-4 UUID";
  EXPECT_NE(signalURL("h", "t"), signalURL("h", "t")) << "a new client ID each time";
}

}  // namespace
}  // namespace live_test
}  // namespace brivanta::drivers::ring
