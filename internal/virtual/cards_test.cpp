/*
 * Runs the make and edit cards against a real accounts.json in a temporary folder. The fixture
 * calls Submit as a form post would, sets up the file as raw text and reads it back through Load
 * and savedList. A test of both edit steps must pass the same kept map to each, since the first
 * step stores the device there and the second looks it up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/accounts/accounts.h"
#include "internal/virtual/account.h"
#include "internal/virtual/cards.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::virtualdev {
namespace {

using Kept = std::map<std::string, std::string>;

class VirtualFlows : public ::testing::Test {
 protected:
  platform::Result<ui::Result> Step(const ui::Integration& in, int step, const ui::FormValues& v, Kept& kept) {
    return in.Submit(platform::Context::Background(), step, v, kept);
  }
  std::vector<VirtualAccount> Saved() {
    auto a = accounts::Load(dir_.path());
    // The streamed message is evaluated only when the check fails, so error() isn't called on a
    // good result.
    EXPECT_TRUE(a) << a.error().Text();
    return a ? savedList(*a) : std::vector<VirtualAccount>{};
  }
  // Opening the stream replaces the earlier content, and the temporary closes at the end of the
  // statement, so the text is in the file before the next line of a test reads it.
  void Write(const std::string& text) { std::ofstream(dir_.path() + "/accounts.json") << text; }

  platform::testing::TempDir dir_{"virtual-flows"};
};

TEST_F(VirtualFlows, CreateChecksItsValues) {
  const ui::Integration in = virtualIntegration(dir_.path());
  ASSERT_EQ(in.Fields.size(), 3u);
  EXPECT_EQ(in.Fields[1].Value, "switch");
  const std::string bad = "choose a delay from 0 to 86400 seconds";
  // Each case has exactly one bad value, so the expected sentence can come only from that one.
  // 86401 and 65 letters lie one past their limits.
  struct Case {
    std::string name, kind, seconds, err;
  } cases[] = {
      {"Hall", "switch", "x", bad},
      {"Hall", "switch", "1.5", bad},
      {"Hall", "switch", "-1", bad},
      {"Hall", "switch", "86401", bad},
      {"Hall", "switch", "", bad},
      {"", "switch", "0", "virtual: Name must be nonblank UTF-8, at most 64 bytes, without control characters"},
      {std::string(65, 'n'), "switch", "0",
       "virtual: Name must be nonblank UTF-8, at most 64 bytes, without control characters"},
      {"Hall", "lamp", "0", "virtual: Kind must be switch or outlet"},
  };
  for (const auto& c : cases) {
    Kept kept;
    auto r = Step(in, 0, {{"name", {c.name}}, {"kind", {c.kind}}, {"seconds", {c.seconds}}}, kept);
    ASSERT_FALSE(r) << c.name << " " << c.seconds;
    EXPECT_EQ(r.error().Text(), c.err);
  }
  // The folder started without the file, so its absence shows that none of the refused submits
  // wrote anything.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/accounts.json"));

  // Both ends of the delay range are accepted. The first round also covers adding a device when
  // there is no file yet.
  for (const std::string seconds : {"0", "86400"}) {
    Kept kept;
    auto r = Step(in, 0, {{"name", {"Hall"}}, {"kind", {"outlet"}}, {"seconds", {seconds}}}, kept);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(r->Fields);  // one submit makes one device
    EXPECT_EQ(r->Found, std::vector<std::string>{"Hall"});
  }
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_NE(saved[0].ID, saved[1].ID);  // the same name twice: two devices
  EXPECT_EQ(saved[0].ID.size(), 32u);
  EXPECT_EQ(saved[1].AutoOffSeconds, 86400);
  EXPECT_EQ(saved[1].Kind, "outlet");
}

TEST_F(VirtualFlows, ManageRenamesAndKeepsIdentity) {
  const ui::Integration in = virtualManageIntegration(dir_.path());
  EXPECT_FALSE(in.Shown());  // nothing saved
  Write("{not json");
  EXPECT_TRUE(in.Shown());  // unreadable: shown, with no device to pick
  EXPECT_TRUE(in.Form()[0].Options.empty());
  // The second record leaves out its delay and stays in the list as a neighbour that the edit of
  // a1 must not alter.
  Write(R"({"virtual": [{"id": "a1", "name": "Lamp", "kind": "switch", "auto_off_seconds": 30},
                        {"id": "b2", "name": "Fan", "kind": "outlet"}]})");
  EXPECT_TRUE(in.Shown());
  const auto form = in.Form();
  ASSERT_EQ(form.size(), 1u);
  ASSERT_EQ(form[0].Options.size(), 2u);
  EXPECT_EQ(form[0].Options[1].Value, "b2");
  EXPECT_EQ(form[0].Options[1].Label, "Fan");

  Kept kept;
  auto first = Step(in, 0, {{"device", {"a1"}}}, kept);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Prompt, "Change Lamp.");
  ASSERT_TRUE(first->Fields);
  ASSERT_EQ(first->Fields->size(), 2u);
  EXPECT_EQ((*first->Fields)[0].Value, "Lamp");
  EXPECT_EQ((*first->Fields)[1].Value, "30");
  EXPECT_EQ(kept.at("device"), "a1");

  // The post names no device; a1 comes from the kept map. The name stays the same while the delay
  // goes from 30 to 0, so 0 has to be stored as a value, not taken for "no change".
  auto done = Step(in, 1, {{"name", {"Lamp"}}, {"seconds", {"0"}}}, kept);
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->Headline, "Saved your change to Lamp.");
  EXPECT_TRUE(done->Restart);
  EXPECT_FALSE(done->Fields);
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].ID, "a1");
  EXPECT_EQ(saved[0].Name, "Lamp");
  EXPECT_EQ(saved[0].Kind, "switch");
  EXPECT_EQ(saved[0].AutoOffSeconds, 0);
  EXPECT_EQ(saved[1].Name, "Fan");
}

TEST_F(VirtualFlows, ManageRefusals) {
  Write(R"({"virtual": [{"id": "a1", "name": "Lamp", "kind": "switch"}]})");
  const ui::Integration in = virtualManageIntegration(dir_.path());
  const std::string gone = "that device is no longer here; start again";
  // Both calls below fail before a device is kept, so this map stays empty.
  Kept none;
  EXPECT_EQ(Step(in, 0, {{"device", {"zz"}}}, none).error().Text(), gone);
  // Without a posted device the looked-up ID is empty, which matches no entry.
  EXPECT_EQ(Step(in, 0, {}, none).error().Text(), gone);

  Kept kept;
  ASSERT_TRUE(Step(in, 0, {{"device", {"a1"}}}, kept));
  // A refused second step leaves the kept device in place, so the same map serves the calls that
  // follow.
  EXPECT_EQ(Step(in, 1, {{"name", {"Lamp"}}, {"seconds", {"-3"}}}, kept).error().Text(),
            "choose a delay from 0 to 86400 seconds");
  // The edit card doesn't trim the name, so the single space reaches the entry check and is
  // refused there as blank.
  EXPECT_EQ(Step(in, 1, {{"name", {" "}}, {"seconds", {"3"}}}, kept).error().Text(),
            "virtual: Name must be nonblank UTF-8, at most 64 bytes, without control characters");
  // Valid values don't help here: a step the card doesn't have is refused whatever is posted.
  EXPECT_EQ(Step(in, 2, {{"name", {"Lamp"}}, {"seconds", {"3"}}}, kept).error().Text(), gone);
  // Removed between the two steps.
  Write(R"({"virtual": []})");
  EXPECT_EQ(Step(in, 1, {{"name", {"Lamp"}}, {"seconds", {"3"}}}, kept).error().Text(), gone);
  // A file that loads with an empty list hides the card, unlike the unreadable one in the test
  // above.
  EXPECT_FALSE(in.Shown());
}

}  // namespace
}  // namespace brivanta::virtualdev
