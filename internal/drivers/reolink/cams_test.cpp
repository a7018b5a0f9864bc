/*
 * Tests the saved cameras in three settings: records compared and converted in memory, edits to
 * accounts.json in a temporary folder, and whole camera servers started from a list of records.
 * The edit tests build on their own earlier steps, so a check depends on what the calls before it
 * left in the file. They read the outcome back from disk, which is what the next start of the
 * program would see. The start tests judge by which cameras are served and by the lines in the
 * log.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/drivers/reolink/settings_page.h"
#include "internal/drivers/reolink/testdata/start_rig.h"
#include "pellow/hap/characteristic.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink {
namespace {

using platform::json::OrderedJson;

ReolinkAccount camRec(std::string uid, std::string serial, std::string name = "") {
  ReolinkAccount r;
  r.UID = std::move(uid);
  r.Serial = std::move(serial);
  r.Name = std::move(name);
  // Address and password are filled in for every record, so a test that needs a camera without an
  // address has to clear it.
  r.Address = "192.168.1.20";
  r.Password = "secret99";
  return r;
}

// Each inner pair begins with a text, so the JSON library builds an object from this list and not
// an array of arrays.
OrderedJson viewOf(int id, const std::string& name) { return OrderedJson{{"id", id}, {"name", name}}; }

// A bridge folder with the "reolink" list read as the program reads it.
struct camsDir {
  // Registered before any load, so the list's entries are read as ReolinkAccount records.
  camsDir() { accounts::AddBuiltinList("reolink", accounts::RecordOf<ReolinkAccount>()); }
  [[nodiscard]] std::vector<ReolinkAccount> saved() const {
    auto a = accounts::Load(dir.path());
    // EXPECT is used because GoogleTest's ASSERT macros work only in functions that return
    // nothing. A failed load therefore marks the test as failed and goes on with an empty list.
    EXPECT_TRUE(a.has_value());
    return a ? savedList(*a) : std::vector<ReolinkAccount>{};
  }
  [[nodiscard]] std::string file() const {
    auto t = platform::ReadFile(dir.path() + "/accounts.json");
    // A missing file reads as empty text.
    return t ? *t : "";
  }
  platform::testing::TempDir dir{"reolink-cams"};
};

TEST(ReolinkCams, Same) {
  struct Case {
    const char* name;
    ReolinkAccount a, b;
    bool same;
  };
  const Case cases[] = {
      {"UIDs in another case", camRec("95270000abcd", "S1"), camRec("95270000ABCD", "S2"), true},
      {"one UID only", camRec("95270000ABCD", "S1"), camRec("", "S1"), false},
      {"different UIDs, same serial", camRec("95270000ABCD", "S1"), camRec("95270000ABCE", "S1"), false},
      {"no UIDs, same serial", camRec("", "S1"), camRec("", "S1"), true},
      {"no UIDs, serials in another case", camRec("", "s1"), camRec("", "S1"), false},
      {"no UIDs, empty serials", camRec("", ""), camRec("", ""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same(c.a, c.b), c.same) << c.name;
    // Tried the other way round as well, because in the row with one UID the answer must not
    // depend on which side holds it.
    EXPECT_EQ(same(c.b, c.a), c.same) << c.name;
  }
  EXPECT_EQ(cameraKey(camRec("95270000ABCD", "S1")), "reolink:95270000ABCD");
  EXPECT_EQ(cameraKey(camRec("", "S1")), "reolink:S1");
}

TEST(ReolinkCams, CameraFromRecord) {
  ReolinkAccount r = camRec("", "S1", "Porch");
  r.Stream = "mainStream";
  r.SecureVideo = true;
  r.MainWidth = 2560;
  r.MainHeight = 1440;
  r.MainFPS = 20;
  // The second entry is plain text and not an object, so it must be dropped without taking "Gate"
  // with it.
  r.Views = {viewOf(3, "Gate"), OrderedJson("junk")};
  const Camera c = camera(r);
  EXPECT_EQ(c.Addr.String(), "192.168.1.20");
  EXPECT_EQ(c.Stream, "mainStream");
  // No hook key, mail key or keep-awake is set, so SecureVideo by itself does not turn Record on.
  EXPECT_FALSE(c.Record);
  EXPECT_TRUE(c.Secure);
  EXPECT_EQ(c.Width, 2560);
  EXPECT_EQ(c.FPS, 20);
  EXPECT_EQ(c.Views, (std::vector<rl::View>{{3, "Gate"}}));
  // camera() leaves this at zero; startReolink fills it in later, and only for cameras with a UID.
  EXPECT_EQ(c.PictureLife, platform::Clock::Duration{});

  // Hand-edited numbers past int: a view ID is left out, a size or rate held
  // at the end of the range (never its low bits, 2^32 + 2560 read as 2560).
  ReolinkAccount edited = camRec("", "S1", "Porch");
  edited.MainWidth = (std::int64_t{1} << 32) + 2560;
  // The low 32 bits of this number would read as -1, so the smallest int below shows that it was
  // held and not cut.
  edited.MainHeight = -(std::int64_t{1} << 32) - 1;
  edited.MainFPS = 20;
  // 4294967299 is 2^32 + 3, so its low bits would give 3, the ID that "Gate" already has. The
  // entry after it holds the largest unsigned 64-bit number, which would turn into -1 if read as
  // signed.
  edited.Views = {viewOf(3, "Gate"), OrderedJson{{"id", 4294967299LL}, {"name", "Far"}},
                  OrderedJson{{"id", 18446744073709551615ULL}, {"name", "Farther"}}};
  const Camera held = camera(edited);
  EXPECT_EQ(held.Width, std::numeric_limits<int>::max());
  EXPECT_EQ(held.Height, std::numeric_limits<int>::min());
  EXPECT_EQ(held.FPS, 20);
  EXPECT_EQ(held.Views, (std::vector<rl::View>{{3, "Gate"}}));

  struct Case {
    const char* name;
    const char* address;
    const char* hook;
    const char* mail;
    bool awake;
    bool valid, record;
  };
  // Having an address and recording are independent: the mail row has no address and the last row
  // has an unusable one, yet both record.
  const Case cases[] = {
      {"nothing armed", "10.0.0.2", "", "", false, true, false},
      {"hook key", "10.0.0.2", "abc", "", false, true, true},
      {"mail key", "", "", "cam-1", false, false, true},
      {"kept awake", "not an address", "", "", true, false, true},
  };
  for (const Case& k : cases) {
    ReolinkAccount x = camRec("", "S1");
    x.Address = k.address;
    // An empty text in the table leaves the field as it is in a new record, instead of storing an
    // empty string in it.
    if (*k.hook) x.Hook = k.hook;
    if (*k.mail) x.Mail = k.mail;
    x.KeepAwake = k.awake;
    const Camera got = camera(x);
    EXPECT_EQ(got.Addr.IsValid(), k.valid) << k.name;
    EXPECT_EQ(got.Record, k.record) << k.name;
    EXPECT_EQ(got.Awake, k.awake) << k.name;
  }
}

TEST(ReolinkCams, PutKeepsWhatTheCameraLearnt) {
  camsDir d;
  ReolinkAccount first = camRec("95270000ABCD", "S1", "Door");
  first.Hook = "h1";
  first.KeepAwake = true;
  ASSERT_TRUE(putReolink(d.dir.path(), first));
  // A second camera is saved so that the later setup has to find the right record and leave this
  // one in place.
  ASSERT_TRUE(putReolink(d.dir.path(), camRec("", "S9", "Garden")));
  // Comparing the whole text fixes the order of the keys and shows that unset fields are left out:
  // the second record has no "uid", and neither has a size or views.
  EXPECT_EQ(d.file(),
            "{\n  \"reolink\": [\n    {\n      \"uid\": \"95270000ABCD\",\n      \"serial\": \"S1\",\n"
            "      \"address\": \"192.168.1.20\",\n      \"name\": \"Door\",\n      \"password\": \"secret99\",\n"
            "      \"hook\": \"h1\",\n      \"keep_awake\": true\n    },\n    {\n      \"serial\": \"S9\",\n"
            "      \"address\": \"192.168.1.20\",\n      \"name\": \"Garden\",\n      \"password\": \"secret99\"\n"
            "    }\n  ]\n}\n");

  // `first` carries no size or views of its own; it serves here only to find the record by its
  // UID.
  ASSERT_TRUE(reolinkSized(d.dir.path(), 2560, 1920, 15, first));
  ASSERT_TRUE(reolinkViews(d.dir.path(), {{1, "Gate"}}, first));
  {
    // None of the edits in cams.h sets SecureVideo by itself, so the test writes it through
    // accounts directly. A new Accounts with just this list is enough, as the file holds nothing
    // else.
    auto saved = d.saved();
    saved[0].SecureVideo = true;
    accounts::Accounts a;
    ASSERT_TRUE(accounts::SetDriverList(a, "reolink", saved));
    // Released at the end of this block, before putReolink takes the lock for itself.
    auto lock = accounts::Lock::Take(d.dir.path());
    ASSERT_TRUE(lock);
    ASSERT_TRUE(accounts::Save(d.dir.path(), a));
  }

  // Set up again, in another letter case, without views: the new keys and
  // password win, what the camera learnt stays.
  ReolinkAccount again = camRec("95270000abcd", "S1", "Front door");
  again.Mail = "cam-1";
  again.Password = "newpass1";
  ASSERT_TRUE(putReolink(d.dir.path(), again));
  auto saved = d.saved();
  // Still two records: the lower-case UID matched the first one, which was replaced in its place
  // and not added again.
  ASSERT_EQ(saved.size(), 2U);
  const ReolinkAccount& got = saved[0];
  EXPECT_EQ(got.Name, "Front door");
  EXPECT_EQ(got.Password, "newpass1");
  EXPECT_EQ(textOf(got.Hook), "");
  EXPECT_EQ(textOf(got.Mail), "cam-1");
  // Keep-awake and the hook key belong to the setup, so leaving them out of the new record clears
  // them, unlike the fields checked next.
  EXPECT_FALSE(got.KeepAwake);
  EXPECT_TRUE(got.SecureVideo);
  EXPECT_EQ(got.MainWidth, 2560);
  EXPECT_EQ(got.MainHeight, 1920);
  EXPECT_EQ(got.MainFPS, 15);
  EXPECT_EQ(viewsOf(got), (std::vector<rl::View>{{1, "Gate"}}));

  // Views given replace the saved ones.
  again.Views = {viewOf(2, "Drive")};
  ASSERT_TRUE(putReolink(d.dir.path(), again));
  EXPECT_EQ(viewsOf(d.saved()[0]), (std::vector<rl::View>{{2, "Drive"}}));
}

TEST(ReolinkCams, KeptRecord) {
  camsDir d;
  // The serial that was asked for must not come back, which shows that the result is an empty
  // record and not an echo of the argument.
  EXPECT_EQ(keptReolink(d.dir.path(), camRec("", "S1")).Serial, "") << "no file";
  ASSERT_TRUE(putReolink(d.dir.path(), camRec("", "S1", "Porch")));
  EXPECT_EQ(keptReolink(d.dir.path(), camRec("", "S1")).Name, "Porch");
  EXPECT_EQ(keptReolink(d.dir.path(), camRec("", "S2")).Name, "");
  // The stream is a temporary, so the text is written out and the file closed by the end of this
  // line, before the next read.
  std::ofstream(d.dir.path() + "/accounts.json") << "{not json";
  EXPECT_EQ(keptReolink(d.dir.path(), camRec("", "S1")).Name, "") << "unreadable file";
  // Reading treats the broken file as nothing saved, but an edit has to report it: going on to
  // save would replace the file's contents.
  EXPECT_FALSE(reolinkMoved(d.dir.path(), *platform::net::IP::Parse("10.0.0.9"), camRec("", "S1")));
}

TEST(ReolinkCams, EditsOfTheRunningCamera) {
  camsDir d;
  const ReolinkAccount rec = camRec("95270000ABCD", "S1");
  // Nothing saved: no edit writes a file.
  ASSERT_TRUE(reolinkMoved(d.dir.path(), *platform::net::IP::Parse("10.0.0.9"), rec));
  ASSERT_TRUE(reolinkSized(d.dir.path(), 1, 2, 3, rec));
  auto none = reolinkViews(d.dir.path(), {{1, "A"}}, rec);
  ASSERT_TRUE(none);
  // Success together with false: no record matched, so nothing was stored.
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(d.dir.path() + "/accounts.json"));

  ASSERT_TRUE(putReolink(d.dir.path(), rec));
  ASSERT_TRUE(reolinkMoved(d.dir.path(), *platform::net::IP::Parse("::ffff:10.0.0.9"), rec));
  EXPECT_EQ(d.saved()[0].Address, "10.0.0.9");

  struct Step {
    const char* name;
    std::vector<rl::View> views;
    bool changed;
  };
  // Each step is compared with what the step before it saved, so the rows cannot be reordered.
  // Views that only change places count as a change.
  const Step steps[] = {
      {"the first list", {{1, "Gate"}, {2, "Drive"}}, true},
      {"the same list", {{1, "Gate"}, {2, "Drive"}}, false},
      {"one renamed", {{1, "Gate"}, {2, "Road"}}, true},
      {"another order", {{2, "Road"}, {1, "Gate"}}, true},
      {"none", {}, true},
      {"none again", {}, false},
  };
  for (const Step& s : steps) {
    auto got = reolinkViews(d.dir.path(), s.views, rec);
    ASSERT_TRUE(got) << s.name;
    EXPECT_EQ(*got, s.changed) << s.name;
    EXPECT_EQ(viewsOf(d.saved()[0]), s.views) << s.name;
  }
  EXPECT_EQ(d.file().find("views"), std::string::npos) << "an empty list is left out";
}

using testing::startRig;

// Port 0: the servers take free ports, so the test never meets another
// program on the real ones.
constexpr alertPorts kFreePorts{.mail = 0, .hook = 0};

TEST(ReolinkCams, StartSkipsWhatItCannotServe) {
  startRig rig;
  ReolinkAccount battery = camRec("95270000ABCD", "S1");
  // With a UID the camera may start without an address. It has no name either, so it is served
  // under the fallback name "Reolink".
  battery.Address = "";
  battery.Mail = "cam-1";
  ReolinkAccount noAddr = camRec("", "S2", "Shed");
  noAddr.Address = "";
  ReolinkAccount badAddr = camRec("", "S3", "Barn");
  // A host name is not an IP address, so this record gets the same log line as one with no address
  // at all.
  badAddr.Address = "camera.local";
  // This one keeps its address to get past the first check and reach the one for a missing UID and
  // serial.
  ReolinkAccount noSerial = camRec("", "", "Attic");
  ReolinkAccount blocked = camRec("", "S5", "Gate");
  ReolinkAccount awake = camRec("", "S6", "Drive");
  awake.Address = "127.0.0.1";  // its keep-awake dial is refused on loopback
  awake.KeepAwake = true;
  awake.Hook = "h6";
  // The Gate's server folder can't be made: a file is in its place.
  std::filesystem::create_directories(rig.env.Dir + "/accessories");
  // With a plain file where the folder should be, opening the bridge fails. The camera after it in
  // the list must still start.
  std::ofstream(bridge::CameraDir(rig.env.Dir, "reolink:S5")) << "x";

  rig.start({battery, noAddr, badAddr, noSerial, blocked, awake}, kFreePorts);
  // Two of the six records can be served, and they come out in saved order.
  ASSERT_EQ(rig.served.size(), 2U);
  EXPECT_EQ(rig.served[0].key, "reolink:95270000ABCD");
  EXPECT_EQ(rig.served[0].ca->String(), "reolink camera Reolink");
  EXPECT_EQ(rig.served[1].key, "reolink:S6");
  EXPECT_EQ(rig.served[1].ca->String(), "reolink camera Drive");
  EXPECT_TRUE(rig.log.Has("reolink Shed: no address saved"));
  EXPECT_TRUE(rig.log.Has("reolink Barn: no address saved"));
  EXPECT_TRUE(rig.log.Has("reolink Attic: no UID or serial number saved; set it up again"));
  // Only the start of the line is fixed, as the rest is the text of the error from opening the
  // bridge.
  EXPECT_NE(rig.log.Line("reolink Gate: "), "");
  EXPECT_TRUE(rig.log.Has("reolink Drive: kept awake so Home can record it"));
  // Each alert server counts just the cameras with its own kind of key: Drive has the hook key,
  // and the unnamed camera has the mail key.
  EXPECT_TRUE(rig.log.Has("reolink: listening on TCP port 0 for 1 camera(s) waking for motion"));
  EXPECT_TRUE(rig.log.Has("reolink: taking mail on TCP port 0 for 1 camera(s) that mail of motion"));
  EXPECT_TRUE(std::filesystem::exists(bridge::CameraDir(rig.env.Dir, "reolink:95270000ABCD") / "bridge.json"));

  // The camera page finds the cameras started here, named as their servers.
  const auto page = cameraSettings(rig.served);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Names().size(), 2U);
}

TEST(ReolinkCams, SecureCameraKeepsHomesSwitches) {
  startRig rig;
  ReolinkAccount r = camRec("", "S1", "Porch");
  r.SecureVideo = true;
  r.CameraOff = true;
  rig.start({r}, kFreePorts);
  ASSERT_EQ(rig.served.size(), 1U) << rig.log.All();
  // The served list holds the general camera type, so the cast is needed to reach the accessory.
  // The pointer is borrowed from rig.served and must not outlive it.
  const auto* served = dynamic_cast<const ServedCamera*>(rig.served[0].ca.get());
  ASSERT_NE(served, nullptr);
  // Found by the service's place in the list, so a service added ahead of it would break this
  // lookup.
  const auto cameraOn = served->Acc->Cam->Services()[1]->Char("21B");
  ASSERT_NE(cameraOn, nullptr);
  EXPECT_EQ(cameraOn->Value(), pellow::hap::Value(std::int64_t{0})) << "off, as saved";

  // Calls the write handler directly, with no HomeKit connection, and so goes through the saver
  // that startReolink gave the camera.
  ASSERT_TRUE(cameraOn->OnWrite(pellow::hap::Value(std::int64_t{1})).has_value());
  // Loaded from disk again, because the value held by the running camera would not prove that the
  // change was saved.
  auto now = accounts::Load(rig.env.Dir);
  ASSERT_TRUE(now.has_value());
  const auto list = savedList(*now);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_FALSE(list[0].CameraOff) << "Home's change is saved";
}

TEST(ReolinkCams, StartWithoutAlerts) {
  startRig rig;
  rig.start({camRec("", "S1", "Porch")}, kFreePorts);
  ASSERT_EQ(rig.served.size(), 1U);
  EXPECT_EQ(rig.log.Line("reolink: listening"), "") << "no camera with a hook key";
  EXPECT_TRUE(rig.log.Has("reolink: taking mail on TCP port 0 for 0 camera(s) that mail of motion"))
      << "any saved camera keeps the mail server, for cameras armed since";

  startRig empty;
  empty.start({}, kFreePorts);
  EXPECT_TRUE(empty.served.empty());
  EXPECT_EQ(empty.log.All(), "") << "no camera saved: no server";
  // No task may be left behind either, so with no cameras the mail server is not started, unlike
  // in the case above.
  EXPECT_EQ(empty.tasks.Running(), 0U);
}

}  // namespace
}  // namespace brivanta::drivers::reolink
