/*
 * Tests the clean-up against a fake TV that answers shell commands from an editable state and logs
 * what it was sent. Most tests follow one path: connect, read the TV into an atvTV, offer or apply
 * choices, then compare the logged commands, the sentences returned and the record saved on disk.
 * The commands are compared as exact text and in order, so rewording or reordering one in the
 * clean-up shows up here. The last two groups cover the record under two threads or when damaged,
 * and the sentences for a connection that failed.
 */
#include "internal/drivers/androidtv/cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "internal/drivers/androidtv/testing/fake_adbd.h"
#include "platform/file.h"
#include "platform/rfc3339.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::androidtv {
namespace {

using testing::FakeADBD;
using testing::FakeTV;

const platform::Context kCleanBg = platform::Context::Background();

// A read sends this as it stands to learn the current home screen. With " -p " and a package
// appended, the same query asks for the home activity of that one package, which is how the apply
// tests below use it.
constexpr const char* kHomeQuery =
    "cmd package resolve-activity --brief -a android.intent.action.MAIN -c android.intent.category.HOME";

// The commands a read runs, in order.
const std::vector<std::string> kReadCommands = {
    "getprop ro.serialno",
    "getprop ro.product.model",
    "getprop ro.product.manufacturer",
    "getprop ro.build.version.release",
    "settings get secure screensaver_enabled",
    "pm list packages -f",
    "pm list packages -d",
    kHomeQuery,
    "settings get global window_animation_scale",
    "settings get global transition_animation_scale",
    "settings get global animator_duration_scale",
};

// GoogleTest builds a new fixture for each test, so the folder, the record in it and the clock are
// never shared between tests. The clock is passed to the reads and applies, which makes backup
// names and change times predictable.
struct AndroidTVCleanup : ::testing::Test {
  platform::testing::TempDir tmp{"atv-clean"};
  std::string dir = tmp.path() + "/bridge";
  platform::testing::FakeClock clock;

  // value() is taken without a check, since a fake that can't be dialled leaves nothing to test.
  // Tests declare the fake before the shell, so the shell is destroyed first.
  std::unique_ptr<atvShell> connect(FakeADBD& d) { return d.Dial()(kCleanBg, dir, "192.168.1.20", {}).value(); }

  // The commands after the read's.
  static std::vector<std::string> after(const FakeADBD& d, std::size_t skip = kReadCommands.size()) {
    // Skipping by count works only if exactly one full read came first and sent the eleven
    // commands of kReadCommands. A command added to the read has to be added to that list too, or
    // these comparisons shift by one.
    auto all = d.Commands();
    // The min keeps the start inside the list when fewer commands were logged than are skipped;
    // the result is then empty.
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end());
  }

  // Loads from disk, so it shows what was really saved and not what an apply holds in memory. It
  // takes the first TV's entry, enough for tests with a single serial; with no record yet the list
  // is empty.
  std::vector<atvChange> changes() {
    auto r = loadATVCleaned(dir).value();
    return r.empty() ? std::vector<atvChange>{} : r[0].Changes;
  }
};

// Flattens options to their values with "*" after the ones ticked beforehand, so one comparison
// covers the order, the value and the tick. For example "debugoff*" is ticked and
// "off:com.netflix.ninja" is not.
std::vector<std::string> values(const std::vector<ui::Option>& opts) {
  std::vector<std::string> out;
  for (const auto& o : opts) out.push_back(o.Value + (o.Checked ? "*" : ""));
  return out;
}

TEST_F(AndroidTVCleanup, ReadsTheTVAndBacksItUp) {
  FakeADBD d(FakeTV::Projector());
  auto sh = connect(d);
  auto tv = atvRead(kCleanBg, dir, *sh, true, &clock);
  ASSERT_TRUE(tv) << tv.error().Text();
  // Pins both the commands and their order; after() depends on this count.
  EXPECT_EQ(d.Commands(), kReadCommands);
  // The serial's colon and space are dropped.
  EXPECT_EQ(tv->Serial, "XK427");
  EXPECT_EQ(tv->Name(), "Epson EF-21");
  EXPECT_EQ(tv->Release, "12");
  EXPECT_EQ(tv->Home, "com.google.android.tvlauncher");
  EXPECT_EQ(tv->HomeComponent, "com.google.android.tvlauncher/.MainActivity");
  EXPECT_EQ(tv->Screensaver, "null");
  // A setting that was never written reads as the text "null". It is kept as such because the undo
  // later has to tell "delete it" from "write the old value".
  EXPECT_EQ(tv->Anim, (std::array<std::string, 3>{"1.0", "1.0", "null"}));
  EXPECT_TRUE(tv->All.contains("tv.pluto.android"));
  EXPECT_FALSE(tv->All.contains("android"));
  // The disabled app is also in All, checked above, so Disabled is a subset marking and not a
  // separate list.
  EXPECT_EQ(tv->Disabled, std::set<std::string>{"tv.pluto.android"});

  // The expected name is built from the fake clock in local time, as the backup does, so the test
  // holds in any time zone.
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.Wall());
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string file = dir + "/androidtv-backup/XK427-" + stamp + ".txt";
  auto text = platform::ReadFile(file);
  ASSERT_TRUE(text) << text.error().Text();
  // The second header line is matched only up to its "# ", which leaves its wording free to
  // change.
  EXPECT_TRUE(text->starts_with("# Epson EF-21, Android 12, serial XK427\n# ")) << *text;
  EXPECT_NE(text->find("\n# home: com.google.android.tvlauncher\n# screensaver_enabled: null\n"
                       "# animations: 1.0 1.0 null\n# disabled:\npackage:tv.pluto.android\n# all:\npackage:/data/app/"),
            std::string::npos)
      << *text;
  EXPECT_TRUE(text->ends_with("=tv.pluto.android\n"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits alone. The backup is readable and writable by its owner
  // only, and its folder below can be entered by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir + "/androidtv-backup").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AndroidTVCleanup, ReadFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeTV&)> change;
    const char* want;
  };
  // In the first case each character of the serial is one that gets dropped, so nothing is left to
  // name a backup or a record entry by. The last case fails on the second command of the read, and
  // the error carries that command with its output.
  const Case cases[] = {
      {"a serial of nothing but a colon and a space", [](FakeTV& t) { t.Props["ro.serialno"] = ": "; },
       "the TV's answers don't look like an Android TV's"},
      {"no packages", [](FakeTV& t) { t.Packages.clear(); }, "the TV's answers don't look like an Android TV's"},
      {"a failing command", [](FakeTV& t) { t.Failing = {"getprop ro.product.model"}; },
       "getprop ro.product.model: Error: not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy of the projector, so one case's damage doesn't reach the next.
    FakeTV t = FakeTV::Projector();
    c.change(t);
    FakeADBD d(t);
    auto sh = connect(d);
    auto tv = atvRead(kCleanBg, dir, *sh, true, &clock);
    ASSERT_FALSE(tv);
    EXPECT_EQ(tv.error().Text(), c.want);
  }
  // All three reads asked for a backup, so a missing folder shows that a failed read writes
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(dir + "/androidtv-backup"));
}

TEST_F(AndroidTVCleanup, Offer) {
  FakeADBD d(FakeTV::Projector());
  auto sh = connect(d);
  const atvTV tv = atvRead(kCleanBg, dir, *sh, false, &clock).value();
  // The offer is worked out from the values read and the record, without a shell. The cases below
  // can therefore edit copies of this one read.
  const atvOffer o = offerATV(tv, {});
  // Installed, enabled and not protected, in the table's order; Pluto TV
  // is off already.
  EXPECT_EQ(values(o.Off), (std::vector<std::string>{"off:com.google.android.tvrecommendations*",
                                                    "off:com.google.android.feedback*", "off:com.android.printspooler*",
                                                    "off:com.google.android.katniss", "off:com.netflix.ninja"}));
  EXPECT_TRUE(o.Back.empty());
  // Projectivy is installed and enabled but isn't the home screen here, so it can be made the home
  // screen or removed.
  EXPECT_EQ(values(o.HomeScreen), (std::vector<std::string>{"home", "noprojectivy"}));
  EXPECT_EQ(values(o.More), (std::vector<std::string>{"screensaver*", "anim*", "debugoff*"}));

  struct Case {
    const char* name;
    std::string screensaver;
    std::array<std::string, 3> anim;
    std::vector<std::string> more;
  };
  // The limit is strict: 0.5 is fast enough and isn't offered, while one slow value of the three
  // is enough to offer "anim". "null" and "fast" aren't numbers and count as slow. For the
  // screensaver, "0" takes the choice away and both "1" and "null" keep it.
  const Case cases[] = {
      {"screensaver off, animations at half or less", "0", {"0.5", "0.5", "0.25"}, {"debugoff*"}},
      {"never set", "null", {"null", "0.5", "0.5"}, {"screensaver*", "anim*", "debugoff*"}},
      {"at full time", "1", {"0.5", "1", "0.5"}, {"screensaver*", "anim*", "debugoff*"}},
      {"not a number", "0", {"0.5", "fast", "0.5"}, {"anim*", "debugoff*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    atvTV t = tv;
    t.Screensaver = c.screensaver;
    t.Anim = c.anim;
    EXPECT_EQ(values(offerATV(t, {}).More), c.more);
  }
  struct Home {
    const char* name;
    bool installed, disabled, home;
    std::vector<std::string> want;
  };
  // The state of Projectivy decides the choices: missing leads to the store, disabled to turning
  // it on, and being the home screen to going back to the stock one. Removal stays offered in the
  // last state.
  const Home homes[] = {
      {"not installed", false, false, false, {"projectivy"}},
      {"turned off", true, true, false, {"projectivyon"}},
      {"the home screen", true, false, true, {"stockhome", "noprojectivy"}},
  };
  for (const Home& h : homes) {
    SCOPED_TRACE(h.name);
    atvTV t = tv;
    if (!h.installed) t.All.erase(std::string(kProjectivy));
    if (h.disabled) t.Disabled.insert(std::string(kProjectivy));
    // Home holds the package alone, while HomeComponent holds the activity; this comparison needs
    // only the package.
    if (h.home) t.Home = kProjectivy;
    EXPECT_EQ(values(offerATV(t, {}).HomeScreen), h.want);
  }
  // Changes with an undo that is not done yet can be put back.
  const std::vector<atvChange> record = {
      {"t", "Turned off Printing", "pm disable-user --user 0 com.android.printspooler", "pm enable com.android.printspooler", false},
      {"t", "Opened Projectivy Launcher in the Play Store", "am start ...", "", false},
      {"t", "Turned off Netflix", "pm disable-user --user 0 com.netflix.ninja", "pm enable com.netflix.ninja", true},
  };
  const atvOffer withRecord = offerATV(tv, record);
  // Of the three entries, the second has no undo command and the third is undone already, which
  // leaves the first.
  ASSERT_EQ(withRecord.Back.size(), 1u);
  // The number is the entry's position in the list of changes, not in the choices shown. Netflix
  // is at position 2, so its word would be "back:2" even though only one undo is on offer.
  EXPECT_EQ(withRecord.Back[0].Value, "back:0");
  EXPECT_EQ(withRecord.Back[0].Label, "Undo: Turned off Printing");
  EXPECT_TRUE(withRecord.has("back:0"));
  EXPECT_FALSE(withRecord.has("back:2"));
}

TEST_F(AndroidTVCleanup, AppliesRecordsAndPutsBack) {
  const FakeTV before = FakeTV::Projector();
  FakeADBD d(before);
  auto sh = connect(d);
  const atvTV tv = atvRead(kCleanBg, dir, *sh, true, &clock).value();
  // The order chosen doesn't matter.
  auto applied = atvApply(kCleanBg, dir, *sh, {"debugoff", "anim", "screensaver", "home", "off:com.google.android.tvrecommendations"},
                          tv, &clock);
  ASSERT_FALSE(applied.Err) << applied.Err->Text();
  // "debugoff" was chosen first but runs last, since the commands before it travel over that same
  // debugging connection. "home" grows into several steps: notification access, the accessibility
  // service and then the switch itself. The service is appended after a colon so that
  // com.example.a keeps its own, and the stock launcher is disabled only if setting the new home
  // succeeded, because && stops at a failure.
  EXPECT_EQ(after(d),
            (std::vector<std::string>{
                "pm disable-user --user 0 com.google.android.tvrecommendations",
                "cmd package query-services --brief -a android.service.notification.NotificationListenerService",
                "cmd notification allow_listener 'com.spocky.projengmenu/.services.notification.NotificationListener'",
                "cmd package query-services --brief -a android.accessibilityservice.AccessibilityService",
                "settings get secure enabled_accessibility_services",
                "settings get secure accessibility_enabled",
                "settings put secure enabled_accessibility_services "
                "'com.example.a/.Svc:com.spocky.projengmenu/.services.ProjectivyAccessibilityService' && settings put "
                "secure accessibility_enabled 1",
                std::string(kHomeQuery) + " -p com.spocky.projengmenu",
                "cmd package set-home-activity 'com.spocky.projengmenu/.ui.home.MainActivity' && pm disable-user --user 0 "
                "com.google.android.tvlauncher",
                "am start -a android.intent.action.MAIN -c android.intent.category.HOME",
                "settings put secure screensaver_enabled 0",
                "settings put global window_animation_scale 0.5 && settings put global transition_animation_scale 0.5 && "
                "settings put global animator_duration_scale 0.5",
                "settings put global adb_enabled 0",
            }));
  // Five choices give seven sentences, because "home" reports its three steps separately.
  EXPECT_EQ(applied.Done, (std::vector<std::string>{"Turned off Sponsored rows on the home screen",
                                                   "Let Projectivy Launcher show notifications",
                                                   "Let Projectivy Launcher catch the Home button",
                                                   "Made Projectivy Launcher the home screen", "Turned off the screensaver",
                                                   "Faster menus", "Turned debugging off"}));
  auto record = loadATVCleaned(dir).value();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].Serial, "XK427");
  EXPECT_EQ(record[0].Model, "Epson EF-21");
  struct Want {
    const char* what;
    const char* undo;
  };
  // Each undo is built from the value read before the change. The animations read 1.0, 1.0 and
  // "null", so the first two are written back and the third is deleted. The undo for the home
  // screen enables the stock launcher before naming it home, the reverse of the order used to
  // leave it.
  const Want wants[] = {
      {"Turned off Sponsored rows on the home screen", "pm enable com.google.android.tvrecommendations"},
      {"Let Projectivy Launcher show notifications",
       "cmd notification disallow_listener 'com.spocky.projengmenu/.services.notification.NotificationListener'"},
      {"Let Projectivy Launcher catch the Home button",
       "settings put secure enabled_accessibility_services 'com.example.a/.Svc' && settings put secure "
       "accessibility_enabled '1'"},
      {"Made Projectivy Launcher the home screen",
       "pm enable com.google.android.tvlauncher && cmd package set-home-activity "
       "'com.google.android.tvlauncher/.MainActivity'"},
      {"Turned off the screensaver", "settings delete secure screensaver_enabled"},
      {"Faster menus",
       "settings put global window_animation_scale 1.0 && settings put global transition_animation_scale 1.0 && "
       "settings delete global animator_duration_scale"},
  };
  // Six entries against seven sentences: turning debugging off isn't recorded, as no command could
  // reach the TV afterwards to reverse it.
  ASSERT_EQ(record[0].Changes.size(), std::size(wants));
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record[0].Changes[i].What, wants[i].what);
    EXPECT_EQ(record[0].Changes[i].Undo, wants[i].undo);
    EXPECT_FALSE(record[0].Changes[i].Undone);
    // One time fits all the entries because the fake clock stands still during the test.
    EXPECT_EQ(record[0].Changes[i].When, platform::FormatRFC3339Local(clock.Wall()));
  }
  auto text = platform::ReadFile(dir + "/androidtv-clean.json").value();
  // Pins the file's layout: a list, two-space indents and the serial before the model.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"serial\": \"XK427\",\n    \"model\": \"Epson EF-21\",\n")) << text;
  EXPECT_TRUE(text.ends_with("]\n"));
  // The key is left out while a change still stands.
  EXPECT_EQ(text.find("\"undone\""), std::string::npos);

  // Putting every change back leaves the TV as it was.
  auto sh2 = connect(d);
  // Read anew, since the first read describes the TV before the changes and choices are checked
  // against the state passed in.
  const atvTV now = atvRead(kCleanBg, dir, *sh2, false, &clock).value();
  const atvOffer o = offerATV(now, record[0].Changes);
  std::vector<std::string> backs;
  for (const auto& b : o.Back) backs.push_back(b.Value);
  EXPECT_EQ(backs.size(), 6u);
  auto undone = atvApply(kCleanBg, dir, *sh2, backs, now, &clock);
  ASSERT_FALSE(undone.Err) << undone.Err->Text();
  // The first sentence belongs to entry 0, the oldest change.
  EXPECT_EQ(undone.Done.front(), "Undid: Turned off Sponsored rows on the home screen");
  const FakeTV t = d.TV();
  EXPECT_EQ(t.Secure, before.Secure);
  EXPECT_EQ(t.Disabled, before.Disabled);
  EXPECT_EQ(t.Home, before.Home);
  EXPECT_EQ(t.Listeners, before.Listeners);
  auto g = t.Global;
  // Debugging was turned off without an entry in the record, so it is the one setting that isn't
  // put back and is left out of the comparison.
  g.erase("adb_enabled");
  EXPECT_EQ(g, before.Global);
  // Entries put back stay in the record and are flagged, which keeps the positions behind "back:N"
  // stable.
  for (const atvChange& c : changes()) EXPECT_TRUE(c.Undone) << c.What;
  // A change put back is no choice any more.
  auto again = atvApply(kCleanBg, dir, *sh2, {"back:0"}, now, &clock);
  // The TV state passed is the same one that allowed "back:0" a moment ago. The refusal therefore
  // comes from the saved record, which the apply loads for itself.
  ASSERT_TRUE(again.Err);
  EXPECT_EQ(again.Err->Text(), "\"back:0\" isn't one of the choices for this TV now; open the clean-up again");
}

TEST_F(AndroidTVCleanup, BackToTheStockHomeScreen) {
  // Projectivy is home and both stock launchers are off; the first has no
  // home activity of its own.
  FakeTV t = FakeTV::Projector();
  t.Packages["com.google.android.apps.tv.launcherx"] = "/system/priv-app/LauncherX.apk";
  // Both are disabled, so going back has to enable both, and the undo has to disable both again.
  t.Disabled = {"com.google.android.tvlauncher", "com.google.android.apps.tv.launcherx"};
  // The query for this package now finds nothing, which forces the search on to the second
  // launcher.
  t.HomeOf.erase("com.google.android.tvlauncher");
  t.HomeOf["com.google.android.apps.tv.launcherx"] = "com.google.android.apps.tv.launcherx/.Home";
  t.Home = "com.spocky.projengmenu/.ui.home.MainActivity";
  FakeADBD d(t);
  // Seeds an earlier switch that is still in force. Its undo names x.y/.Z, a component used
  // nowhere else, so running it by mistake would show among the commands.
  ASSERT_TRUE(saveATVCleaned(dir, "XK427", "Epson EF-21",
                             {{"t", "Made Projectivy Launcher the home screen",
                               "cmd package set-home-activity 'com.spocky.projengmenu/.ui.home.MainActivity'",
                               "cmd package set-home-activity 'x.y/.Z'", false}}));
  auto sh = connect(d);
  const atvTV tv = atvRead(kCleanBg, dir, *sh, false, &clock).value();
  auto applied = atvApply(kCleanBg, dir, *sh, {"stockhome"}, tv, &clock);
  ASSERT_FALSE(applied.Err) << applied.Err->Text();
  // The launchers are enabled before they are asked for a home activity, since Android doesn't
  // resolve the activities of a disabled package. The first answers nothing and the second gives
  // .Home. Projectivy's own activity is asked for last, while it is still the home screen, because
  // the undo needs it.
  EXPECT_EQ(after(d), (std::vector<std::string>{
                          "pm enable com.google.android.tvlauncher && pm enable com.google.android.apps.tv.launcherx",
                          std::string(kHomeQuery) + " -p com.google.android.tvlauncher",
                          std::string(kHomeQuery) + " -p com.google.android.apps.tv.launcherx",
                          std::string(kHomeQuery) + " -p com.spocky.projengmenu",
                          "cmd package set-home-activity 'com.google.android.apps.tv.launcherx/.Home'",
                          "am start -a android.intent.action.MAIN -c android.intent.category.HOME",
                      }));
  EXPECT_EQ(applied.Done, std::vector<std::string>{"Went back to the Google TV home screen"});
  const auto c = changes();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_TRUE(c[0].Undone);  // the switch to Projectivy can't be put back now
  // The two commands that changed the TV are joined into one entry; the queries and the start of
  // the home screen aren't part of it.
  EXPECT_EQ(c[1].Do,
            "pm enable com.google.android.tvlauncher && pm enable com.google.android.apps.tv.launcherx && cmd package "
            "set-home-activity 'com.google.android.apps.tv.launcherx/.Home'");
  // The undo names Projectivy as home before it disables the stock launchers, so the TV isn't left
  // without a home screen between the steps.
  EXPECT_EQ(c[1].Undo,
            "cmd package set-home-activity 'com.spocky.projengmenu/.ui.home.MainActivity' && pm disable-user --user 0 "
            "com.google.android.tvlauncher && pm disable-user --user 0 com.google.android.apps.tv.launcherx");
  EXPECT_EQ(d.TV().Home, "com.google.android.apps.tv.launcherx/.Home");
}

TEST_F(AndroidTVCleanup, ValuesReadFromTheTVAreQuotedInUndos) {
  // A TV answering shell words where values belong: the undo puts back the
  // very text read, and runs nothing else.
  FakeTV t = FakeTV::Projector();
  // Without quoting, the semicolon would end the settings command and start a second one. The
  // accessibility value below also holds a single quote, which would close a plainly quoted string
  // early, and the scale tries the same with "&&".
  t.Secure["screensaver_enabled"] = "1; reboot";
  t.Secure["enabled_accessibility_services"] = "a.b/.C'$(reboot)";
  t.Global["window_animation_scale"] = "2 && reboot";
  FakeADBD d(t);
  auto sh = connect(d);
  const atvTV tv = atvRead(kCleanBg, dir, *sh, false, &clock).value();
  auto applied = atvApply(kCleanBg, dir, *sh, {"screensaver", "anim", "home"}, tv, &clock);
  ASSERT_FALSE(applied.Err) << applied.Err->Text();
  const auto c = changes();
  // "home" fills positions 0 to 2, then come the screensaver at 3 and the animations at 4. The
  // positions used below rest on this order.
  ASSERT_EQ(c.size(), 5u);
  // The quote inside the value becomes '\'' : close the string, add an escaped quote, open it
  // again. The shell then sees $(reboot) inside single quotes and doesn't expand it.
  EXPECT_EQ(c[1].Undo,
            "settings put secure enabled_accessibility_services 'a.b/.C'\\''$(reboot)' && settings put secure "
            "accessibility_enabled '1'");
  EXPECT_EQ(c[3].Undo, "settings put secure screensaver_enabled '1; reboot'");
  EXPECT_TRUE(c[4].Undo.starts_with("settings put global window_animation_scale '2 && reboot' && ")) << c[4].Undo;
  auto sh2 = connect(d);
  const atvTV now = atvRead(kCleanBg, dir, *sh2, false, &clock).value();
  auto back = atvApply(kCleanBg, dir, *sh2, {"back:1", "back:3", "back:4"}, now, &clock);
  ASSERT_FALSE(back.Err) << back.Err->Text();
  // The settings hold the exact text first read, so the quotes were consumed by the shell and
  // didn't become part of the value.
  EXPECT_EQ(d.TV().Secure["screensaver_enabled"], "1; reboot");
  EXPECT_EQ(d.TV().Secure["enabled_accessibility_services"], "a.b/.C'$(reboot)");
  EXPECT_EQ(d.TV().Global["window_animation_scale"], "2 && reboot");
  for (const std::string& cmd : d.Commands()) EXPECT_FALSE(cmd.starts_with("reboot")) << cmd;
}

TEST_F(AndroidTVCleanup, Refusals) {
  FakeTV t = FakeTV::Projector();
  // An entry also fails longer commands that begin with it: the first one stops the command that
  // ends in " 0".
  t.Failing = {"settings put secure screensaver_enabled", "settings put global adb_enabled"};
  FakeADBD d(t);
  auto sh = connect(d);
  const atvTV tv = atvRead(kCleanBg, dir, *sh, false, &clock).value();
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    const char* err;
  };
  // Choices are matched letter by letter, without trimming, so " debugoff" is refused. In that
  // case "anim" alone would be fine, yet it isn't made either. The last case holds two choices
  // that are each on offer but contradict each other.
  const Case cases[] = {
      {"a space after a comma", {"anim", " debugoff"},
       "\" debugoff\" isn't one of the choices for this TV now; open the clean-up again"},
      {"an app that is off already", {"off:tv.pluto.android"},
       "\"off:tv.pluto.android\" isn't one of the choices for this TV now; open the clean-up again"},
      {"both home choices", {"home", "noprojectivy"},
       "Choose either making Projectivy Launcher the home screen or removing it, not both."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = atvApply(kCleanBg, dir, *sh, c.chosen, tv, &clock);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Text(), c.err);
    EXPECT_TRUE(r.Done.empty());
  }
  // The whole selection is checked before the first command, so a refused one leaves the TV
  // untouched.
  EXPECT_EQ(after(d).size(), 0u);

  // A failing change ends the apply; what was done before it stays done and
  // recorded.
  auto r = atvApply(kCleanBg, dir, *sh, {"screensaver", "off:com.netflix.ninja"}, tv, &clock);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Text(),
            "Turned off the screensaver didn't work: settings put secure screensaver_enabled 0: Error: not allowed");
  // Turning apps off comes before the screensaver in the fixed order, so Netflix was done by the
  // time the failure came, though it was chosen second.
  EXPECT_EQ(r.Done, std::vector<std::string>{"Turned off Netflix"});
  // Read back from disk: a change is saved as it is made, and a later failure doesn't lose it.
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0].Do, "pm disable-user --user 0 com.netflix.ninja");

  // Debugging that the TV did not turn off is not said to be off.
  auto off = atvApply(kCleanBg, dir, *sh, {"debugoff"}, tv, &clock);
  // A failure of this one command isn't reported as an error, unlike the screensaver's; the
  // sentence is simply missing from Done.
  EXPECT_FALSE(off.Err);
  EXPECT_TRUE(off.Done.empty());
}

TEST_F(AndroidTVCleanup, SavesAreSerialised) {
  // Two clean-ups of two TVs saving at once keep both entries, whole.
  constexpr int kSaves = 40;
  // Each save hands over the whole list for its serial, growing from 1 to 40 changes, and replaces
  // just that entry. The file holds both TVs, so a save has to load it, change it and write it as
  // one step under the lock. Otherwise a thread could write back an older copy and drop the
  // other's entry.
  auto saver = [this](std::string serial) {
    std::vector<atvChange> changes;
    for (int i = 0; i < kSaves; ++i) {
      changes.push_back({"t", "change " + std::to_string(i), "true", "true", false});
      ASSERT_TRUE(saveATVCleaned(dir, serial, "TV", changes));
    }
  };
  std::thread a(saver, "A");
  std::thread b(saver, "B");
  // Both threads must be finished before the record is read, or the counts below could be taken
  // midway.
  a.join();
  b.join();
  auto record = loadATVCleaned(dir).value();
  ASSERT_EQ(record.size(), 2u);
  for (const atvCleaned& e : record) EXPECT_EQ(e.Changes.size(), static_cast<std::size_t>(kSaves)) << e.Serial;
}

TEST_F(AndroidTVCleanup, DamagedRecord) {
  // The text stops after a key, so it can't be parsed as JSON. A missing file would count as an
  // empty list instead.
  ASSERT_TRUE(atvWrite(dir, "androidtv-clean.json", "{\"serial\":"));
  FakeADBD d(FakeTV::Projector());
  auto sh = connect(d);
  const atvTV tv = atvRead(kCleanBg, dir, *sh, false, &clock).value();
  auto r = atvApply(kCleanBg, dir, *sh, {"anim"}, tv, &clock);
  // Reading the TV doesn't need the record, but applying does. It stops before the first command,
  // so no change is made that couldn't be recorded, and the damaged file is named in the error.
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Text().starts_with("androidtv-clean.json: json: ")) << r.Err->Text();
  EXPECT_TRUE(after(d).empty());
}

TEST(AndroidTVConnectError, Sentences) {
  struct Case {
    const char* name;
    platform::Error err;
    std::string want;
  };
  // The first error is wrapped with a detail, so the cause has to be recognised through the
  // wrapping; the detail itself doesn't appear in the sentence. The last is of no known kind, and
  // its own text is passed on after the address.
  const Case cases[] = {
      {"nothing answers", platform::Wrapf(adb::ErrNoAnswer, "x (connection refused)"),
       "the TV at tv.local doesn't answer for debugging. On the TV: Settings, System, About, then select Android TV OS "
       "build seven times until it says you're a developer. Then Settings, System, Developer options: turn on USB "
       "debugging (some TVs call it Network debugging or ADB debugging)."},
      {"wireless debugging", adb::ErrTLS,
       "this TV only allows Wireless debugging with its own pairing code, which the helper can't do yet; turn on USB "
       "debugging instead if it has it"},
      {"nobody allowed it", platform::ErrDeadlineExceeded,
       "no one allowed it on the TV in time; start again, and choose Always allow from this computer, then Allow"},
      {"anything else", platform::Error("adb: bad packet"), "couldn't sign in to the TV at tv.local: adb: bad packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Error e = atvConnectError("tv.local", c.err);
    EXPECT_EQ(e.Text(), c.want);
    // The result is a plain sentence that no longer matches the error it came from. A caller that
    // has to tell the causes apart must do so before the conversion.
    EXPECT_FALSE(platform::Is(e, c.err));
  }
}

}  // namespace
}  // namespace brivanta::drivers::androidtv
