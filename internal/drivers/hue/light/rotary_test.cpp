/*
 * Checks how Hue lists its dials, how turns are picked out of event JSON, and how the long-running
 * Turns call behaves and ends. Turns blocks until its stream is over and then always returns an
 * error that says why, so the tests run it with std::async and read that error from the future.
 * They wait for the fake bridge to have the stream before they push data or cancel. The quiet-time
 * test also steps a fake clock in time with the watch task inside Turns.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "internal/drivers/hue/light/hue.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::hue::light {
namespace {

using namespace std::chrono;
using platform::Context;
using testing::FakeBridge;

// Dials sort by name, then by device ID, so r2 on dA comes before r1 on dB although both are
// called "Hall". A blank name (r3) and an unknown device (r4) both fall back to "Hue dial". The
// entries without an ID or without an owner are dropped.
TEST(Rotaries, NamedAndSorted) {
  FakeBridge b;
  b.Set("GET", "/clip/v2/resource/relative_rotary", 200, R"({"data":[
    {"id":"r1","owner":{"rid":"dB","rtype":"device"}},
    {"id":"r2","owner":{"rid":"dA","rtype":"device"}},
    {"id":"r3","owner":{"rid":"dC","rtype":"device"}},
    {"id":"r4","owner":{"rid":"gone","rtype":"device"}},
    {"id":"","owner":{"rid":"dA"}},
    {"id":"r6"}]})");
  b.Set("GET", "/clip/v2/resource/device", 200, R"({"data":[
    {"id":"dA","metadata":{"name":"Hall"}},{"id":"dB","metadata":{"name":"Hall"}},{"id":"dC","metadata":{"name":"   "}}]})");
  auto got = b.Client().Rotaries(Context::Background());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got,
            (std::vector<Rotary>{
                {"r2", "dA", "Hall"}, {"r1", "dB", "Hall"}, {"r3", "dC", "Hue dial"}, {"r4", "gone", "Hue dial"}}));

  b.Set("GET", "/clip/v2/resource/relative_rotary", 200, R"({"data":[]})");
  // Reading the devices would now fail the whole call, so success proves that an empty dial list
  // returns before that request.
  b.Set("GET", "/clip/v2/resource/device", 500, "down");
  got = b.Client().Rotaries(Context::Background());
  ASSERT_TRUE(got) << "no dials: the devices are not read";
  EXPECT_TRUE(got->empty());
}

// r1 has both records and the report wins over last_event, giving 30 steps clockwise; r2 has only
// last_event, which is used instead. The unknown direction of r3, the other resource types and the
// bare string are passed over without losing the good turns, and the "add" event is ignored as a
// whole.
TEST(Turns, ParseTurns) {
  const std::string ev = R"([{"type":"update","data":[
    {"type":"relative_rotary","id":"r1","relative_rotary":{"rotary_report":{"action":"start","rotation":{"direction":"clock_wise","steps":30}},
                                                           "last_event":{"action":"repeat","rotation":{"direction":"counter_clock_wise","steps":1}}}},
    {"type":"light","id":"l1","on":{"on":true}},
    {"type":"button","id":"b1"},
    {"type":"relative_rotary","id":"r2","relative_rotary":{"last_event":{"action":"repeat","rotation":{"direction":"counter_clock_wise","steps":75}}}},
    {"type":"relative_rotary","id":"r3","relative_rotary":{"rotary_report":{"action":"start","rotation":{"direction":"sideways","steps":1}}}},
    "garbage"]},
    {"type":"add","data":[{"type":"relative_rotary","id":"r9","relative_rotary":{"rotary_report":{"action":"start","rotation":{"direction":"clock_wise","steps":1}}}}]}])";
  EXPECT_EQ(parseTurns(ev), (std::vector<Turn>{{"r1", true, 30, true}, {"r2", false, 75, false}}));
  // Unreadable data gives no turns rather than an error, so one bad event can't end a stream.
  EXPECT_TRUE(parseTurns("not json").empty());
}

TEST(Turns, FollowsTheEventStream) {
  FakeBridge b;
  const Hue h = b.Client();
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  std::vector<Turn> turns;
  int opened = 0;
  auto done = std::async(std::launch::async, [&, ctx = ctx] {
    return h.Turns(
        ctx, {}, [&] { ++opened; }, [&](const Turn& t) { turns.push_back(t); });
  });
  // Pushing earlier could send the data before there is a stream to receive it.
  ASSERT_TRUE(b.WaitStreams(1));
  // One event in two data lines, without and with a blank after the colon,
  // CR LF line ends, a comment, and an event that never ends.
  b.Push(": hi\r\nid: 1\r\ndata:[{\"type\":\"update\",\"data\":\r\n");
  // Completes the event begun in the push before. The two data lines are joined by a newline,
  // which falls between JSON tokens and so does no harm.
  b.Push(
      "data: [{\"type\":\"relative_rotary\",\"id\":\"r1\",\"relative_rotary\":{\"rotary_report\":"
      "{\"action\":\"start\",\"rotation\":{\"direction\":\"clock_wise\",\"steps\":15}}}}]}]\r\n\r\n");
  b.Push(
      "data: [{\"type\":\"update\",\"data\":[{\"type\":\"relative_rotary\",\"id\":\"r2\",\"relative_rotary\":"
      "{\"last_event\":{\"action\":\"repeat\",\"rotation\":{\"direction\":\"counter_clock_wise\",\"steps\":5}}}}]}]"
      "\n\n");
  b.Push("data: [{\"type\":\"update\",\"data\":[]}]\n");
  b.EndStreams();
  // Waiting for the result also makes turns and opened readable here, as the other task writes
  // them without a lock.
  auto r = done.get();
  ASSERT_FALSE(r);
  // Even an orderly end by the bridge is reported as an error.
  EXPECT_EQ(r.error().Text(), "hue: event stream ended");
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(turns, (std::vector<Turn>{{"r1", true, 15, true}, {"r2", false, 5, false}}));
  const auto req = b.Requests().back();
  EXPECT_EQ(req.Header("Accept"), "text/event-stream");
  EXPECT_EQ(req.Header("hue-application-key"), testing::kKey);

  // The caller's cancellation.
  auto again = std::async(std::launch::async, [&, ctx = ctx] { return h.Turns(ctx, {}, nullptr, [](const Turn&) {}); });
  // The count includes the stream that has already ended, so the second one is number 2.
  ASSERT_TRUE(b.WaitStreams(2));
  cancel();
  r = again.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled)) << r.error().Text();
}

// A bridge, or anything answering in its place, decides where a line and an
// event end: past 1 MiB of either the stream is given up, so its memory
// stays bounded.
TEST(Turns, AnOverlongLineOrEventEndsTheStream) {
  FakeBridge b;
  const Hue h = b.Client();
  // Five of these lines carry 5 × 262144 = 1310720 bytes, past the event limit of 1048576, while
  // each line stays well under the line limit. The other case is one line of 6 + 1048576 bytes,
  // which breaks the line limit first.
  const std::string dataLine = "data: " + std::string(256u << 10, 'x') + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> pushed;
    const char* err;
  } const cases[] = {
      {"data lines with no blank line",
       std::vector<std::string>(5, dataLine),
       "hue: event stream: an event's data passed 1048576 bytes"},
      {"a line past 1 MiB", {"data: " + std::string(1u << 20, 'x') + "\n\n"}, "hue: event stream: a line passed 1048576 bytes"},
  };
  int streams = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = std::async(std::launch::async, [&] { return h.Turns(Context::Background(), {}, nullptr, [](const Turn&) {}); });
    ASSERT_TRUE(b.WaitStreams(++streams));
    for (const std::string& p : c.pushed) b.Push(p);
    b.EndStreams();
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

// Moves the clock by d, stopping at each timer that falls due on the way
// until the quiet watch has armed its next one, so the watch reads the time
// its timer fell due, as it would on a real clock.
void Step(platform::testing::FakeClock& c, Nanos d) {
  const auto end = c.Now() + d;
  while (c.Now() < end) {
    // Waits until the watch is asleep on its timer; advancing sooner could make it read a later
    // time than the one it was due at. A failed ASSERT leaves only Step, not the test that called
    // it.
    ASSERT_TRUE(c.WaitForTimers(1));
    const auto next = c.NextIn();
    // A timer due exactly at the end still fires within this step; one due later is left pending,
    // and the line after the loop covers the remaining time.
    if (!next || c.Now() + *next > end) break;
    c.Advance(*next);
  }
  c.Advance(end - c.Now());
}

TEST(Turns, QuietStreamsAndRefusals) {
  FakeBridge b;
  platform::testing::FakeClock mc;
  Hue h = b.Client();
  // The quiet watch reads and sleeps on this clock, so the minutes below pass only through Step.
  h.clock = &mc;
  std::mutex mu;
  std::condition_variable cv;
  int seen = 0;
  auto quiet = std::async(std::launch::async, [&] {
    return h.Turns(Context::Background(), minutes(10), nullptr, [&](const Turn&) {
      std::lock_guard lk(mu);
      ++seen;
      cv.notify_all();
    });
  });
  ASSERT_TRUE(b.WaitStreams(1));
  const std::string ev =
      "data: [{\"type\":\"update\",\"data\":[{\"type\":\"relative_rotary\",\"id\":\"r1\","
      "\"relative_rotary\":{\"rotary_report\":{\"action\":\"start\",\"rotation\":"
      "{\"direction\":\"clock_wise\",\"steps\":1}}}}]}]\n\n";
  // A stream that sends something at least every 10 minutes never goes quiet.
  for (int i = 1; i <= 3; ++i) {
    // With a line at minute 9 the deadline moves to 19. The next step, to 18, stops at 10, where
    // the old timer fires; the watch sees the new deadline and sleeps again.
    Step(mc, minutes(9));
    b.Push(ev);
    std::unique_lock lk(mu);
    // Turns moves the deadline before it hands the data on, so once the turn is seen the next step
    // can't race with the old deadline.
    ASSERT_TRUE(cv.wait_for(lk, seconds(10), [&] { return seen == i; }));
  }
  EXPECT_EQ(quiet.wait_for(milliseconds(0)), std::future_status::timeout) << "27 minutes in, still open";
  // The last line came at minute 27, so this step ends exactly on the deadline of 37, which
  // already counts as quiet.
  Step(mc, minutes(10));
  auto r = quiet.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrStreamQuiet)) << r.error().Text();

  {
    std::lock_guard lk(b.mu);
    b.stream_status = 503;
  }
  // The open callback is for a 200 answer only; any other status ends the call with the status
  // text.
  int opened = 0;
  r = h.Turns(
      Context::Background(), {}, [&] { ++opened; }, [](const Turn&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: event stream: 503 Service Unavailable");
  EXPECT_EQ(opened, 0);

  // Ended before the bridge answered: a failed request, named as one, that
  // still is the caller's cancellation.
  auto [gone, end] = platform::WithCancel(Context::Background());
  // Cancelled before the call, so the request can't get as far as an open stream. The error gains
  // a prefix but must still match ErrCanceled.
  end();
  r = h.Turns(gone, {}, [&] { ++opened; }, [](const Turn&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: event stream: context canceled");
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled));
  EXPECT_EQ(opened, 0);

  // A quiet time with no task to watch it opens no stream.
  const std::size_t asked = b.Requests().size();
  // The watch is started before the request is built, so a failed start must leave the bridge's
  // request count unchanged.
  platform::testing::FailTaskStarts(1, "hue quiet watch");
  r = h.Turns(Context::Background(), minutes(10), [&] { ++opened; }, [](const Turn&) {});
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: event stream: no task could be started to watch it for silence");
  EXPECT_EQ(b.Requests().size(), asked);
  EXPECT_EQ(opened, 0);

  Hue keyless = h;
  keyless.AppKey.clear();
  // The key is checked before anything else, so the null callbacks are never reached.
  EXPECT_EQ(keyless.Turns(Context::Background(), {}, nullptr, nullptr).error().Text(),
            "hue: app_key is not set; pair the bridge with the \"Make a Hue light fade\" card");
}

}  // namespace
}  // namespace brivanta::drivers::hue::light
