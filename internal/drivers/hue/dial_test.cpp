/*
 * Checks the dial accessory, its press limiter, the saved dial list and the event loop against
 * in-memory fakes, with no bridge or network. NewDial gets its numbers from dialTestIDs; FindDials
 * reads a dialTestLister and RunDials a dialTestStream, whose answers a test sets beforehand. File
 * tests work in a temporary folder, and several build on the file an earlier step left there, so
 * their steps can't be reordered. The RunDials tests run the loop on a second thread and steer it
 * with a fake clock, waiting for its timer before moving time or cancelling.
 */
#include "internal/drivers/hue/dial.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <future>
#include <map>

#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::hue {
namespace {

using namespace std::chrono_literals;
using light::Rotary;
using platform::Context;

// Blocks numbered per key in the order asked, from 1, as the bridge does.
class dialTestIDs final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    // Fails before anything is stored, so a refused key takes no number.
    if (fail) return platform::Fail("bridge: saving the accessory IDs in bridge.json: disk full");
    // The size is read before the insertion, so the first key gets 0 + 2 = 2 and the second 3. A
    // key seen before keeps its number, since try_emplace leaves an existing entry alone.
    auto [it, _] = aids.try_emplace(std::string(key), aids.size() + 2);
    return it->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view key, std::string_view name) override {
    // Numbering restarts for each accessory key: the first name under any key gets block 1.
    auto& m = blocks[std::string(key)];
    auto [it, _] = m.try_emplace(std::string(name), m.size() + 1);
    return it->second;
  }
  std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
  platform::Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }
  std::map<std::string, std::uint64_t> aids;
  std::map<std::string, std::map<std::string, std::uint64_t>> blocks;
  bool fail = false;
};

std::string Text(const pellow::hap::Service& s, std::string_view type) {
  // The value must hold a string; std::get throws on another type, which fails the test.
  return std::get<std::string>(s.Char(type)->Value());
}

TEST(HueDial, Accessory) {
  dialTestIDs ids;
  auto d = NewDial("001788FFFE000001", "rr1", "d9", "  Sofa dial ", ids);
  ASSERT_TRUE(d) << d.error().Text();
  const auto& acc = *(*d)->Accessory;
  EXPECT_EQ(acc.AID, 2u);
  // The key is built from the device ID d9, not from the rotary ID rr1.
  EXPECT_EQ(ids.aids.begin()->first, "hue:001788FFFE000001:dial:d9");
  ASSERT_EQ(acc.Services.size(), 4u);

  const auto& info = *acc.Services[0];
  EXPECT_EQ(info.Type, "3E");
  // The information service sits outside the numbered blocks at a fixed 1, with its
  // characteristics from 2.
  EXPECT_EQ(info.IID, 1u);
  EXPECT_EQ(info.Chars.front()->IID, 2u);
  EXPECT_EQ(Text(info, "23"), "Sofa dial Turns");
  EXPECT_EQ(Text(info, "20"), "Brivanta");
  EXPECT_EQ(Text(info, "21"), "Hue Dial Turns");
  EXPECT_EQ(Text(info, "30"), "hue:001788FFFE000001:dial:d9");
  EXPECT_EQ(Text(info, "52"), "1.0");

  // label, right, left: blocks 1, 2, 3, the characteristics following.
  const std::pair<const char*, std::uint64_t> want[] = {{"CC", 16}, {"89", 32}, {"89", 48}};
  // A service's IID is its block number times 16, so blocks 1, 2 and 3 give 16, 32 and 48.
  // Characteristics count on from there: the label's first is 17. Changing the order in which
  // NewDial asks for blocks would renumber the services.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& s = *acc.Services[i + 1];
    EXPECT_EQ(s.Type, want[i].first);
    EXPECT_EQ(s.IID, want[i].second);
    for (std::size_t c = 0; c < s.Chars.size(); ++c) EXPECT_EQ(s.Chars[c]->IID, s.IID + 1 + c);
  }
  EXPECT_EQ(std::get<std::int64_t>(acc.Services[1]->Char("CD")->Value()), 1);
  EXPECT_EQ(Text(*acc.Services[2], "23"), "Turn Right");
  EXPECT_EQ(Text(*acc.Services[3], "23"), "Turn Left");
  EXPECT_EQ(std::get<std::int64_t>(acc.Services[2]->Char("CB")->Value()), 1);
  EXPECT_EQ(std::get<std::int64_t>(acc.Services[3]->Char("CB")->Value()), 2);
  // Single press (0) is the one kind offered, matching the kind Turn sends.
  EXPECT_EQ(acc.Services[2]->Char("73")->ValidValues, (std::vector<std::int64_t>{0}));
  // The same object, not a copy: the press callbacks below tell right from left by comparing
  // addresses with right().
  EXPECT_EQ((*d)->right().get(), acc.Services[2].get());
  // The blanks are trimmed for the shown name alone; Rotary keeps the name exactly as the bridge
  // gave it.
  EXPECT_EQ((*d)->Rotary, (Rotary{"rr1", "d9", "  Sofa dial "}));

  auto blank = NewDial("001788FFFE000001", "rr2", "d8", " \t", ids);
  ASSERT_TRUE(blank);
  EXPECT_EQ(Text(*(*blank)->Accessory->Services[0], "23"), "Hue dial Turns");
  // A new device ID makes a second key, so the number is 1 + 2 = 3.
  EXPECT_EQ((*blank)->Accessory->AID, 3u);

  ids.fail = true;
  EXPECT_FALSE(NewDial("001788FFFE000001", "rr3", "d7", "x", ids)) << "numbers that can't be kept are not handed out";
}

TEST(HueDial, TurnPressesOncePerGap) {
  struct Step {
    int ms;
    bool clockwise;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string presses;  // R and L in order
  } cases[] = {
      {"two quick turns, a third after the gap", {{0, true}, {100, true}, {350, true}}, "RR"},
      {"the other way inside the gap", {{0, true}, {200, false}}, "R"},
      {"the same instant twice", {{0, true}, {0, false}}, "RL"},
      {"an earlier time stamp", {{500, true}, {400, false}}, "RL"},
      {"the gap counts from the last press", {{0, true}, {299, true}, {300, false}, {599, true}}, "RL"},
  };
  dialTestIDs ids;
  // The cases share ids, and so the same accessory key, but each builds a new Dial, which starts
  // with no last press. That is why the first step of every case presses.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = NewDial("B", "rr1", "d9", "Dial", ids);
    ASSERT_TRUE(d);
    std::string got;
    (*d)->press = [&](const pellow::hap::Service& s, std::int64_t kind) {
      EXPECT_EQ(kind, 0);
      // The conditional binds tighter than +=, so this appends one letter chosen by the address
      // comparison.
      got += &s == (*d)->right().get() ? "R" : "L";
      return true;
    };
    // An hour past the clock's epoch, so no step coincides with a default-constructed time.
    const platform::Clock::Time base = platform::Clock::Time{} + 1h;
    // In the last case 299 is inside the gap and dropped without moving the last press; 300 is
    // exactly the gap after 0 and presses left; 599 is 299 ms after that and is dropped. Had
    // dropped turns restarted the gap, 300 would have been dropped too.
    for (const Step& s : c.steps)
      (void)(*d)->Turn({"rr1", s.clockwise, 10, true}, base + std::chrono::milliseconds(s.ms));
    EXPECT_EQ(got, c.presses);
  }
}

TEST(HueDial, SaveAndLoad) {
  platform::testing::TempDir tmp("hue-dials");
  const std::string path = tmp.path() + "/hue-dials.json";
  EXPECT_TRUE(LoadDials(path).empty()) << "no file";

  const std::vector<Rotary> dials = {{"rr1", "d9", "Sofa <dial>"}, {"rr2", "d8", "Hall"}};
  ASSERT_TRUE(SaveDials(path, dials));
  auto text = platform::ReadFile(path);
  ASSERT_TRUE(text);
  // Compared byte for byte: the indent, the key order, the final line end and the escaped angle
  // brackets are all part of the format.
  EXPECT_EQ(*text, R"([
  {
    "id": "rr1",
    "device": "d9",
    "name": "Sofa \u003cdial\u003e"
  },
  {
    "id": "rr2",
    "device": "d8",
    "name": "Hall"
  }
]
)");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LoadDials(path), dials);

  // Key case and unknown keys don't matter, but one entry of the wrong type discards the whole
  // list: the last file gives 0 dials, not 1.
  const std::pair<const char*, std::size_t> files[] = {
      {R"([{"ID":"rr1","Device":"d9","Name":"x","extra":1}])", 1},
      {"not json", 0},
      {R"({"id":"rr1"})", 0},
      {R"([{"id":"rr1"},{"id":5}])", 0},
  };
  for (const auto& [file, n] : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(platform::WriteFileAtomic(path, file));
    EXPECT_EQ(LoadDials(path).size(), n);
  }
}

class dialTestLister final : public RotaryLister {
 public:
  platform::Result<void> CheckBridge(const Context&) override {
    if (checkErr) return platform::Fail(*checkErr);
    return {};
  }
  platform::Result<std::vector<Rotary>> Rotaries(const Context&) override {
    // Counted before the error check, so a failed listing counts as well.
    ++listed;
    if (listErr) return platform::Fail(*listErr);
    return dials;
  }
  std::optional<std::string> checkErr, listErr;
  std::vector<Rotary> dials;
  int listed = 0;
};

TEST(HueDial, FindDials) {
  platform::testing::TempDir tmp("hue-find");
  const std::string path = tmp.path() + "/hue-dials.json";
  const std::vector<Rotary> two = {{"rr1", "d9", "Sofa"}, {"rr2", "d8", "Hall"}};
  dialTestLister l;
  const Context ctx = Context::Background();

  l.checkErr = "hue: GET /api/config: connection refused";
  auto [none, err] = FindDials(ctx, tmp.path(), l);
  EXPECT_TRUE(none.empty());
  ASSERT_TRUE(err);
  // With nothing saved yet, the lister's error comes through bare, without the "showing the ...
  // dials" ending.
  EXPECT_EQ(err->Text(), "hue: GET /api/config: connection refused");
  EXPECT_EQ(l.listed, 0) << "a failed check lists nothing";

  l.checkErr.reset();
  l.dials = two;
  auto [found, ok] = FindDials(ctx, tmp.path(), l);
  EXPECT_EQ(found, two);
  // The second value is an optional error, so false means success.
  EXPECT_FALSE(ok);
  EXPECT_EQ(LoadDials(path), two);

  // The same list, kept in a form SaveDials would not write: left alone.
  ASSERT_TRUE(platform::WriteFileAtomic(
      path, R"([{"id":"rr1","device":"d9","name":"Sofa"},{"id":"rr2","device":"d8","name":"Hall"}])"));
  (void)FindDials(ctx, tmp.path(), l);
  EXPECT_EQ(platform::ReadFile(path)->front(), '[');
  // SaveDials indents over several lines, so a file still without a line end proves it wasn't
  // rewritten.
  EXPECT_EQ(platform::ReadFile(path)->find('\n'), std::string::npos) << "an unchanged list is not written";

  l.dials[1].Name = "Hallway";
  (void)FindDials(ctx, tmp.path(), l);
  EXPECT_EQ(LoadDials(path), l.dials) << "a renamed dial rewrites the file";

  l.listErr = "hue: GET /clip/v2/resource/relative_rotary: 503 Service Unavailable: busy";
  // The fallback is the file as last saved, so it already has the name Hallway from the step
  // before.
  auto [saved, why] = FindDials(ctx, tmp.path(), l);
  EXPECT_EQ(saved, l.dials);
  ASSERT_TRUE(why);
  EXPECT_EQ(
      why->Text(),
      "hue: GET /clip/v2/resource/relative_rotary: 503 Service Unavailable: busy; showing the 2 dials it had last "
      "time");

  // A folder that can't be written: the bridge's dials, and why they weren't kept.
  l.listErr.reset();
  auto [kept, unsaved] = FindDials(ctx, tmp.path() + "/missing", l);
  EXPECT_EQ(kept, l.dials);
  ASSERT_TRUE(unsaved);
  EXPECT_TRUE(unsaved->Text().starts_with("keeping the dials: ")) << unsaved->Text();
}

// A stream that plays one scripted round per connection, then waits for the
// end of its context.
class dialTestStream final : public TurnStream {
 public:
  // One connection attempt. A round either has check set or has end set, because Turns reads end
  // without testing it.
  struct Round {
    std::optional<std::string> check;    // the bridge check's error
    std::vector<light::Turn> turns;      // after the stream opens
    std::optional<platform::Error> end;  // how the stream ends; none: it never opens
  };
  platform::Result<void> CheckBridge(const Context& ctx) override {
    // With the script used up, this blocks until the test cancels, which keeps RunDials from
    // spinning through further connections.
    if (rounds.empty()) {
      ctx.Wait();
      return platform::Fail(*ctx.Err());
    }
    if (rounds.front().check) {
      // Copied out first, as pop_front destroys the string. A round without a check error stays
      // queued here for Turns to take, so one attempt uses up one round.
      const std::string e = *rounds.front().check;
      rounds.pop_front();
      return platform::Fail(e);
    }
    return {};
  }
  platform::Result<void> Turns(const Context&, std::chrono::nanoseconds quiet, const std::function<void()>& open,
                               const std::function<void(const light::Turn&)>& turn) override {
    EXPECT_EQ(quiet, std::chrono::minutes(10));
    Round r = std::move(rounds.front());
    rounds.pop_front();
    open();
    for (const auto& t : r.turns) turn(t);
    return platform::Fail(*r.end);
  }
  std::deque<Round> rounds;
};

TEST(HueDial, RunDialsBacksOffAndLogsEachErrorOnce) {
  dialTestIDs ids;
  auto d = NewDial("B", "rr1", "d9", "Sofa", ids);
  ASSERT_TRUE(d);
  std::string presses;
  (*d)->press = [&](const pellow::hap::Service& s, std::int64_t) {
    presses += &s == (*d)->right().get() ? "R" : "L";
    return true;
  };

  dialTestStream stream;
  const std::string a = "hue: GET /api/config: connection refused", b = "hue: GET /api/config: timed out";
  // Six failures in a row, with the text changing halfway, show that a new error is logged but
  // doesn't restart the doubling of the pause.
  for (const std::string* e : {&a, &a, &a, &b, &b, &b}) stream.rounds.push_back({*e, {}, {}});
  // Up for an hour, then quiet: reopened at once. Then a failure after the
  // stream was up: the pause starts at 5 s again.
  stream.rounds.push_back({{}, {{"rr1", true, 5, true}, {"rr-other", false, 5, true}}, light::ErrStreamQuiet});
  stream.rounds.push_back({{}, {}, platform::Error("hue: event stream: connection reset")});

  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  std::vector<std::string> reports;
  std::mutex mu;
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto done = std::async(std::launch::async, [&, ctx = ctx] {
    RunDials(
        ctx, stream, {*d},
        [&](const std::optional<platform::Error>& e) {
          std::lock_guard lk(mu);
          reports.push_back(e ? e->Text() : "ok");
        },
        log.Func(), &clock);
  });
  for (auto pause : {5s, 10s, 20s, 40s, 60s, 60s, 5s}) {
    // Waits until RunDials has set its timer; advancing sooner would move the clock before the
    // pause began and leave the loop waiting. The sixth and seventh pauses, 60 s then 5 s, show
    // the reset after a stream that opened. The quiet round between them adds no pause.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(pause)) << pause.count();
    clock.Advance(pause);
  }
  cancel();
  // Joins the task, so reports and presses can be read below without a lock.
  done.get();

  // Repeated errors are reported each time though logged once. The quiet end adds no entry, hence
  // two "ok" side by side, and neither does the cancelled context.
  EXPECT_EQ(reports, (std::vector<std::string>{a, a, a, b, b, b, "ok", "ok", "hue: event stream: connection reset"}));
  EXPECT_EQ(log.All(), "hue dials: " + a + "; trying again\nhue dials: " + b +
                           "; trying again\nhue dials: hue: event stream: connection reset; trying again\n");
  EXPECT_EQ(presses, "R") << "a turn of a dial not in the list is ignored";
}

TEST(HueDial, RunDialsEndsWithItsContext) {
  dialTestStream stream;
  stream.rounds.push_back({"hue: down", {}, {}});
  platform::testing::FakeClock clock;
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto done = std::async(std::launch::async, [&, ctx = ctx] { RunDials(ctx, stream, {}, nullptr, nullptr, &clock); });
  // Makes sure the cancel lands in the retry pause. The fake clock is never advanced, so nothing
  // but the context can end that pause.
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "the pause ends with the context";
}

}  // namespace
}  // namespace brivanta::drivers::hue
