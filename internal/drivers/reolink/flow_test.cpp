/*
 * Drives the add flow step by step through submit, with every device and file operation replaced
 * by closures over an in-memory home, and compares the user's sentences word for word. A typical
 * test posts the card's form as step 0, answers "ready" as step 1, and passes the same kept map
 * along, because the "stage" in it decides what the next submission means. The fake records which
 * addresses were set up and what was saved, so a test can also show that a refused step touched
 * nothing. Limits are tested on a fake clock that the test moves by hand. The last tests read the
 * card itself, its fields and its status line, the final one against a real accounts.json in a
 * temporary directory.
 */
#include "internal/drivers/reolink/flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "internal/reolink/errors.h"
#include "platform/strings.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink {
namespace {

using platform::Context;
using platform::net::IP;
using FlowKept = std::map<std::string, std::string>;

// The background context has no deadline of its own, so a limit seen inside an operation can only
// have been set by the flow.
const Context flowCtx = Context::Background();

// Dereferences the parse result unchecked, so it is for literal, well-formed addresses.
IP addrOf(const char* s) { return *IP::Parse(s); }

// Leaves Addr unset: the fake's probe fills it in for cabled cameras, while a test of the UID road
// has to set it on battery itself.
rl::Found foundAs(rl::State st, std::string model = "RLC-510WA", std::string serial = "S0042") {
  rl::Found f;
  f.Model = std::move(model);
  f.Serial = std::move(serial);
  f.State = st;
  return f;
}

// The flow over a fake home network: look answers with the addresses of
// cams in order, probe with what each was given (an address missing there
// fails its probe), run with setUp; every save is kept.
struct fakeHome {
  // The closures read this list at call time, so a test can change it between two submissions and
  // the same flow sees the new network. It must not change during a search, since the probes read
  // it from several tasks without a lock.
  std::vector<std::pair<std::string, rl::Found>> cams;
  rl::Camera setUp;
  // When set, run and runUDP both fail with it, but only after noting the call, so a test can
  // still see that a set-up was tried.
  std::optional<platform::Error> runErr;
  std::vector<std::string> ran;  // the addresses run set up
  std::vector<ReolinkAccount> saved;
  std::optional<rl::Found> battery;  // what findUDP finds; none: nothing
  std::vector<std::string> ranUDP;   // "address uid password"
  ReolinkAccount before;             // what kept gives
  // Held by run while it adds to ran. The other recorders, saved and ranUDP, are written without
  // it.
  std::mutex mu;

  // Each closure holds this fakeHome by pointer, so the fakeHome must outlive the flow and stay
  // where it is. count, bluetooth, arm, mail and clock stay empty; a test that needs a sender or a
  // clock sets it on the returned flow.
  reolinkFlow Flow() {
    reolinkFlow f;
    f.look = [this](const Context&) -> platform::Result<std::vector<IP>> {
      std::vector<IP> out;
      for (const auto& [a, _] : cams) out.push_back(addrOf(a.c_str()));
      return out;
    };
    f.probe = [this](const Context&, const IP& a, std::string_view pw) -> platform::Result<rl::Found> {
      // Runs on the probe tasks. It ties every searching test to the password that cardForm posts;
      // another password in the form would fail here rather than at the test's own checks.
      EXPECT_EQ(pw, "camera-pw1");
      for (const auto& [addr, fd] : cams) {
        if (addr == a.String()) {
          // The model "(fails)" is a marker: the address still shows up in look, but its probe
          // ends in the same refusal as an address that isn't listed.
          if (fd.Model == "(fails)") break;
          rl::Found got = fd;
          got.Addr = a;
          return got;
        }
      }
      return platform::Fail("connect: connection refused");
    };
    f.run = [this](const Context&, const IP& a, std::string_view pw, std::string_view ssid,
                   std::string_view wifi) -> platform::Result<rl::Camera> {
      EXPECT_EQ(pw, "camera-pw1");
      EXPECT_EQ(ssid, "Home");
      EXPECT_EQ(wifi, "wifi-pass");
      std::lock_guard lk(mu);
      ran.push_back(a.String());
      if (runErr) return platform::Fail(*runErr);
      rl::Camera c = setUp;
      // The camera reports the address it was set up at, so the saved address can be checked
      // without putting one in setUp.
      c.Addr = a;
      return c;
    };
    f.findUDP = [this](const Context&, std::string_view uid, std::string_view pw) -> platform::Result<rl::Found> {
      EXPECT_EQ(uid, "95270000ABCD1234");
      EXPECT_EQ(pw, "camera-pw1");
      if (!battery) return platform::Fail("reolink: no camera with that UID answered");
      return *battery;
    };
    f.runUDP = [this](const Context&, const IP& a, std::string_view uid,
                      std::string_view pw) -> platform::Result<rl::Camera> {
      ranUDP.push_back(a.String() + " " + std::string(uid) + " " + std::string(pw));
      if (runErr) return platform::Fail(*runErr);
      // Unlike run, this hands back setUp without filling in an address. The address that ends up
      // in the saved entry on this road therefore comes from the search.
      return setUp;
    };
    f.save = [this](const ReolinkAccount& r) -> platform::Result<void> {
      saved.push_back(r);
      return {};
    };
    // Gives the same record whatever entry is asked about; the matching of cameras is not tested
    // here.
    f.kept = [this](const ReolinkAccount&) { return before; };
    return f;
  }
};

// Each value is appended to its key's list, so naming a key twice posts two values for it, as a
// form with several ticked boxes does.
ui::FormValues posted(std::initializer_list<std::pair<const char*, const char*>> kv) {
  ui::FormValues v;
  for (const auto& [k, val] : kv) v[k].push_back(val);
  return v;
}

// The defaults take the cable road, as the UID is empty. The Wi-Fi name, Wi-Fi password and camera
// password are the ones the fakes insist on, so a form with another ssid can go through the code
// step but not through run.
ui::FormValues cardForm(const char* uid = "", const char* ssid = "Home", const char* name = "Porch") {
  return posted({{"name", name}, {"ssid", ssid}, {"password", "wifi-pass"}, {"uid", uid}, {"camera", "camera-pw1"}});
}

std::vector<std::string> optionValues(const ui::AddField& f) {
  std::vector<std::string> out;
  for (const auto& o : f.Options) out.push_back(o.Value);
  return out;
}

TEST(ReolinkFlowStart, FormChecks) {
  struct Case {
    const char* name;
    const char* ssid;
    const char* uid;
    const char* camera;
    // A std::string, unlike its neighbours, because two of the titles are put together at run time
    // from n64 and n65.
    std::string title;
    const char* err;  // empty: passes
    const char* uidKept;
  };
  // The two sides of the name's limit. The passing case wraps the 64 characters in spaces, 67 in
  // all, so it passes only if the name is trimmed before it is measured.
  const std::string n64(64, 'n'), n65(65, 'n');
  const std::string badUID =
      "That doesn't look like the camera's UID: it's about 16 letters and digits, printed on the camera, usually "
      "under its QR code.";
  // The lengths sit on both sides of each limit: 7 and 32 are refused for the password, 8 and 31
  // pass. The password with a space has 9 characters and the UID with a dash 13, both within the
  // limits, so the character itself is what gets refused. The grouped UID shows the whole
  // clean-up: " uid: 9527 0000\tabcd 1234 " loses its prefix and all its white space and is
  // upper-cased to 95270000ABCD1234.
  const Case cases[] = {
      {"no Wi-Fi name", "", "", "camera-pw1", "", "enter your Wi-Fi's name", ""},
      {"password 7", "Home", "", "abcdefg", "", "the camera's password needs 8 to 31 letters, numbers or symbols", ""},
      {"password 32", "Home", "", "abcdefghijabcdefghijabcdefghijab", "",
       "the camera's password needs 8 to 31 letters, numbers or symbols", ""},
      {"password 8", "Home", "", "abcdefgh", "", "", ""},
      {"password 31", "Home", "", "abcdefghijabcdefghijabcdefghija", "", "", ""},
      {"password with a space", "Home", "", "abcd efgh", "",
       "the camera's password can only have plain letters, numbers and symbols, no spaces", ""},
      {"password with an accent", "Home", "", "abcdéfgh", "",
       "the camera's password can only have plain letters, numbers and symbols, no spaces", ""},
      {"UID in lower case with prefix and groups", "Home", " uid: 9527 0000\tabcd 1234 ", "camera-pw1", "", "",
       "95270000ABCD1234"},
      {"UID: alone is the cable road", "Home", "UID:", "camera-pw1", "", "", ""},
      {"only spaces is the cable road", "Home", "   ", "camera-pw1", "", "", ""},
      {"UID of 7", "Home", "ABCDEFG", "camera-pw1", "", badUID.c_str(), ""},
      {"UID of 8", "Home", "ABCDEFGH", "camera-pw1", "", "", "ABCDEFGH"},
      {"UID of 33", "Home", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABC", "camera-pw1", "", badUID.c_str(), ""},
      {"UID with a dash", "Home", "9527-0000ABCD", "camera-pw1", "", badUID.c_str(), ""},
      {"name of 64", "Home", "", "camera-pw1", "  " + n64 + " ", "", ""},
      {"name of 65", "Home", "", "camera-pw1", n65, "choose a shorter name", ""},
  };
  fakeHome net;
  const reolinkFlow f = net.Flow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map for each case, so that nothing kept by an earlier one can make a later check pass.
    FlowKept kept;
    auto r = f.submit(flowCtx, 0,
                      posted({{"name", c.title.c_str()}, {"ssid", c.ssid}, {"password", "wifi-pass"}, {"uid", c.uid},
                            {"camera", c.camera}}),
                      kept);
    // Looks at the first character: an empty string means the form must pass. err is never null in
    // this table.
    if (*c.err) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(kept["stage"], "find");
    // Reading with [] gives "" for a key that isn't there, so for the cable road this accepts both
    // a missing and an empty "uid".
    EXPECT_EQ(kept["uid"], c.uidKept);
    EXPECT_EQ(kept["name"], platform::TrimSpace(c.title));
    // The camera's password is kept exactly as typed, while the name above is trimmed.
    EXPECT_EQ(kept["camera"], c.camera);
    EXPECT_EQ(kept["ssid"], "Home");
    EXPECT_EQ(kept["wifi"], "wifi-pass");
  }
}

// What the code step offers depends on three things: whether a UID was typed, whether the Wi-Fi
// name fits in a code, and whether there is a Bluetooth sender. The blocks share one flow and the
// sender is put in last, because the earlier blocks count on there being none.
TEST(ReolinkFlowStart, CodeStepByRoad) {
  fakeHome net;
  reolinkFlow f = net.Flow();
  {
    SCOPED_TRACE("cable road with a code");
    FlowKept kept;
    auto r = f.submit(flowCtx, 0, cardForm(), kept);
    ASSERT_TRUE(r) << r.error().Text();
    // Name and password stand between the tags as they are, with no escaping, which is why a name
    // with & in it gets no code at all in the blocks below.
    EXPECT_EQ(r->QR, "<QR><S>Home</S><P>wifi-pass</P></QR>");
    EXPECT_EQ(kept["qr"], "yes");
    ASSERT_EQ(r->Fields->size(), 1u);
    const ui::AddField& ready = (*r->Fields)[0];
    EXPECT_EQ(ready.Name, "ready");
    EXPECT_EQ(ready.Type, "select");
    EXPECT_EQ(ready.Value, "yes");
    // "digits" is offered because a code was shown that the camera may fail to read; the next
    // block has no code and leaves it out.
    EXPECT_EQ(optionValues(ready), (std::vector<std::string>{"yes", "digits"}));
    EXPECT_EQ(ready.Options[1].Label, "No, it won't read the code");
    EXPECT_TRUE(r->Prompt.starts_with("Now connect the camera to your home network.")) << r->Prompt;
    EXPECT_NE(r->Prompt.find("hold this one in front of its lens until"), std::string::npos);
  }
  {
    SCOPED_TRACE("cable road, Wi-Fi name with & takes no code");
    FlowKept kept{{"qr", "yes"}};  // left from an earlier start
    auto r = f.submit(flowCtx, 0, cardForm("", "Tom & Jerry"), kept);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->QR, "");
    // Uses count rather than [], which would add an empty "qr" to the map that the next submission
    // gets.
    EXPECT_EQ(kept.count("qr"), 0u);
    EXPECT_EQ(optionValues((*r->Fields)[0]), (std::vector<std::string>{"yes"}));
    EXPECT_NE(r->Prompt.find("A camera with no socket can't read this Wi-Fi name or password from a code"),
              std::string::npos);
    // "digits" was not among the options here, so posting it by hand must be refused like any
    // unknown answer instead of leading to a question about a code that was never shown.
    auto d = f.submit(flowCtx, 1, posted({{"ready", "digits"}}), kept);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Text(), "Plug the camera in or show it the code, then choose Yes.");
  }
  {
    SCOPED_TRACE("UID road, Wi-Fi name with & and no Bluetooth");
    FlowKept kept;
    // With a UID, no usable code and no sender there is no way left to get the Wi-Fi to the
    // camera, so the start itself refuses. The cable road accepts the same name, as the cable can
    // do the job.
    auto r = f.submit(flowCtx, 0, cardForm("95270000ABCD1234", "Tom & Jerry"), kept);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "a Reolink camera can't read a Wi-Fi name or password with < > or & in it from a code. A battery "
              "camera only gets the Wi-Fi from a code");
  }
  {
    SCOPED_TRACE("UID road with a code");
    FlowKept kept;
    auto r = f.submit(flowCtx, 0, cardForm("95270000ABCD1234"), kept);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->Prompt.starts_with("Switch the camera on. When it asks to scan a code")) << r->Prompt;
    EXPECT_NE(r->QR, "");
    // The "bt" answer counts only when a sender is set. Without one it gets the same sentence as
    // an unknown answer.
    auto bt = f.submit(flowCtx, 1, posted({{"ready", "bt"}}), kept);
    ASSERT_FALSE(bt);
    EXPECT_EQ(bt.error().Text(), "Plug the camera in or show it the code, then choose Yes.");
  }
  {
    SCOPED_TRACE("UID road, Wi-Fi name with & and a Bluetooth sender");
    // The same start that was refused without a sender now passes. The sender is not called in
    // this block, which stops after step 0; its presence alone changes the options.
    f.bluetooth = [](const Context&, std::string_view, const rl::BLEWiFi&) -> platform::Result<void> { return {}; };
    FlowKept kept;
    auto r = f.submit(flowCtx, 0, cardForm("95270000ABCD1234", "Tom & Jerry"), kept);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->QR, "");
    EXPECT_TRUE(r->Prompt.starts_with("Switch the camera on and wait until it says it's ready to be set up."));
    const ui::AddField& ready = (*r->Fields)[0];
    // No "digits", because no code was shown, and "bt" as the second choice now that there is a
    // sender.
    EXPECT_EQ(optionValues(ready), (std::vector<std::string>{"yes", "bt"}));
    EXPECT_TRUE(ready.Help.starts_with("Some cameras, such as the Altas"));
  }
}

TEST(ReolinkFlowDigits, NewCodeOrRefusal) {
  fakeHome net;
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  ASSERT_TRUE(f.submit(flowCtx, 0, cardForm(), kept));
  auto q = f.submit(flowCtx, 1, posted({{"ready", "digits"}}), kept);
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(kept["stage"], "digits");
  ASSERT_EQ(q->Fields->size(), 1u);
  EXPECT_EQ((*q->Fields)[0].Name, "last4");
  EXPECT_EQ((*q->Fields)[0].Type, "code");

  struct Case {
    const char* name;
    const char* typed;
    const char* err;
  };
  // "12a4" has the right length and fails on the letter, "123" fails on the length, and a blank
  // answer gets a shorter sentence of its own.
  const Case bad[] = {
      {"a letter among them", "12a4", "Type just the 4 digits printed by themselves under the square code on the camera."},
      {"three digits", "123", "Type just the 4 digits printed by themselves under the square code on the camera."},
      {"blank", "  ", "Type the 4 digits printed by themselves under the square code on the camera."},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    auto r = f.submit(flowCtx, 2, posted({{"last4", c.typed}}), kept);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
    // A refusal leaves the stage alone, so the user can type again and the same step number still
    // means the digits question.
    EXPECT_EQ(kept["stage"], "digits");
  }
  // The answer is trimmed and then treated as text, not as a number: the leading zero of 0427 has
  // to reach the code's C tag.
  auto r = f.submit(flowCtx, 2, posted({{"last4", " 0427 "}}), kept);
  ASSERT_TRUE(r) << r.error().Text();
  // Back to the stage that the first code led to, so the next "yes" starts the search just as it
  // would have without the digits.
  EXPECT_EQ(kept["stage"], "find");
  EXPECT_EQ(r->QR, "<QR><S>Home</S><P>wifi-pass</P><C>0427</C></QR>");
  EXPECT_TRUE(r->Prompt.starts_with("Here's a new code with the camera's 4 digits. Now connect the camera"));
}

TEST(ReolinkFlowFind, ReadyAnswers) {
  fakeHome net;
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  ASSERT_TRUE(f.submit(flowCtx, 0, cardForm(), kept));
  // "Yes" is refused along with the empty and the unknown answer: the match is on the option's
  // exact value "yes", not on its label or its case.
  for (const char* answer : {"", "no", "Yes"}) {
    SCOPED_TRACE(answer);
    auto r = f.submit(flowCtx, 1, posted({{"ready", answer}}), kept);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Plug the camera in or show it the code, then choose Yes.");
  }
  // The kept stage decides, not the step number. A stage the flow doesn't know can't be continued,
  // so it asks for a new start.
  FlowKept lost{{"stage", "later"}};
  auto r = f.submit(flowCtx, 1, posted({}), lost);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "please start camera setup again");
}

// Runs the card's posted and answers "yes" to the code step.
platform::Result<ui::Result> searchedFor(const reolinkFlow& f, FlowKept& kept, const char* uid = "") {
  // Step 0 writes the kept values anew, so calling this twice with one map acts as a restart. A
  // refused form is returned at once, without searching.
  auto r = f.submit(flowCtx, 0, cardForm(uid), kept);
  if (!r) return r;
  return f.submit(flowCtx, 1, posted({{"ready", "yes"}}), kept);
}

TEST(ReolinkFlowSearch, OneNewCameraIsSetUpAtOnce) {
  fakeHome net;
  // One camera with a password, one whose probe fails and one new one. Only the last can be set
  // up, so the flow goes ahead without asking which is meant.
  net.cams = {{"192.168.1.20", foundAs(rl::State::kHasPassword)},
              {"192.168.1.21", foundAs(rl::State::kNoPassword, "(fails)")},
              {"192.168.1.30", foundAs(rl::State::kNoPassword, "RLC-510WA", "")}};
  net.setUp.Model = "RLC-510WA";
  net.setUp.Serial = "";
  net.setUp.HasWiFi = false;
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  auto r = searchedFor(f, kept);
  // Neither the camera nor the search said a serial.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "The camera didn't say its serial number, so the helper can't keep it apart from others. Press Continue "
            "to try again.");
  // The set-up had already run when the missing serial came to light. What the missing serial
  // stops is the save.
  EXPECT_EQ(net.ran, (std::vector<std::string>{"192.168.1.30"}));
  EXPECT_TRUE(net.saved.empty());

  // Changes the third camera in place; the flow's look and probe read cams through the fake, so
  // the next search sees the serial without a new flow.
  net.cams[2].second.Serial = "S0042";  // the search learns it
  net.ran.clear();
  r = searchedFor(f, kept);
  ASSERT_TRUE(r) << r.error().Text();
  // No further fields means that the flow has ended and asks nothing more.
  EXPECT_FALSE(r->Fields);
  ASSERT_EQ(net.saved.size(), 1u);
  const ReolinkAccount& e = net.saved[0];
  EXPECT_EQ(e.UID, "");
  EXPECT_EQ(e.Serial, "S0042");
  EXPECT_EQ(e.Address, "192.168.1.30");
  EXPECT_EQ(e.Name, "Porch");
  EXPECT_EQ(e.Model, "RLC-510WA");
  EXPECT_EQ(e.Password, "camera-pw1");
  EXPECT_EQ(r->Found,
            (std::vector<std::string>{"Porch: password set, on its cable: this model has no Wi-Fi, so leave the cable in."}));
  // The search keeps the serial of what it found under "sn:" and the address, so it is still at
  // hand when the camera itself gives none.
  EXPECT_EQ(kept["sn:192.168.1.30"], "S0042");
}

// The three endings in which the camera is saved straight after set-up. WiFiSet is left at its
// default here; the test of the unplugged camera sets it, and the flow then asks one more question
// before saving.
TEST(ReolinkFlowSearch, OutcomeOfACabledSetUp) {
  struct Case {
    bool hasWiFi, onWiFi;
    const char* where;
  };
  const Case cases[] = {
      {true, true, "password set and on your Wi-Fi"},
      {true, false, "password set, on its cable; it didn't get your Wi-Fi"},
      {false, false, "password set, on its cable: this model has no Wi-Fi, so leave the cable in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    fakeHome net;
    net.cams = {{"192.168.1.30", foundAs(rl::State::kNoPassword, "")}};
    net.setUp.HasWiFi = c.hasWiFi;
    net.setUp.OnWiFi = c.onWiFi;
    net.setUp.Serial = "S-9";  // what the camera says wins over the search
    const reolinkFlow f = net.Flow();
    FlowKept kept;
    // Posts the two steps itself because searchedFor always sends the name "Porch", and this test
    // needs an empty one.
    auto r = f.submit(flowCtx, 0, cardForm("", "Home", ""), kept);
    ASSERT_TRUE(r);
    r = f.submit(flowCtx, 1, posted({{"ready", "yes"}}), kept);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(net.saved.size(), 1u);
    // No name typed and no model: "Reolink".
    EXPECT_EQ(net.saved[0].Name, "Reolink");
    EXPECT_EQ(net.saved[0].Serial, "S-9");
    EXPECT_EQ(r->Found, (std::vector<std::string>{std::string("Reolink: ") + c.where + "."}));
  }
}

TEST(ReolinkFlowSearch, NothingToSetUp) {
  // The refusal is put together from these parts in a fixed order: none first, then taken if a
  // camera was found that can't be set up, then battery.
  const std::string none =
      "The helper didn't find a new Reolink camera on your network yet. A camera can take a minute or two to start: "
      "press Continue to look again.";
  const std::string battery =
      " For a battery camera, or one with no network socket, start again and type the camera's UID: it's printed "
      "on the camera, usually under its QR code.";
  const std::string taken =
      " It found a Reolink camera that already has a password; only a new camera, or one reset with its reset "
      "button, can be set up here.";
  fakeHome net;
  net.cams = {{"192.168.1.20", foundAs(rl::State::kNoPassword, "(fails)")}};
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  auto r = searchedFor(f, kept);
  ASSERT_FALSE(r);
  // A failing probe is not an error of the step. The address just doesn't count as a camera, so
  // the text is the same as for an empty network.
  EXPECT_EQ(r.error().Text(), none + battery);
  net.cams.push_back({"192.168.1.22", foundAs(rl::State::kAccountOnly)});
  r = f.submit(flowCtx, 1, posted({{"ready", "yes"}}), kept);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), none + taken + battery);
  // The stage hasn't moved, so pressing Continue repeats the search, as the sentence promises.
  EXPECT_EQ(kept["stage"], "find");

  // The copy's other closures still point at the same net; only look is replaced.
  reolinkFlow broken = f;
  broken.look = [](const Context&) -> platform::Result<std::vector<IP>> {
    return platform::Fail("the helper isn't on a home network it can look round");
  };
  r = broken.submit(flowCtx, 1, posted({{"ready", "yes"}}), kept);
  ASSERT_FALSE(r);
  // An error of look itself comes through unchanged, without the words about pressing Continue.
  EXPECT_EQ(r.error().Text(), "the helper isn't on a home network it can look round");
}

TEST(ReolinkFlowSearch, ChoiceOfCameras) {
  fakeHome net;
  net.cams = {{"192.168.1.20", foundAs(rl::State::kNoPassword, "", "ABC")},
              {"192.168.1.9", foundAs(rl::State::kHasPassword)},
              {"192.168.1.31", foundAs(rl::State::kNoPassword, "E1 Zoom", "00000000001234")}};
  net.setUp.OnWiFi = true;
  net.setUp.HasWiFi = true;
  net.setUp.Model = "RLC-510WA";
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  auto r = searchedFor(f, kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(net.ran.empty());
  EXPECT_EQ(kept["stage"], "choose");
  EXPECT_EQ(kept["found"], "192.168.1.20 192.168.1.31");
  EXPECT_EQ(r->Prompt,
            "The helper found more than one new Reolink camera. Which one are you setting up? The serial number is "
            "on its label.");
  ASSERT_EQ(r->Fields->size(), 1u);
  const ui::AddField& cam = (*r->Fields)[0];
  EXPECT_EQ(cam.Name, "cam");
  EXPECT_EQ(cam.Label, "Camera");
  EXPECT_EQ(cam.Type, "select");
  EXPECT_EQ(cam.Value, "192.168.1.20");
  ASSERT_EQ(cam.Options.size(), 2u);
  // The fake gives this one no model and the serial "ABC". With no model the label says "camera",
  // and a serial of three characters is left out; the other's 00000000001234 is cut to its last
  // four, 1234.
  EXPECT_EQ(cam.Options[0].Label, "Reolink camera");
  EXPECT_EQ(cam.Options[1].Label, "Reolink E1 Zoom, serial number ending 1234");

  for (const char* bad : {"192.168.1.9", "192.168.1.3", "camera", ""}) {
    SCOPED_TRACE(bad);
    auto c = f.submit(flowCtx, 2, posted({{"cam", bad}}), kept);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "choose one of the cameras");
  }
  EXPECT_TRUE(net.ran.empty());
  auto c = f.submit(flowCtx, 2, posted({{"cam", "192.168.1.20"}}), kept);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(net.ran, (std::vector<std::string>{"192.168.1.20"}));
  ASSERT_EQ(net.saved.size(), 1u);
  // The camera said no serial; the search's is kept.
  EXPECT_EQ(net.saved[0].Serial, "ABC");
  // The model goes the other way round from the serial: the search had none, and the set-up's
  // answer fills it in.
  EXPECT_EQ(net.saved[0].Model, "RLC-510WA");
}

TEST(ReolinkFlowSearch, OneCameraSetUpBeforeIsAsked) {
  fakeHome net;
  // The typed password already works on this camera. Even as the sole find it is not set up
  // unasked, in contrast to a single camera with no password; it is offered as a choice of one.
  net.cams = {{"192.168.1.20", foundAs(rl::State::kPasswordWorked, "RLC-810A", "S0042")}};
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  auto r = searchedFor(f, kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(net.ran.empty());
  EXPECT_EQ(r->Prompt,
            "Which camera are you setting up? The serial number is on its label. A camera set up here before has the "
            "same password, so the helper can't tell it apart from a new one on its own.");
  EXPECT_EQ((*r->Fields)[0].Options[0].Label, "Reolink RLC-810A, serial number ending 0042, set up here before");
}

TEST(ReolinkFlowSearch, RunFailureIsWrapped) {
  // A sentinel is compared by identity, so the Is check below passes only if the wrapping keeps
  // the cause, whatever the text has become.
  const platform::Error refused = platform::Error::Sentinel("reolink: the camera refused the password");
  fakeHome net;
  net.cams = {{"192.168.1.30", foundAs(rl::State::kNoPassword)}};
  net.runErr = refused;
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  auto r = searchedFor(f, kept);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "reolink: the camera refused the password. Press Continue to try again");
  EXPECT_TRUE(platform::Is(r.error(), refused));
  EXPECT_TRUE(net.saved.empty());
}

TEST(ReolinkFlowSearch, EachProbeHasItsOwnLimit) {
  // Declared before the flow that points to it, and moved only by the test, so the eight seconds
  // cost no real time.
  platform::testing::FakeClock clock;
  fakeHome net;
  net.cams = {{"192.168.1.20", foundAs(rl::State::kNoPassword)}, {"192.168.1.21", foundAs(rl::State::kNoPassword)}};
  net.setUp.Serial = "S1";
  reolinkFlow f = net.Flow();
  f.clock = &clock;
  // Copied out before f.probe is replaced; the new probe hands the other addresses on to it.
  auto answer = f.probe;
  // The first address never answers by itself: only its limit ends it.
  f.probe = [answer](const Context& ctx, const IP& a, std::string_view pw) -> platform::Result<rl::Found> {
    if (a.String() == "192.168.1.20") {
      // Blocks until the context ends. From then on Err holds a reason, so dereferencing it on the
      // next line is valid.
      ctx.Wait();
      return platform::Fail(*ctx.Err());
    }
    return answer(ctx, a, pw);
  };
  FlowKept kept;
  ASSERT_TRUE(f.submit(flowCtx, 0, cardForm(), kept));
  // The result needs some value until the task writes the real one. The test reads it only after
  // step.Wait(), so the two never touch it at the same moment.
  platform::Result<ui::Result> r = platform::Fail("not run");
  // Atomic because the test reads it while the search may still be running in its own task.
  std::atomic<bool> done{false};
  {
    platform::TaskGroup step;
    (void)step.Go("search", [&] {
      r = f.submit(flowCtx, 1, posted({{"ready", "yes"}}), kept);
      done = true;
    });
    // Both probes arm their limits; the answering one stops its own.
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(std::chrono::seconds(7));
    // After 7 s the step is still waiting for the silent address, although the other answered at
    // once: a search waits for all its probes. The further second reaches the limit of 8 s and
    // ends it.
    EXPECT_FALSE(done.load());
    clock.Advance(std::chrono::seconds(1));
    step.Wait();
  }
  ASSERT_TRUE(r) << r.error().Text();
  // The address that ran out of time is dropped like any failed probe, which leaves one new
  // camera, and that one is set up without a question.
  EXPECT_EQ(net.ran, (std::vector<std::string>{"192.168.1.21"}));
}

TEST(ReolinkFlowWiFi, UnpluggedCameraIsFoundOnItsWiFi) {
  fakeHome net;
  net.cams = {{"192.168.1.30", foundAs(rl::State::kNoPassword, "RLC-510WA", "S0042")}};
  net.setUp.HasWiFi = true;
  // The camera took the Wi-Fi settings, but OnWiFi isn't set, so the flow can't yet tell whether
  // it joined. It asks for the cable to be pulled and looks for the camera again.
  net.setUp.WiFiSet = true;
  net.setUp.Model = "RLC-510WA";
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  auto r = searchedFor(f, kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(net.saved.empty());
  EXPECT_EQ(kept["stage"], "wifi");
  // The cable's address is kept so that the next search can pass over it, and the serial so that
  // it can recognise the same camera at a new address.
  EXPECT_EQ(kept["cable"], "192.168.1.30");
  EXPECT_EQ(kept["serial"], "S0042");
  ASSERT_EQ(r->Fields->size(), 1u);
  const ui::AddField& out = (*r->Fields)[0];
  EXPECT_EQ(out.Name, "unplugged");
  EXPECT_EQ(out.Type, "checks");
  EXPECT_EQ(optionValues(out), (std::vector<std::string>{"yes"}));
  EXPECT_EQ(out.Options[0].Label, "I unplugged the network cable");

  // An unticked box sends nothing in a form, hence the empty post.
  auto u = f.submit(flowCtx, 2, posted({}), kept);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Text(), "unplug the camera's network cable and tick the box first");

  // Still at its cable address, another camera of this password, a new one:
  // none is the camera on its Wi-Fi.
  net.cams = {{"192.168.1.30", foundAs(rl::State::kPasswordWorked, "RLC-510WA", "S0042")},
              {"192.168.1.40", foundAs(rl::State::kPasswordWorked, "RLC-510WA", "S0099")},
              {"192.168.1.41", foundAs(rl::State::kNoPassword, "RLC-510WA", "S0042")}};
  u = f.submit(flowCtx, 2, posted({{"unplugged", "yes"}}), kept);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Text(),
            "The helper can't see the camera on your Wi-Fi yet. Give it another minute and press Continue. If it "
            "still isn't there, the Wi-Fi name or password may be wrong: plug the cable back in and start again with "
            "the same camera password.");

  // New address, right serial and the password working: all three hold. The three wrong entries
  // stay in the list, so the flow has to pick this one out from among them.
  net.cams.push_back({"192.168.1.45", foundAs(rl::State::kPasswordWorked, "", "S0042")});
  u = f.submit(flowCtx, 2, posted({{"unplugged", "yes"}}), kept);
  ASSERT_TRUE(u) << u.error().Text();
  ASSERT_EQ(net.saved.size(), 1u);
  EXPECT_EQ(net.saved[0].Address, "192.168.1.45");
  EXPECT_EQ(net.saved[0].Serial, "S0042");
  EXPECT_EQ(net.saved[0].Model, "RLC-510WA");  // the search said none
  EXPECT_EQ(u->Found, (std::vector<std::string>{"Porch: password set and on your Wi-Fi."}));
}

TEST(ReolinkFlowUID, BatteryCamera) {
  const std::string notFound =
      "The helper can't find a camera with that UID on your network yet. Check the UID, wait until the camera says "
      "it connected, then press Continue. If the camera has gone to sleep, press its button or walk in front of it "
      "to wake it. If it never said it connected, start again and check the Wi-Fi name and password.";
  fakeHome net;
  const reolinkFlow f = net.Flow();
  FlowKept kept;
  // Typed in lower case; the fake's findUDP insists on the upper-case form, so the cleaned UID is
  // what the search must use.
  auto r = searchedFor(f, kept, "95270000abcd1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), notFound);

  struct Case {
    rl::State st;
    const char* err;
  };
  // Both cameras are found but can't be taken over, and each state has a sentence of its own. The
  // check of ranUDP after the loop shows that neither got as far as the set-up.
  const Case refused[] = {
      {rl::State::kHasPassword,
       "The helper found the camera, but it already has another password. Only a new camera, or one reset with its "
       "reset button, can be set up here."},
      {rl::State::kAccountOnly,
       "The helper found the camera, but it only signs in through a Reolink account, so the helper can't set it up."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.err);
    net.battery = foundAs(c.st);
    r = f.submit(flowCtx, 1, posted({{"ready", "yes"}}), kept);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
  }
  EXPECT_TRUE(net.ranUDP.empty());

  net.battery = foundAs(rl::State::kNoPassword, "Argus 3 Pro", "");
  net.battery->Addr = addrOf("192.168.1.77");
  net.setUp.Serial = "B0007";  // the set-up's serial over the search's none; no model: the search's
  // Stands for an entry saved earlier for this camera. Its hook and mail keys must be carried into
  // the new entry, since a new record would otherwise replace them with nothing.
  net.before.Hook = "hook-key";
  net.before.Mail = "cam-0011223344556677";
  r = f.submit(flowCtx, 1, posted({{"ready", "yes"}}), kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(net.ranUDP, (std::vector<std::string>{"192.168.1.77 95270000ABCD1234 camera-pw1"}));
  // Allows for more than one save and looks at the first entry.
  ASSERT_GE(net.saved.size(), 1u);
  const ReolinkAccount& e = net.saved[0];
  EXPECT_EQ(e.UID, "95270000ABCD1234");
  EXPECT_EQ(e.Model, "Argus 3 Pro");
  EXPECT_EQ(e.Serial, "B0007");
  EXPECT_EQ(e.Address, "192.168.1.77");
  EXPECT_EQ(e.Name, "Porch");
  EXPECT_EQ(e.Password, "camera-pw1");
  // Set up again: it keeps its webhook key and mailbox.
  EXPECT_EQ(e.Hook, "hook-key");
  EXPECT_EQ(e.Mail, "cam-0011223344556677");
  EXPECT_EQ(r->Found, (std::vector<std::string>{"Porch: password set and on your Wi-Fi."}));
}

TEST(ReolinkFlowUID, SearchLimitEndsWithTheSearch) {
  platform::testing::FakeClock clock;
  fakeHome net;
  net.battery = foundAs(rl::State::kNoPassword);
  net.battery->Addr = addrOf("192.168.1.77");
  reolinkFlow f = net.Flow();
  f.clock = &clock;
  std::optional<platform::Error> seen;
  f.runUDP = [&](const Context& ctx, const IP&, std::string_view, std::string_view) -> platform::Result<rl::Camera> {
    // One second past the search's limit of 20 s. If the set-up ran on the search's context, Err
    // would be set here; the set-up must have a context that the search's limit doesn't reach.
    clock.Advance(std::chrono::seconds(21));
    if (auto e = ctx.Err()) seen = *e;
    return rl::Camera{};
  };
  FlowKept kept;
  auto r = searchedFor(f, kept, "95270000ABCD1234");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(seen) << seen->Text();

  // The search itself is cut short after 20 s.
  f.findUDP = [&](const Context& ctx, std::string_view, std::string_view) -> platform::Result<rl::Found> {
    clock.Advance(std::chrono::seconds(20));
    if (auto e = ctx.Err()) return platform::Fail(*e);
    return net.battery.value();
  };
  r = f.submit(flowCtx, 1, posted({{"ready", "yes"}}), kept);
  ASSERT_FALSE(r);
  // The user gets the ordinary sentence for a camera that wasn't found; the deadline error doesn't
  // show through.
  EXPECT_TRUE(r.error().Text().starts_with("The helper can't find a camera with that UID")) << r.error().Text();
}

TEST(ReolinkFlowBluetooth, SendAndItsSentences) {
  struct Case {
    const char* name;
    std::optional<platform::Error> err;
    std::string want;  // the error, or the start of the prompt
  };
  const platform::Error other = platform::Error::Sentinel("bluez: the adapter went away");
  // An empty err means that the sender succeeded. ErrBLESilent is an error of the sender but not
  // of the step: the Wi-Fi was handed over, so the flow goes on, with a more careful prompt.
  const Case cases[] = {
      {"sent", std::nullopt, "The camera has your Wi-Fi. Wait until it says it connected, up to a minute, then press "
                             "Continue: the helper looks for it by its UID."},
      {"silent", rl::ErrBLESilent,
       "The camera took your Wi-Fi over Bluetooth but didn't answer, which it does when it joins straight away. Wait a "
       "minute, then press Continue: the helper looks for it by its UID. If it can't find it, the Wi-Fi name or "
       "password may be wrong."},
      {"no Bluetooth", ErrNoBluetooth,
       "This computer has no Bluetooth the helper can use, so it can't send the Wi-Fi that way."},
      {"switched off", ErrBluetoothOff, "Bluetooth is switched off on this computer. Switch it on and press Continue again."},
      {"no camera", rl::ErrNoBLECamera,
       "The helper can't hear the camera over Bluetooth. Switch it on and wait until it says it's ready to be set up, or "
       "hold its reset button until it speaks. Keep it within a few metres of this computer, close the Reolink app on "
       "any phone nearby, and press Continue again."},
      {"couldn't join", rl::WiFiError{.Code = 3, .Result = 1}.AsError(),
       "The camera got the Wi-Fi over Bluetooth but couldn't join it. Check the Wi-Fi name and password, and that the "
       "camera is close enough to your router, then start again."},
      {"too long", platform::ErrDeadlineExceeded,
       "That took too long. Keep the camera close to this computer and press Continue again."},
      {"anything else", other,
       "Sending the Wi-Fi over Bluetooth didn't work (bluez: the adapter went away). Press Continue to try again."},
  };
  // Set before the loop because the country is read from the environment when the Wi-Fi is sent. "
  // gb " has to arrive as "GB", trimmed and in upper case.
  setenv("BRIVANTA_COUNTRY", " gb ", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeHome net;
    reolinkFlow f = net.Flow();
    rl::BLEWiFi given;
    std::string to;
    f.bluetooth = [&](const Context&, std::string_view uid, const rl::BLEWiFi& w) -> platform::Result<void> {
      given = w;
      to = uid;
      if (c.err) return platform::Fail(*c.err);
      return {};
    };
    FlowKept kept;
    ASSERT_TRUE(f.submit(flowCtx, 0, cardForm("95270000ABCD1234"), kept));
    auto r = f.submit(flowCtx, 1, posted({{"ready", "bt"}}), kept);
    EXPECT_EQ(to, "95270000ABCD1234");
    EXPECT_EQ(given.SSID, "Home");
    EXPECT_EQ(given.Password, "wifi-pass");
    EXPECT_EQ(given.Country, "GB");
    EXPECT_EQ(given.ReplyWait, std::chrono::seconds(30));
    // The same after success and after failure. On failure the user can send again or choose
    // "yes"; on success the next "yes" starts the search by UID.
    EXPECT_EQ(kept["stage"], "find");
    if (!c.err || platform::Is(*c.err, rl::ErrBLESilent)) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->Prompt, c.want);
      // The start did show a code on this road. Once the Wi-Fi has gone over Bluetooth the code is
      // no longer shown, and "yes" is the only answer left.
      EXPECT_EQ(r->QR, "");
      const ui::AddField& ready = (*r->Fields)[0];
      EXPECT_EQ(optionValues(ready), (std::vector<std::string>{"yes"}));
      EXPECT_EQ(ready.Help, "");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // The step swaps the text for a sentence the user can act on but keeps the cause underneath. A
    // WiFiError carries values instead of being one fixed error, so it is found by its type.
    EXPECT_TRUE(platform::Is(r.error(), *c.err) || platform::As<rl::WiFiError>(r.error()));
  }
  // The environment belongs to the whole process, so the variable must not be left for the tests
  // that follow.
  unsetenv("BRIVANTA_COUNTRY");
}

TEST(ReolinkFlowBluetooth, WiFiTheCameraCantTake) {
  fakeHome net;
  reolinkFlow f = net.Flow();
  bool called = false;
  f.bluetooth = [&](const Context&, std::string_view, const rl::BLEWiFi&) -> platform::Result<void> {
    called = true;
    return {};
  };
  // A password the start's check would refuse too; the send checks again.
  FlowKept kept{{"stage", "find"}, {"ssid", "Home"}, {"wifi", std::string(65, 'p')}, {"uid", ""}};
  auto r = f.submit(flowCtx, 1, posted({{"ready", "bt"}}), kept);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "The camera can't take that Wi-Fi: that Wi-Fi password is too long for the camera");
  // The check comes before the sender is called, so nothing is sent to the camera for a Wi-Fi it
  // can't take.
  EXPECT_FALSE(called);
}

TEST(ReolinkFlowCountry, FromTheEnvironment) {
  struct Case {
    const char* env;  // null: unset
    const char* want;
  };
  // Only a value of two characters after trimming is used: " de " becomes "DE", while "GBR", "F"
  // and the empty string fall back to "US", just as an unset variable does.
  const Case cases[] = {{nullptr, "US"}, {" de ", "DE"}, {"GBR", "US"}, {"", "US"}, {"F", "US"}};
  for (const Case& c : cases) {
    // Null marks the unset case and must not reach the trace as text.
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env) {
      setenv("BRIVANTA_COUNTRY", c.env, 1);
    } else {
      unsetenv("BRIVANTA_COUNTRY");
    }
    EXPECT_EQ(wifiCountry(), c.want);
  }
  unsetenv("BRIVANTA_COUNTRY");
}

TEST(ReolinkFlowCard, FieldsAndStatus) {
  const std::string note =
      "Only for a camera fresh from the box, or one reset with its reset button. A camera that already has a "
      "password is left alone. Doing it again on a camera this set up only gives it the Wi-Fi again.";
  // No operation is set at all: building the card and reading its status must work without any of
  // them, count included.
  reolinkFlow f;
  ui::Integration in = f.integration();
  EXPECT_EQ(in.ID, "reolink");
  EXPECT_EQ(in.Name, "Reolink camera");
  EXPECT_EQ(in.Kind, "setup");
  EXPECT_EQ(in.Action, "Start");
  EXPECT_TRUE(in.About.starts_with("Set up a new Reolink camera without the Reolink app"));
  struct Want {
    const char* name;
    const char* label;
    const char* type;
    bool optional;
  };
  const Want fields[] = {{"name", "Name in Home", "text", true},
                         {"ssid", "Wi-Fi name", "text", false},
                         {"password", "Wi-Fi password", "password", true},
                         {"uid", "The camera's UID", "text", true},
                         {"camera", "A new password for the camera", "password", false}};
  // An ASSERT, because the loop indexes both lists by the same number and would run past the
  // shorter table if the card gained a field.
  ASSERT_EQ(in.Fields.size(), std::size(fields));
  for (std::size_t i = 0; i < in.Fields.size(); ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(in.Fields[i].Name, fields[i].name);
    EXPECT_EQ(in.Fields[i].Label, fields[i].label);
    EXPECT_EQ(in.Fields[i].Type, fields[i].type);
    EXPECT_EQ(in.Fields[i].Optional, fields[i].optional);
    EXPECT_TRUE(in.Fields[i].Options.empty());
    EXPECT_EQ(in.Fields[i].Value, "");
  }
  EXPECT_EQ(in.Fields[1].Help, "");
  EXPECT_EQ(in.Status(), note);
  // A count of 0 reads the same as having no count, the note alone. 1 and 2 show the singular and
  // the plural.
  for (const auto& [n, want] : std::vector<std::pair<int, std::string>>{
           {0, note}, {1, "1 Reolink camera set up. " + note}, {2, "2 Reolink cameras set up. " + note}}) {
    f.count = [n] { return n; };
    // The card is built again for each count, so the status comes from the operation just put in.
    EXPECT_EQ(f.integration().Status(), want);
  }
}

TEST(ReolinkFlowCard, ProgramsCardCountsTheSavedCameras) {
  platform::testing::TempDir dir("reolink-card");
  const std::string bridge = dir.path();
  const std::string note = "Only for a camera fresh from the box";
  // There is no accounts.json yet. A missing file counts as no cameras, not as an error.
  EXPECT_TRUE(reolinkIntegration(bridge).Status().starts_with(note));
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the status is read. One entry is a cabled camera with an address and a serial, the other a
  // battery camera with a UID and an empty address; both count.
  std::ofstream(bridge + "/accounts.json")
      << R"({"reolink": [{"address": "10.0.0.7", "serial": "A", "password": "p"}, {"uid": "95270000ABCD1234", "address": "", "password": "p"}]})";
  EXPECT_TRUE(reolinkIntegration(bridge).Status().starts_with("2 Reolink cameras set up. " + note));
  // Opening the file again empties it first. A file that can't be parsed gives the plain note, so
  // the card still appears with its status.
  std::ofstream(bridge + "/accounts.json") << "{not json";
  EXPECT_TRUE(reolinkIntegration(bridge).Status().starts_with(note));
}

}  // namespace
}  // namespace brivanta::drivers::reolink
