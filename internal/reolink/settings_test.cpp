/*
 * Checks the settings table with literal documents, then drives a real Conn against a fake camera
 * that keeps such documents and takes them back. The documents of cameraDocs are the common
 * starting point: docMap hands them to the table's functions directly, and SettingsCamera serves
 * them by command number. The connection tests take their expected settings and documents largely
 * from settingsFrom and xmlSet, so they pin the exchange with the camera, while the table tests
 * pin the values themselves. Documents are mostly compared as whole text, so a write that moved a
 * space or reordered a leaf would fail.
 */
#include "internal/reolink/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include "internal/reolink/conn.h"
#include "internal/reolink/testing/fake_camera.h"
#include "internal/reolink/xml_leaf.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::reolink {
namespace {

using detail::DocMap;
using detail::settingDoc;
using testing::FakeCamera;
using testing::Request;
using testing::Session;

constexpr std::string_view kDocHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Adds a line break after the opening body tag but none after the inner text, so fragments that
// want one bring their own. Inputs and expected outputs both pass through here, which keeps the
// exact text comparisons down to the leaves that change.
std::string camDoc(std::string_view inner) { return std::string(kDocHead) + "<body>\n" + std::string(inner) + "</body>\n"; }

// The documents of a camera with a spotlight, a motion sensor and two
// streams, by the command that reads each.
std::map<std::uint32_t, std::string> cameraDocs() {
  // Several tests count on these numbers together: sensiValue 30 shows as 71, timeZone -3600 as
  // UTC+01:00, and ledCtrl 4128 is 0x1000 + 0x20, which decides the spotlight choices and
  // irbright. The list "25, 15," with its space and trailing comma has to come out as just 25 and
  // 15. Changing a value here means changing the expectations in several tests.
  return {
      {26, camDoc("<VideoInput version=\"1.1\">\n<channelId>0</channelId>\n<bright>128</bright>\n<contrast>120</contrast>\n"
                  "<saturation>128</saturation>\n<hue>128</hue>\n<sharpen>128</sharpen>\n</VideoInput>\n"
                  "<InputAdvanceCfg version=\"1.1\">\n<channelId>0</channelId>\n<PowerLineFrequency>\n<mode>60hz</mode>\n"
                  "<enable>0</enable>\n</PowerLineFrequency>\n<DayNight>\n<mode>auto</mode>\n</DayNight>\n"
                  "<mirror>1</mirror>\n<flip>0</flip>\n</InputAdvanceCfg>\n")},
      {208, camDoc("<LedState version=\"1.1\">\n<channelId>0</channelId>\n<state>open</state>\n"
                   "<lightState>open</lightState>\n<IRLedBrightness>40</IRLedBrightness>\n</LedState>\n")},
      {289, camDoc("<FloodlightTask version=\"1.1\">\n<channelId>0</channelId>\n<enable>1</enable>\n"
                   "<alarmMode>1</alarmMode>\n<brightness_cur>50</brightness_cur>\n<brightness_min>10</brightness_min>\n"
                   "<brightness_max>90</brightness_max>\n<schedule>\n<startHour>22</startHour>\n<startMin>0</startMin>\n"
                   "<endHour>6</endHour>\n<endMin>30</endMin>\n</schedule>\n</FloodlightTask>\n")},
      {212, camDoc("<rfAlarmCfg version=\"1.1\">\n<enable>1</enable>\n<sensiValue>30</sensiValue>\n"
                   "<reduceFalseAlarm>0</reduceFalseAlarm>\n</rfAlarmCfg>\n")},
      {299, camDoc("<AiCfg version=\"1.1\">\n<smartTrack>0</smartTrack>\n</AiCfg>\n")},
      {232, camDoc("<AudioTask version=\"1.1\">\n<enable>0</enable>\n</AudioTask>\n")},
      {264, camDoc("<audioCfg version=\"1.1\">\n<volume>70</volume>\n</audioCfg>\n")},
      {56, camDoc("<Compression version=\"1.1\">\n<mainStream>\n<frame>15</frame>\n<bitRate>2048</bitRate>\n</mainStream>\n"
                  "<subStream>\n<frame>10</frame>\n<bitRate>256</bitRate>\n</subStream>\n</Compression>\n")},
      {104, camDoc("<SystemGeneral version=\"1.1\">\n<timeZone>-3600</timeZone>\n<osdFormat>DMY</osdFormat>\n"
                   "<timeFormat>0</timeFormat>\n<year>2026</year>\n<month>3</month>\n<day>5</day>\n<hour>14</hour>\n"
                   "<minute>7</minute>\n<second>9</second>\n</SystemGeneral>\n")},
      {146, camDoc("<StreamInfoList version=\"1.1\">\n<StreamInfo>\n<encodeTable>\n<type>mainStream</type>\n"
                   "<framerateTable>25, 15,</framerateTable>\n<bitrateTable>4096,2048</bitrateTable>\n</encodeTable>\n"
                   "<encodeTable>\n<type>subStream</type>\n<framerateTable>15,10</framerateTable>\n"
                   "<bitrateTable>512,256</bitrateTable>\n</encodeTable>\n</StreamInfo>\n</StreamInfoList>\n")},
      {199, camDoc("<Support version=\"1.1\">\n<item>\n<ledCtrl>4128</ledCtrl>\n</item>\n</Support>\n")},  // 0x1020
      {151, camDoc("<AbilityInfo version=\"1.1\">\n<image>\n<subModule>\n<abilityValue>ledState_rw, ispHue_rw"
                   "</abilityValue>\n</subModule>\n</image>\n</AbilityInfo>\n")},
  };
}

// Walks the table's own list of documents and looks each up by its read command, so a command the
// table doesn't know is dropped. One missing from the input gets no entry at all, not an empty
// text; that is how tests stand in for a camera without the document.
DocMap docMap(const std::map<std::uint32_t, std::string>& byCmd) {
  DocMap out;
  for (const settingDoc& d : detail::settingDocs()) {
    if (auto it = byCmd.find(d.get); it != byCmd.end()) out[d] = it->second;
  }
  return out;
}

// ASSERT macros need a function returning void, so an unknown key is recorded with ADD_FAILURE and
// the first row is returned just to have something to refer to. The test then fails even if its
// later checks happen to pass.
const detail::settingDef& tableRow(std::string_view key) {
  for (const auto& r : detail::settingDefs()) {
    if (r.def.Key == key) return r;
  }
  ADD_FAILURE() << "no row " << key;
  return detail::settingDefs().front();
}

// Keeps the order of the input, so comparing two results checks the order of the settings as well
// as which are present.
std::vector<std::string> keysOf(const std::vector<Setting>& s) {
  std::vector<std::string> out;
  for (const Setting& x : s) out.push_back(x.Key);
  return out;
}

// The result points into the given vector and lasts no longer than it does; with a temporary it
// may be used within the same expression and no further. A null result means the setting is not
// offered, which some tests check for.
const Setting* settingByKey(const std::vector<Setting>& s, std::string_view key) {
  for (const Setting& x : s) {
    if (x.Key == key) return &x;
  }
  return nullptr;
}

// The Unix epoch, for writes where the tests don't look at the time. The Clock test passes its own
// moment, because rounding and the zone matter there.
const std::chrono::system_clock::time_point kNow{};

TEST(ReolinkSettingsTable, TheTable) {
  // Order matters here: settingsFrom is expected to give its settings in this same sequence, so a
  // new row has to be added at its place in both lists.
  EXPECT_EQ(keysOf([] {
              std::vector<Setting> all;
              for (const auto& r : detail::settingDefs()) all.push_back(r.def);
              return all;
            }()),
            (std::vector<std::string>{"turn", "daynight", "flicker", "bright", "contrast", "saturation", "sharpen", "hue",
                                      "statusled", "ir", "irbright", "spot", "spotbright", "pir", "pirsens", "pirreduce",
                                      "track", "siren", "volume", "mainfps", "mainrate", "subfps", "subrate", "clock"}));
  const auto& docs = detail::settingDocs();
  ASSERT_EQ(docs.size(), 12u);
  // The first number reads a document and the second writes it, with 0 for one that can't be
  // written. Here 104 is read and 105 written, while 151 is read only.
  EXPECT_EQ(docs[8], (settingDoc{104, 105, true}));
  EXPECT_EQ(docs[11], (settingDoc{151, 0, true}));
  // Documents that can be written must stand first in the list, ahead of index kWritableDocs, and
  // the read-only ones after them. Inserting a read-only document in the middle would break this.
  for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(docs[i].set != 0, i < detail::kWritableDocs) << i;
}

TEST(ReolinkSettingsTable, RowReadsAndWrites) {
  struct Case {
    const char* key;
    std::string doc;
    std::optional<std::string> want;
  };
  auto adv = [](std::string_view inner) { return camDoc("<InputAdvanceCfg>" + std::string(inner) + "</InputAdvanceCfg>"); };
  // Builds the two leaves behind the flicker row, so a case can vary mode and enable separately.
  auto plf = [&](std::string_view mode, std::string_view enable) {
    return adv("<PowerLineFrequency><mode>" + std::string(mode) + "</mode><enable>" + std::string(enable) +
               "</enable></PowerLineFrequency>");
  };
  // Where a row draws on two leaves, both must be there: turn without flip gives no value, and
  // neither does flicker without enable. Mirror 2 counts as not mirrored, so it reads as normal.
  // The motion sensor counts the other way round, the shown value being 101 less the camera's: 30
  // gives 71 and 1 gives 100. The clock row gives "0" for a zone of 0 here and for -3600 in
  // SettingsFrom, so its value is not the zone.
  const Case cases[] = {
      {"turn", adv("<flip>0</flip><mirror>1</mirror>"), "mirror"},
      {"turn", adv("<flip>1</flip><mirror>1</mirror>"), "upside-down"},
      {"turn", adv("<flip>1</flip><mirror>0</mirror>"), "flip"},
      {"turn", adv("<flip>0</flip><mirror>2</mirror>"), "normal"},
      {"turn", adv("<mirror>1</mirror>"), std::nullopt},
      {"flicker", plf("50hz", "0"), "off"},
      {"flicker", plf("60hz", "1"), "60hz"},
      {"flicker", adv("<PowerLineFrequency><mode>50hz</mode></PowerLineFrequency>"), std::nullopt},
      {"pirsens", camDoc("<rfAlarmCfg><sensiValue>30</sensiValue></rfAlarmCfg>"), "71"},
      {"pirsens", camDoc("<rfAlarmCfg><sensiValue>1</sensiValue></rfAlarmCfg>"), "100"},
      {"pirsens", camDoc("<rfAlarmCfg><sensiValue>high</sensiValue></rfAlarmCfg>"), std::nullopt},
      {"statusled", camDoc("<LedState><lightState>open</lightState></LedState>"), "1"},
      {"statusled", camDoc("<LedState><lightState>close</lightState></LedState>"), "0"},
      {"spot", camDoc("<FloodlightTask><alarmMode> 3 </alarmMode></FloodlightTask>"), "3"},
      {"clock", camDoc("<SystemGeneral><timeZone>0</timeZone></SystemGeneral>"), "0"},
      {"clock", camDoc("<SystemGeneral></SystemGeneral>"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.doc);
    EXPECT_EQ(tableRow(c.key).read(c.doc), c.want);
  }

  struct Write {
    const char* key;
    std::string doc;
    const char* value;
    std::string want;
  };
  // One value may touch two leaves. Choosing 50hz sets both the mode and enable, while off clears
  // enable and leaves the mode at 60hz; spot 1 also turns enable on. The sensor value is turned
  // back the same way it is read, 101 - 71 = 30. The bright case shows that a row writes its value
  // unchecked but escaped, replaces the spaces around the old value and leaves the line break
  // before the leaf alone; ranges are the business of valid.
  const Write writes[] = {
      {"turn", adv("<flip>0</flip><mirror>1</mirror>"), "normal", adv("<flip>0</flip><mirror>0</mirror>")},
      {"turn", adv("<flip>0</flip><mirror>0</mirror>"), "upside-down", adv("<flip>1</flip><mirror>1</mirror>")},
      {"flicker", plf("60hz", "0"), "50hz", plf("50hz", "1")},
      {"flicker", plf("60hz", "1"), "off", plf("60hz", "0")},
      {"pirsens", camDoc("<rfAlarmCfg><sensiValue>50</sensiValue></rfAlarmCfg>"), "71",
       camDoc("<rfAlarmCfg><sensiValue>30</sensiValue></rfAlarmCfg>")},
      {"statusled", camDoc("<LedState><lightState>open</lightState></LedState>"), "0",
       camDoc("<LedState><lightState>close</lightState></LedState>")},
      {"spot", camDoc("<FloodlightTask><enable>0</enable><alarmMode>0</alarmMode></FloodlightTask>"), "1",
       camDoc("<FloodlightTask><enable>1</enable><alarmMode>1</alarmMode></FloodlightTask>")},
      {"bright", camDoc("<VideoInput>\n<bright> 128 </bright><hue>1</hue></VideoInput>"), "<9>",
       camDoc("<VideoInput>\n<bright>&lt;9&gt;</bright><hue>1</hue></VideoInput>")},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(std::string(w.key) + " = " + w.value);
    auto got = tableRow(w.key).write(w.doc, w.value, kNow);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, w.want);
  }
  // A write edits leaves that exist and doesn't add them. A document without the volume leaf gives
  // an error naming the path, instead of sending the camera something it never showed.
  auto missing = tableRow("volume").write(camDoc("<audioCfg/>"), "5", kNow);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "reolink: the camera's settings have no audioCfg/volume");
}

TEST(ReolinkSettingsTable, SpotChoices) {
  const std::string sched = camDoc(
      "<FloodlightTask><schedule><startHour>22</startHour><startMin>0</startMin><endHour>6</endHour>"
      "<endMin>30</endMin></schedule></FloodlightTask>");
  // Joins the values without a separator, which stays readable because each is a single character:
  // "065" means the choices 0, 6 and 5.
  auto values = [](const std::vector<Choice>& cs) {
    std::string out;
    for (const Choice& c : cs) out += c.Value;
    return out;
  };
  struct Case {
    std::int64_t flags;
    std::string doc;
    std::string want;  // the choices' values in order
  };
  // Read together, the cases show what each bit does. With no bits the choices are 0 and 1. 0x40
  // takes away 1, and also the 5 that 0x4000 would bring along with 6; adding 0x2000 brings 5
  // back, hence "065". 0x20 adds 3 and 0x10 adds 2.
  const Case cases[] = {
      {0x40, sched, "0"},
      {0x4000 | 0x40, sched, "06"},
      {0x4000, sched, "0165"},
      {0x4000 | 0x2000 | 0x40, sched, "065"},
      {0x20 | 0x10, sched, "0132"},
      {0, sched, "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(values(detail::spotChoices(c.flags, c.doc)), c.want);
  }
  // The order is fixed as 0, 1, 3, 2, 6, 5 and doesn't follow the numbers. The label of 3 is built
  // from the document's schedule, with hours and minutes padded to two digits: end hour 6 and
  // minute 30 give 06:30.
  auto labels = detail::spotChoices(0x20 | 0x10 | 0x4000, sched);
  EXPECT_EQ(labels, (std::vector<Choice>{{"0", "Off"},
                                         {"1", "On at night when something moves"},
                                         {"3", "On from 22:00 to 06:30"},
                                         {"2", "On all night"},
                                         {"6", "Adaptive: the camera picks when, and how bright"},
                                         {"5", "When something moves at night, at an adaptive brightness"}}));
  // With 0x20 alone the choices are 0, 1 and 3, so index 2 is the scheduled one. A schedule
  // lacking any of its four numbers can't be put into words, and the general label takes over.
  EXPECT_EQ(detail::spotChoices(0x20, camDoc("<FloodlightTask><schedule><startHour>22</startHour></schedule>"
                                             "</FloodlightTask>"))[2]
                .Label,
            "On at set times");
}

TEST(ReolinkSettingsTable, StreamChoices) {
  // Indexing the temporary map and copying the text keeps the document alive after the map is
  // gone; a reference here would dangle.
  const std::string list = cameraDocs()[146];
  EXPECT_EQ(detail::streamChoices(list, "mainStream", "framerateTable"), (std::vector<std::string>{"25", "15"}));
  EXPECT_EQ(detail::streamChoices(list, "subStream", "bitrateTable"), (std::vector<std::string>{"512", "256"}));
  // An unknown stream and a document cut off in the middle both give an empty list and no error.
  // An empty list in turn is what hides the stream rows.
  EXPECT_TRUE(detail::streamChoices(list, "extStream", "bitrateTable").empty());
  EXPECT_TRUE(detail::streamChoices("<body><StreamInfoList>", "mainStream", "bitrateTable").empty());
  // Only the first stream description counts.
  const std::string later = camDoc(
      "<StreamInfoList><StreamInfo><encodeTable><type>subStream</type><bitrateTable>1</bitrateTable></encodeTable>"
      "</StreamInfo><StreamInfo><encodeTable><type>mainStream</type><bitrateTable>2</bitrateTable></encodeTable>"
      "</StreamInfo></StreamInfoList>");
  // The main stream appears just in the second StreamInfo, so nothing is found even though the
  // document holds a matching table.
  EXPECT_TRUE(detail::streamChoices(later, "mainStream", "bitrateTable").empty());
}

TEST(ReolinkSettingsTable, Clock) {
  auto c = detail::cameraTime(cameraDocs()[104]);
  ASSERT_TRUE(c.has_value());
  // The sign turns over between document and text: -3600 seconds west is one hour east, shown as
  // UTC+01:00. Below, 19800 seconds is 330 minutes west, so UTC-05:30, and minute 5 is padded to
  // 05.
  EXPECT_EQ(detail::clockText(*c), "Mar 5 14:07 (UTC+01:00)");
  // The camera counts its zone in seconds west of UTC.
  auto west = detail::cameraTime(camDoc(
      "<SystemGeneral><timeZone>19800</timeZone><year>2026</year><month>12</month><day>31</day><hour>9</hour>"
      "<minute>5</minute><second>0</second></SystemGeneral>"));
  ASSERT_TRUE(west.has_value());
  EXPECT_EQ(detail::clockText(*west), "Dec 31 09:05 (UTC-05:30)");
  // A time with missing parts is no time at all: having the year and zone without month, day and
  // hour gives nothing, not a date filled up with zeros.
  EXPECT_FALSE(detail::cameraTime(camDoc("<SystemGeneral><timeZone>0</timeZone><year>2026</year></SystemGeneral>")));

  using namespace std::chrono;
  // The time passed in is already local and goes into the fields unchanged; the offset is in
  // seconds east and is written with its sign turned, 3600 becoming -3600. The two formats are
  // text from the camera and are escaped, so "a&b" comes out as "a&amp;b".
  EXPECT_EQ(detail::clockDoc(sys_days{2026y / March / 5} + 14h + 7min + 9s, 3600, "DMY", "a&b"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<SystemGeneral version=\"1.1\">\n"
            "<timeZone>-3600</timeZone>\n<osdFormat>DMY</osdFormat>\n<timeFormat>a&amp;b</timeFormat>\n"
            "<year>2026</year>\n<month>3</month>\n<day>5</day>\n<hour>14</hour>\n<minute>7</minute>\n"
            "<second>9</second>\n</SystemGeneral>\n</body>\n");

  // The row writes the helper's time in the system's zone, to the nearest
  // second.
  const char* before = std::getenv("TZ");
  // The value is copied before setenv, which may invalidate the text that getenv pointed to. After
  // that, the old pointer serves just to tell whether the variable was set.
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  // 10:59:59.6 UTC rounds up to 11:00:00, and Kolkata's 5 h 30 min on top make 16:30:00, the time
  // expected below. Cutting off the fraction would give 16:29:59, so the check tells rounding from
  // truncation.
  const auto now = sys_days{2026y / July / 1} + 10h + 59min + 59s + 600ms;
  auto doc = tableRow("clock").write(cameraDocs()[104], "1", now);
  auto noFormat = tableRow("clock").write(camDoc("<SystemGeneral><timeZone>0</timeZone><osdFormat>DMY</osdFormat>"
                                            "</SystemGeneral>"),
                                     "1", now);
  // The zone belongs to the whole process, so it is put back before the results are looked at: a
  // failing ASSERT leaves the test at once and would otherwise pass Kolkata's zone on to later
  // tests. A variable that was unset is removed again and not left empty, since the C library may
  // treat the two differently.
  if (before != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  // The zone comes from the system, 19800 seconds east, but both format fields are taken over from
  // the camera's own document.
  EXPECT_EQ(*doc, detail::clockDoc(sys_days{2026y / July / 1} + 16h + 30min, 19800, "DMY", "0"));
  ASSERT_FALSE(noFormat.has_value());
  EXPECT_EQ(noFormat.error().Text(), "reolink: the camera didn't say its clock's format");
}

TEST(ReolinkSettingsTable, SettingsFrom) {
  auto all = detail::settingsFrom(docMap(cameraDocs()));
  EXPECT_EQ(keysOf(all), (std::vector<std::string>{"turn", "daynight", "flicker", "bright", "contrast", "saturation",
                                                 "sharpen", "hue", "statusled", "ir", "irbright", "spot", "spotbright",
                                                 "pir", "pirsens", "pirreduce", "track", "siren", "volume", "mainfps",
                                                 "mainrate", "subfps", "subrate", "clock"}));
  const Setting* turn = settingByKey(all, "turn");
  EXPECT_EQ(turn->Value, "mirror");
  EXPECT_EQ(turn->Help, "For a camera hung upside down, choose Upside down.");
  EXPECT_EQ(settingByKey(all, "flicker")->Value, "off");
  EXPECT_EQ(settingByKey(all, "pirsens")->Value, "71");
  EXPECT_EQ(settingByKey(all, "contrast")->Help, "128 is the camera's usual.");
  // A value the table does not know is offered as it stands.
  const Setting* ir = settingByKey(all, "ir");
  EXPECT_EQ(ir->Value, "open");
  EXPECT_EQ(ir->Choices.back(), (Choice{"open", "As set in the Reolink app"}));
  // The table's two choices plus the camera's own value added at the end. Without the added one,
  // the present value would match no choice.
  EXPECT_EQ(ir->Choices.size(), 3u);
  const Setting* spot = settingByKey(all, "spot");  // ledCtrl 0x1020: scheduled, motion
  EXPECT_EQ(spot->Choices, (std::vector<Choice>{{"0", "Off"},
                                                {"1", "On at night when something moves"},
                                                {"3", "On from 22:00 to 06:30"}}));
  const Setting* bright = settingByKey(all, "spotbright");
  // The bounds come from brightness_min and brightness_max in the camera's document, here 10 and
  // 90.
  EXPECT_EQ(bright->Min, 10);
  EXPECT_EQ(bright->Max, 90);
  const Setting* rate = settingByKey(all, "mainrate");
  EXPECT_EQ(rate->Value, "2048");
  // Choices keep the order of the camera's own list, highest first here, and gain the unit in the
  // label while the value stays the bare number.
  EXPECT_EQ(rate->Choices, (std::vector<Choice>{{"4096", "4096 kbit/s"}, {"2048", "2048 kbit/s"}}));
  EXPECT_EQ(settingByKey(all, "subfps")->Choices.front(), (Choice{"15", "15 frames a second"}));
  EXPECT_EQ(settingByKey(all, "mainfps")->Choices.back(), (Choice{"15", "15 frames a second"}));
  const Setting* clock = settingByKey(all, "clock");
  EXPECT_EQ(clock->Value, "0");
  EXPECT_EQ(clock->Kind, "action");
  // For the clock, the present time is shown in the help text, because its value stays "0" as an
  // action to be triggered.
  EXPECT_EQ(clock->Help, "The camera's clock says Mar 5 14:07 (UTC+01:00).");

  struct Case {
    const char* name;
    std::map<std::uint32_t, std::string> change;  // documents replaced (empty text: left out)
    std::set<std::string> hidden;
  };
  // Missing knowledge hides nothing: without the ability list and the flags, or with an ability
  // list that can't be read, the rows stay. A list that can be read but doesn't name ledState
  // hides both night-vision rows. Flags of 32 lack the 0x1000 bit that 4128 has, and that hides
  // irbright alone. A missing settings document or stream list, by contrast, takes away the rows
  // built on it.
  const Case cases[] = {
      {"no stream list", {{146, ""}}, {"mainfps", "mainrate", "subfps", "subrate"}},
      {"ability list without the night-vision lights",
       {{151, camDoc("<AbilityInfo><image><subModule><abilityValue>ispHue_rw</abilityValue></subModule></image>"
                     "</AbilityInfo>")}},
       {"ir", "irbright"}},
      {"unreadable ability list", {{151, camDoc("<AbilityInfo><image></image></AbilityInfo>")}}, {}},
      {"flags without night-vision brightness",
       {{199, camDoc("<Support><item><ledCtrl>32</ledCtrl></item></Support>")}},
       {"irbright"}},
      {"no flags and no ability list", {{199, ""}, {151, ""}}, {}},
      {"no picture document", {{26, ""}}, {"turn", "daynight", "flicker", "bright", "contrast", "saturation", "sharpen", "hue"}},
      {"spotlight without narrower bounds", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto docs = cameraDocs();
    for (const auto& [cmd, doc] : c.change) {
      if (doc.empty()) {
        docs.erase(cmd);
      } else {
        docs[cmd] = doc;
      }
    }
    auto got = detail::settingsFrom(docMap(docs));
    const auto gotKeys = keysOf(got);
    const std::set<std::string> shown(gotKeys.begin(), gotKeys.end());
    for (const auto& r : detail::settingDefs()) {
      // Goes over the whole table and compares both ways, so a row hidden by mistake fails just
      // like one that should have gone but is still shown.
      EXPECT_EQ(shown.contains(r.def.Key), !c.hidden.contains(r.def.Key)) << r.def.Key;
    }
  }
  // Without flags the spotlight keeps the table's two choices.
  auto docs = cameraDocs();
  docs.erase(199);
  EXPECT_EQ(settingByKey(detail::settingsFrom(docMap(docs)), "spot")->Choices.size(), 2u);
}

TEST(ReolinkSettingsTable, Valid) {
  Setting number{"n", "", "", "", "number", 0, 255, {}, ""};
  Setting check{"c", "", "", "", "check", 0, 0, {}, ""};
  Setting choice{"ch", "", "", "", "choice", 0, 0, {{"auto", "A"}, {"close", "C"}}, ""};
  // A kind that valid doesn't know: even 5, well within 0 to 10, is refused, so a new kind has to
  // be added to valid before its values are taken.
  Setting odd{"o", "", "", "", "slider", 0, 10, {}, ""};
  struct Case {
    const Setting* s;
    const char* value;
    bool want;
  };
  // Both bounds are allowed values, and so is a leading plus sign, but spaces, fractions and empty
  // text are not. A check takes exactly "1" or "0", and a choice has to match in upper and lower
  // case as well.
  const Case cases[] = {
      {&number, "0", true},     {&number, "255", true},  {&number, "+12", true}, {&number, "256", false},
      {&number, "-1", false},   {&number, "1.5", false}, {&number, "", false},   {&number, " 5", false},
      {&check, "1", true},      {&check, "0", true},     {&check, "true", false}, {&choice, "close", true},
      {&choice, "Close", false}, {&odd, "5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s->Kind) + " " + c.value);
    EXPECT_EQ(detail::valid(c.value, *c.s), c.want);
  }
}

// A camera that keeps its documents and takes them back whole.
struct SettingsCamera {
  // Held by the handler while it looks at or changes the fields below, except when it moves the
  // clock.
  std::mutex mu;
  std::map<std::uint32_t, std::string> docs = cameraDocs();
  std::map<std::uint32_t, std::uint16_t> setStatus;  // answers other than 200
  std::set<std::uint32_t> keepsOld;                  // set commands answered 200 but not kept
  std::set<std::uint32_t> closeOn;                   // commands that end the connection
  std::set<std::uint32_t> silent;                    // host reads whose deadline the camera lets pass
  std::map<std::uint32_t, std::string> sets;         // the last document written, by set command
  // Not owned, and needed once silent names a command, since that branch uses it without a check.
  // The timeout has to be as long as the connection's own, or moving the clock wouldn't pass the
  // deadline.
  platform::testing::FakeClock* clock = nullptr;
  std::chrono::steady_clock::duration timeout{};

  // Turns a write command into the read command of the same document, such as 105 into 104, or
  // gives 0 if the command writes nothing. Read-only documents carry 0 as their write command, so
  // without the test for 0 a command 0 would match one of them.
  static std::uint32_t getOf(std::uint32_t set) {
    for (const settingDoc& d : detail::settingDocs()) {
      if (d.set == set && set != 0) return d.get;
    }
    return 0;
  }

  // The handler holds a bare pointer to this object, which therefore has to outlive the FakeCamera
  // using it; the tests declare it first, so it is destroyed last. The branches go from the most
  // drastic down: hang up, stay silent, take a write, answer a read. A command in closeOn is thus
  // neither recorded nor answered.
  FakeCamera::Handler handler() {
    return [this](Session& s, const Request& r) {
      std::unique_lock lk(mu);
      const std::uint32_t cmd = r.msg.cmd;
      if (closeOn.contains(cmd)) {
        s.Close();
        return;
      }
      if (silent.contains(cmd)) {
        // Released first, so that whatever the clock's advance sets going doesn't have to wait for
        // this lock.
        lk.unlock();
        // A host request's one deadline, set before its write, covers its
        // reads too: moving the clock past it ends the wait, whether or not
        // the read has begun.
        clock->Advance(timeout);
        return;
      }
      if (const std::uint32_t get = getOf(cmd); get != 0) {
        sets[cmd] = r.payload;
        // setStatus changes just the reply: a write answered with 500 is still stored unless
        // keepsOld names it as well. Either way it has been noted in sets above, so a test can see
        // what was sent.
        if (!keepsOld.contains(cmd)) docs[get] = r.payload;
        auto st = setStatus.find(cmd);
        s.Send(cmd, r.msg.id, st == setStatus.end() ? 200 : st->second, "");
        return;
      }
      auto it = docs.find(cmd);
      // A document the camera doesn't have is answered with 400, which Settings takes as a feature
      // that isn't there and not as a failure.
      if (it == docs.end()) {
        s.Send(cmd, r.msg.id, 400, "");
        return;
      }
      s.Send(cmd, r.msg.id, 200, it->second);
    };
  }
};

// Connects over loopback and signs in, so a test starts with a connection ready for settings. The
// sign-in doesn't show up in the camera's Commands, which is why the expected lists begin with 26.
std::unique_ptr<Conn> dialSettings(const FakeCamera& cam, platform::Clock* clock = nullptr) {
  auto c = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", cam.Port());
  EXPECT_TRUE(c.has_value());
  auto conn = NewConn(WrapTCP(std::move(*c), clock));
  EXPECT_TRUE(conn->Login("admin", "secret-pass1").has_value());
  return conn;
}

TEST(ReolinkSettings, ReadsEveryDocument) {
  SettingsCamera m;
  m.docs.erase(289);  // no spotlight: answered 400, left out
  FakeCamera cam({}, m.handler());
  auto conn = dialSettings(cam);
  auto got = conn->Settings();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, detail::settingsFrom(docMap(m.docs)));
  EXPECT_EQ(settingByKey(*got, "spot"), nullptr);
  // 289 is still asked for though the camera refuses it, and the order is that of settingDocs. The
  // checks below rely on this: request 0 is the channel read 26, request 8 the host read 104.
  EXPECT_EQ(cam.Commands(), (std::vector<std::uint32_t>{26, 208, 289, 212, 299, 232, 264, 56, 104, 146, 199, 151}));
  // Channel requests carry the channel extension; host requests do not.
  const auto reqs = cam.Requests();
  EXPECT_NE(reqs[0].ext.find("<channelId>0</channelId>"), std::string::npos);
  EXPECT_EQ(reqs[8].msg.id & 0xFF, detail::kHostChannel);
  EXPECT_FALSE(reqs[8].msg.payload.has_value());
}

TEST(ReolinkSettings, TimeOuts) {
  // Only the stream list times out: the video rows go, the rest stay.
  platform::testing::FakeClock clock;
  SettingsCamera m;
  m.clock = &clock;
  m.timeout = std::chrono::seconds(10);
  m.silent = {146};
  FakeCamera cam({}, m.handler());
  auto conn = dialSettings(cam, &clock);
  auto got = conn->Settings();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto docs = cameraDocs();
  docs.erase(146);
  // A document that timed out has the same effect as one the camera lacks, so the expected keys
  // come from the map without 146.
  EXPECT_EQ(keysOf(*got), keysOf(detail::settingsFrom(docMap(docs))));
  EXPECT_EQ(settingByKey(*got, "mainrate"), nullptr);

  // Nothing answers: the time-out itself.
  FakeCamera silent({}, [](Session&, const Request&) {});
  auto quiet = dialSettings(silent);
  // This connection runs without the fake clock, so the waiting is real. Time-outs don't stop the
  // reading, and twelve requests of up to 20 ms each add up to about a quarter of a second.
  quiet->Timeout = std::chrono::milliseconds(20);
  auto none = quiet->Settings();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(platform::Is(none.error(), platform::net::ErrTimeout)) << none.error().Text();
  EXPECT_EQ(silent.Commands().size(), 12u);

  // Another error ends the reading at once.
  SettingsCamera closing;
  closing.closeOn = {208};
  FakeCamera gone({}, closing.handler());
  auto broken = dialSettings(gone);
  auto err = broken->Settings();
  ASSERT_FALSE(err.has_value());
  EXPECT_FALSE(platform::Is(err.error(), platform::net::ErrTimeout));
  // 208 is second in the order, so 26 has been answered by then; nothing after 208 is asked for,
  // and the settings already read are not returned.
  EXPECT_EQ(gone.Commands(), (std::vector<std::uint32_t>{26, 208}));
}

TEST(ReolinkSettings, SetSettingsEditsLeafByLeaf) {
  SettingsCamera m;
  FakeCamera cam({}, m.handler());
  auto conn = dialSettings(cam);
  const auto before = cameraDocs();
  // Numbers are compared by value, so "0128" equals the camera's 128 and changes nothing, while
  // "+100" is stored as plain 100. Hue 300 lies above 255 and siren takes just 0 or 1; both are
  // reported without holding back the rest. The unknown key is passed over without a problem, and
  // clock "0" doesn't trigger the action.
  auto r = conn->SetSettings({{"bright", "0128"},  // the same value: nothing
                              {"contrast", "+100"},
                              {"hue", "300"},
                              {"turn", "normal"},
                              {"pirsens", "100"},  // the camera counts 1 for the highest
                              {"clock", "0"},
                              {"ir", "open"},  // already so
                              {"nope", "1"},
                              {"siren", "yes"}},
                             kNow);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Problems, (std::vector<std::string>{"Hue: \"300\" isn't one of its values",
                                                   "Siren on motion: \"yes\" isn't one of its values"}));
  // One write per changed document; only the changed leaves differ.
  std::vector<std::uint32_t> writes;
  for (const auto& [cmd, doc] : m.sets) writes.push_back(cmd);
  EXPECT_EQ(writes, (std::vector<std::uint32_t>{25, 213}));
  // The expected text starts from the camera's original document, so bright and hue must still be
  // as they were. Choosing normal writes both mirror and flip, even though flip was already 0.
  auto picture = detail::xmlSet(before.at(26), {{"VideoInput/contrast", "100"},
                                                {"InputAdvanceCfg/mirror", "0"},
                                                {"InputAdvanceCfg/flip", "0"}});
  EXPECT_EQ(m.sets[25], *picture);
  EXPECT_EQ(m.sets[213], *detail::xmlSet(before.at(212), {{"rfAlarmCfg/sensiValue", "1"}}));
  const auto cmds = cam.Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 26u), 2);  // read, then read back
  // These values come from the second read of the documents, so they show what the camera holds
  // now and not merely what was asked for.
  EXPECT_EQ(settingByKey(r->Settings, "contrast")->Value, "100");
  EXPECT_EQ(settingByKey(r->Settings, "turn")->Value, "normal");
  EXPECT_EQ(settingByKey(r->Settings, "pirsens")->Value, "100");
}

TEST(ReolinkSettings, SetSettingsProblems) {
  SettingsCamera m;
  // 265 writes the volume document read by 264, and 209 the light document read by 208. Together
  // with the clock document below, which lacks both formats, each of the three changes fails in a
  // different way.
  m.keepsOld = {265};
  m.setStatus = {{209, 500}};
  m.docs[104] = camDoc("<SystemGeneral version=\"1.1\">\n<timeZone>0</timeZone>\n</SystemGeneral>\n");
  FakeCamera cam({}, m.handler());
  auto conn = dialSettings(cam);
  auto r = conn->SetSettings({{"volume", "20"}, {"statusled", "0"}, {"clock", "1"}}, kNow);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Problems come in the order of the work, not of the request: first a document that couldn't be
  // built, then a write the camera refused, then a value found unchanged on reading back. Volume
  // was asked for first and is reported last.
  EXPECT_EQ(r->Problems,
            (std::vector<std::string>{"Set the camera's clock to the helper's: reolink: the camera didn't say its clock's format",
                                      "the camera refused a change (command 209 said 500)",
                                      "Speaker volume: the camera kept its old value"}));
  EXPECT_FALSE(m.sets.contains(105));

  // The clock action writes its own document and is never "kept".
  SettingsCamera fresh;
  FakeCamera cam2({}, fresh.handler());
  auto conn2 = dialSettings(cam2);
  auto c = conn2->SetSettings({{"clock", "1"}}, kNow);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  // The message after << is evaluated just when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(c->Problems.empty()) << c->Problems.front();
  ASSERT_TRUE(fresh.sets.contains(105));
  EXPECT_EQ(detail::xmlGet(fresh.sets[105], "SystemGeneral/osdFormat"), "DMY");
  // Although "1" was asked for, the value reads "0" again afterwards. Comparing the two as for
  // other rows would report a kept value each time the clock is set.
  EXPECT_EQ(settingByKey(c->Settings, "clock")->Value, "0");

  // A transport error ends it and carries the problems so far.
  SettingsCamera closing;
  closing.closeOn = {25};
  FakeCamera cam3({}, closing.handler());
  auto conn3 = dialSettings(cam3);
  // Hue is refused before anything is sent; bright then needs write command 25, on which the
  // camera hangs up. The error has to carry the hue line, since no result is returned that could
  // hold it.
  auto t = conn3->SetSettings({{"hue", "999"}, {"bright", "1"}}, kNow);
  ASSERT_FALSE(t.has_value());
  const auto* lines = platform::As<SettingProblems>(t.error());
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->lines, (std::vector<std::string>{"Hue: \"999\" isn't one of its values"}));
}

}  // namespace
}  // namespace brivanta::reolink
