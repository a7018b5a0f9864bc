// The camera settings table and the two operations over it: reading every
// document to show what the camera has, and changing settings leaf by leaf,
// writing each changed document once and reading everything again to see
// what the camera kept.
#include "internal/reolink/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "internal/reolink/conn.h"
#include "internal/reolink/xml_leaf.h"
#include "internal/reolink/xml_tokens.h"
#include "internal/reolink/xml_tree.h"
#include "platform/net/socket.h"
#include "platform/strings.h"

namespace brivanta::reolink {

namespace {

using detail::DocMap;
using detail::settingDef;
using detail::settingDoc;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using std::chrono::system_clock;

// The documents, by what they hold.
constexpr settingDoc kPictureDoc{26, 25, false};
constexpr settingDoc kLedDoc{208, 209, false};
constexpr settingDoc kSpotDoc{289, 290, false};
constexpr settingDoc kPirDoc{212, 213, false};
constexpr settingDoc kAiDoc{299, 300, false};
constexpr settingDoc kSirenDoc{232, 231, false};
constexpr settingDoc kSpeakerDoc{264, 265, false};
constexpr settingDoc kVideoDoc{56, 57, false};
constexpr settingDoc kClockDoc{104, 105, true};
constexpr settingDoc kStreamsDoc{146, 0, true};
constexpr settingDoc kSupportDoc{199, 0, true};
constexpr settingDoc kAbilityDoc{151, 0, true};  // read with Abilities

// Label for a current value that the table's choices don't list; settingsFrom adds it.
constexpr std::string_view kFromTheApp = "As set in the Reolink app";
constexpr std::string_view kPictureHelp = "128 is the camera's usual.";

// The pointer is into docs and lasts only as long as that entry. Null means the document wasn't
// read, because its request timed out or the camera answered with a status other than 200.
const std::string* docIn(const DocMap& docs, const settingDoc& d) {
  auto it = docs.find(d);
  return it == docs.end() ? nullptr : &it->second;
}

// A missing leaf and a leaf that isn't a plain decimal integer both give nothing, so callers treat
// them alike.
std::optional<std::int64_t> leafInt(std::string_view doc, std::string_view path) {
  auto t = detail::xmlGet(doc, path);
  if (!t) return std::nullopt;
  return detail::parseDecimal(*t);
}

// Rows whose reads or writes span several leaves.
detail::rowAccess turnAccess() {
  // Joins two camera switches into one choice. Both leaves must be present, or the setting isn't
  // shown; a write sets both, so no earlier flip or mirror is left over. "mirror" writes flip 0
  // and mirror 1.
  return {
      [](std::string_view doc) -> std::optional<std::string> {
        auto flip = detail::xmlGet(doc, "InputAdvanceCfg/flip");
        auto mirror = detail::xmlGet(doc, "InputAdvanceCfg/mirror");
        if (!flip || !mirror) return std::nullopt;
        const bool f = *flip == "1", m = *mirror == "1";
        if (f && m) return "upside-down";
        if (m) return "mirror";
        if (f) return "flip";
        return "normal";
      },
      [](std::string_view doc, std::string_view v, system_clock::time_point) {
        const bool f = v == "upside-down" || v == "flip";
        const bool m = v == "upside-down" || v == "mirror";
        return detail::xmlSet(doc, {{"InputAdvanceCfg/flip", f ? "1" : "0"}, {"InputAdvanceCfg/mirror", m ? "1" : "0"}});
      },
  };
}

// The camera keeps an enable switch beside the mode. With enable at "0" the setting reads "off"
// whatever the mode says, and choosing "off" leaves the mode leaf as it was. Choosing "50hz"
// writes enable 1 and mode 50hz together.
detail::rowAccess flickerAccess() {
  return {
      [](std::string_view doc) -> std::optional<std::string> {
        auto mode = detail::xmlGet(doc, "InputAdvanceCfg/PowerLineFrequency/mode");
        auto enable = detail::xmlGet(doc, "InputAdvanceCfg/PowerLineFrequency/enable");
        if (!mode || !enable) return std::nullopt;
        return *enable == "0" ? "off" : *mode;
      },
      [](std::string_view doc, std::string_view v, system_clock::time_point) {
        if (v == "off") return detail::xmlSet(doc, {{"InputAdvanceCfg/PowerLineFrequency/enable", "0"}});
        return detail::xmlSet(doc, {{"InputAdvanceCfg/PowerLineFrequency/enable", "1"},
                                    {"InputAdvanceCfg/PowerLineFrequency/mode", std::string(v)}});
      },
  };
}

// Only alarmMode is read, but a write puts the same value in both leaves: choosing "1" sets
// alarmMode and enable to 1.
detail::rowAccess spotAccess() {
  return {
      [](std::string_view doc) { return detail::xmlGet(doc, "FloodlightTask/alarmMode"); },
      [](std::string_view doc, std::string_view v, system_clock::time_point) {
        return detail::xmlSet(doc, {{"FloodlightTask/alarmMode", std::string(v)},
                                    {"FloodlightTask/enable", std::string(v)}});
      },
  };
}

// The local wall time and offset east of UTC of t, to the nearest second.
detail::cameraClock localClock(system_clock::time_point t) {
  // Adding half a second before the floor rounds to the nearest second: 12:00:00.600 becomes
  // 12:00:01.
  const auto s = std::chrono::floor<std::chrono::seconds>(t + std::chrono::milliseconds(500));
  const std::time_t tt = system_clock::to_time_t(s);
  std::tm lt{};
  ::localtime_r(&tt, &lt);
  // The offset is added to the time itself, so the result reads as wall time when its fields are
  // taken out as if it were UTC. It is no longer a true instant.
  return {s + std::chrono::seconds(lt.tm_gmtoff), lt.tm_gmtoff};
}

// The clock row is an action, so it has no value of its own. Reading gives a constant "0" and
// serves only to show the row when the document has a time zone.
detail::rowAccess clockAccess() {
  return {
      [](std::string_view doc) -> std::optional<std::string> {
        if (!detail::xmlGet(doc, "SystemGeneral/timeZone")) return std::nullopt;
        return "0";
      },
      [](std::string_view doc, std::string_view, system_clock::time_point now) -> Result<std::string> {
        // The two formats are the user's choices on the camera. They are carried into the new
        // document, since clockDoc builds it from scratch instead of replacing leaves; without
        // them the write is refused here.
        auto osd = detail::xmlGet(doc, "SystemGeneral/osdFormat");
        auto tf = detail::xmlGet(doc, "SystemGeneral/timeFormat");
        if (!osd || !tf) return Fail(Errorf("reolink: the camera didn't say its clock's format"));
        const detail::cameraClock c = localClock(now);
        return detail::clockDoc(c.local, c.offset, *osd, *tf);
      },
  };
}

// Needs both the support flags and the spotlight document. If either is missing, the two choices
// given in the table stay.
void adjustSpot(Setting& s, const DocMap& docs) {
  auto flags = detail::ledCtrl(docs);
  const std::string* doc = docIn(docs, kSpotDoc);
  if (flags && doc) s.Choices = detail::spotChoices(*flags, *doc);
}

void adjustSpotBright(Setting& s, const DocMap& docs) {
  const std::string* doc = docIn(docs, kSpotDoc);
  if (!doc) return;
  auto lo = leafInt(*doc, "FloodlightTask/brightness_min");
  auto hi = leafInt(*doc, "FloodlightTask/brightness_max");
  // The camera's limits replace the table's 1 to 100 only when both are there and make a real
  // range. Limits of 0 and 0, for example, are ignored.
  if (lo && hi && *lo < *hi) {
    s.Min = *lo;
    s.Max = *hi;
  }
}

// Puts the camera's present time in the help text, so the user can see whether the clock needs
// setting. A document that can't be read as a time leaves the help empty.
void adjustClock(Setting& s, const DocMap& docs) {
  const std::string* doc = docIn(docs, kClockDoc);
  if (!doc) return;
  if (auto c = detail::cameraTime(*doc)) s.Help = "The camera's clock says " + detail::clockText(*c) + ".";
}

// Hidden when the ability list is readable and lacks the night-vision lights.
bool lacksNightLights(const DocMap& docs) {
  // An ability list that wasn't read or has no entries is no proof that the lights are missing, so
  // the setting stays visible then.
  const auto n = detail::nightLights(docs);
  return n.readable && !n.found;
}

// A clear 0x1000 flag is enough to hide the row. When the flag is set, or the support document
// gave no flags, the ability list decides as it does for the lights themselves.
bool lacksNightBrightness(const DocMap& docs) {
  if (auto flags = detail::ledCtrl(docs)) {
    if ((*flags & 0x1000) == 0) return true;
  }
  return lacksNightLights(docs);
}

// Builds the table once for settingDefs. Row order matters: settingsFrom shows rows in this order,
// and SetSettings applies the changes to one document in the same order.
std::vector<settingDef> buildDefs() {
  std::vector<settingDef> rows;
  auto add = [&](Setting s, settingDoc doc, detail::rowAccess rw) -> settingDef& {
    rows.push_back(settingDef{std::move(s), doc, std::move(rw.read), std::move(rw.write), nullptr, nullptr});
    // The reference is good only until the next add, because push_back may move the rows. It is
    // used within the same statement, to hang an adjust or lacks on the new row.
    return rows.back();
  };
  // The two zeros fill Min and Max, which valid doesn't look at for a choice. Value stays empty
  // here; settingsFrom fills it in a copy.
  auto choice = [](std::string key, std::string group, std::string label, std::string help,
                   std::vector<Choice> choices) {
    return Setting{std::move(key), std::move(group), std::move(label), std::move(help), "choice", 0, 0,
                   std::move(choices), ""};
  };
  auto number = [](std::string key, std::string group, std::string label, std::string help, std::int64_t lo,
                   std::int64_t hi) {
    return Setting{std::move(key), std::move(group), std::move(label), std::move(help), "number", lo, hi, {}, ""};
  };
  auto check = [](std::string key, std::string group, std::string label, std::string help) {
    return Setting{std::move(key), std::move(group), std::move(label), std::move(help), "check", 0, 0, {}, ""};
  };

  add(choice("turn", "Picture", "Picture turned", "For a camera hung upside down, choose Upside down.",
             {{"normal", "Normal"},
              {"upside-down", "Upside down"},
              {"mirror", "Mirrored left to right"},
              {"flip", "Flipped top to bottom"}}),
      kPictureDoc, turnAccess());
  add(choice("daynight", "Picture", "Color or black and white",
             "Automatic shows color by day and black and white in the dark.",
             {{"auto", "Automatic"}, {"color", "Always color"}, {"blackAndWhite", "Always black and white"}}),
      kPictureDoc, detail::leaf("InputAdvanceCfg/DayNight/mode"));
  add(choice("flicker", "Picture", "Stop flicker under lights",
             "The mains frequency where you live: 60 Hz in North America, 50 Hz in most other places. Only matters "
             "indoors.",
             {{"off", "Off"}, {"60hz", "60 Hz"}, {"50hz", "50 Hz"}}),
      kPictureDoc, flickerAccess());
  add(number("bright", "Picture", "Brightness", std::string(kPictureHelp), 0, 255), kPictureDoc,
      detail::leaf("VideoInput/bright"));
  add(number("contrast", "Picture", "Contrast", std::string(kPictureHelp), 0, 255), kPictureDoc,
      detail::leaf("VideoInput/contrast"));
  add(number("saturation", "Picture", "Color strength", std::string(kPictureHelp), 0, 255), kPictureDoc,
      detail::leaf("VideoInput/saturation"));
  add(number("sharpen", "Picture", "Sharpness", std::string(kPictureHelp), 0, 255), kPictureDoc,
      detail::leaf("VideoInput/sharpen"));
  add(number("hue", "Picture", "Hue", std::string(kPictureHelp), 0, 255), kPictureDoc, detail::leaf("VideoInput/hue"));

  // This leaf holds words, not digits, so onOff maps "open" to a ticked box and anything else to
  // an unticked one.
  add(check("statusled", "Lights", "Status light", "The small light on the camera's front."), kLedDoc,
      detail::onOff("LedState/lightState", "open", "close"));
  add(choice("ir", "Lights", "Night vision lights", "The infrared lights that let it see in the dark in black and white.",
             {{"auto", "Automatic"}, {"close", "Off"}}),
      kLedDoc, detail::leaf("LedState/state"))
      .lacks = lacksNightLights;
  add(number("irbright", "Lights", "Night vision brightness", "", 0, 100), kLedDoc,
      detail::leaf("LedState/IRLedBrightness"))
      .lacks = lacksNightBrightness;
  // These choices are the fallback. adjustSpot replaces the whole list when the camera's flags are
  // known.
  add(choice("spot", "Lights", "Spotlight", "Lights up what moves at night, and shows it in color.",
             {{"0", "Off"}, {"1", "On at night when something moves"}}),
      kSpotDoc, spotAccess())
      .adjust = adjustSpot;
  add(number("spotbright", "Lights", "Spotlight brightness", "", 1, 100), kSpotDoc,
      detail::leaf("FloodlightTask/brightness_cur"))
      .adjust = adjustSpotBright;

  add(check("pir", "Motion", "Motion sensor",
            "Off, the camera doesn't notice anyone, so Home gets no motion and records nothing."),
      kPirDoc, detail::onOff("rfAlarmCfg/enable", "1", "0"));
  // The camera's number runs the other way from the label, so flipped turns it around. With a top
  // of 100, the range 1 to 100 maps onto itself: the camera's 1 shows as 100.
  add(number("pirsens", "Motion", "Motion sensor sensitivity",
             "Higher notices smaller and farther movement, and wakes the camera more often.", 1, 100),
      kPirDoc, detail::flipped("rfAlarmCfg/sensiValue", 100));
  add(check("pirreduce", "Motion", "Fewer false alarms", "Ignores movement the sensor isn't sure of."), kPirDoc,
      detail::onOff("rfAlarmCfg/reduceFalseAlarm", "1", "0"));
  add(check("track", "Motion", "Follow people", "Turns the camera to keep a person in view."), kAiDoc,
      detail::onOff("AiCfg/smartTrack", "1", "0"));
  add(check("siren", "Motion", "Siren on motion", "Sounds the camera's loud siren whenever it notices motion."),
      kSirenDoc, detail::onOff("AudioTask/enable", "1", "0"));

  add(number("volume", "Sound", "Speaker volume", "For talking through the camera, and its siren.", 0, 100),
      kSpeakerDoc, detail::leaf("audioCfg/volume"));

  // The four video rows differ only in these strings. stream names the leaf's parent and picks the
  // encode table, table picks the list inside it, and leafName is the leaf that holds the chosen
  // value.
  struct videoRow {
    const char* key;
    const char* label;
    const char* help;
    const char* stream;
    const char* table;
    const char* leafName;
  };
  const videoRow video[] = {
      {"mainfps", "Frame rate, sharp picture", "", "mainStream", "framerateTable", "frame"},
      {"mainrate", "Quality, sharp picture", "Higher is clearer but uses more of the battery and the Wi-Fi.",
       "mainStream", "bitrateTable", "bitRate"},
      {"subfps", "Frame rate, small picture", "The small picture is the one Home gets when the sharp one can't be made.",
       "subStream", "framerateTable", "frame"},
      {"subrate", "Quality, small picture", "", "subStream", "bitrateTable", "bitRate"},
  };
  for (const videoRow& v : video) {
    // Made into strings so that the closure below can hold its own copies. It lives in the static
    // table long after this loop and the video array are gone.
    const std::string stream = v.stream, table = v.table;
    // The string_view makes this a comparison of text; two const char pointers would be compared
    // by address.
    const std::string unit = std::string_view(v.leafName) == "bitRate" ? " kbit/s" : " frames a second";
    // The choices start empty and are filled from the streams document. If that wasn't read, or
    // has no list for this stream, they stay empty and settingsFrom leaves the row out.
    add(choice(v.key, "Video", v.label, v.help, {}), kVideoDoc,
        detail::leaf("Compression/" + stream + "/" + v.leafName))
        .adjust = [stream, table, unit](Setting& s, const DocMap& docs) {
      const std::string* list = docIn(docs, kStreamsDoc);
      if (!list) return;
      // The unit goes in the label only. A listed 2048 keeps the value "2048", which is what the
      // leaf takes, and shows as "2048 kbit/s".
      for (std::string& c : detail::streamChoices(*list, stream, table)) s.Choices.push_back({c, c + unit});
    };
  }

  // Always reads as "0", and SetSettings runs it only when asked for "1".
  add(Setting{"clock", "Clock", "Set the camera's clock to the helper's", "", "action", 0, 0, {}, ""}, kClockDoc,
      clockAccess())
      .adjust = adjustClock;
  return rows;
}

// Both mean that one request got no reply in time. readDocs skips the document for these and gives
// up on any other error.
bool isTimeout(const platform::Error& e) { return platform::Is(e, platform::net::ErrTimeout) || platform::Is(e, ErrNoAnswer); }

// Lets a failed SetSettings still report the problems found before the failure: the error keeps
// e's text and carries the list as a value.
platform::Error withProblems(const platform::Error& e, std::vector<std::string> problems) {
  return platform::Error::WithValue(e.Text(), SettingProblems{std::move(problems)}, e);
}

}  // namespace

namespace detail {

// Strict: spaces, a lone sign and an empty string give nothing, as does a number that doesn't fit
// in 64 bits. "+07" gives 7.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap and give a wrong
    // number without any sign of it.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The negative side reaches one further than the positive: -9223372036854775808 is accepted,
  // 9223372036854775808 is not.
  const std::uint64_t lim = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (v > lim) return std::nullopt;
  // Negating while still unsigned keeps the smallest value well defined; negating it as a signed
  // number would overflow.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// SetSettings walks the first kWritableDocs entries by index. A new writable document must go
// before kStreamsDoc and raise that count, or one of the writable documents falls outside the
// walk.
const std::vector<settingDoc>& settingDocs() {
  static const std::vector<settingDoc> docs = {kPictureDoc, kLedDoc,   kSpotDoc,    kPirDoc,     kAiDoc,
                                               kSirenDoc,   kSpeakerDoc, kVideoDoc, kClockDoc, kStreamsDoc,
                                               kSupportDoc, kAbilityDoc};
  return docs;
}

const std::vector<settingDef>& settingDefs() {
  static const std::vector<settingDef> defs = buildDefs();
  return defs;
}

rowAccess leaf(std::string path) {
  return {
      [path](std::string_view doc) { return xmlGet(doc, path); },
      [path](std::string_view doc, std::string_view v, system_clock::time_point) {
        return xmlSet(doc, {{path, std::string(v)}});
      },
  };
}

rowAccess onOff(std::string path, std::string on, std::string off) {
  return {
      [path, on](std::string_view doc) -> std::optional<std::string> {
        auto t = xmlGet(doc, path);
        if (!t) return std::nullopt;
        return *t == on ? "1" : "0";
      },
      [path, on, off](std::string_view doc, std::string_view v, system_clock::time_point) {
        return xmlSet(doc, {{path, v == "1" ? on : off}});
      },
  };
}

// Applying the formula twice gives the number back, so reading and writing use the same one. With
// a top of 100, a leaf of 30 shows as 71, and writing 71 puts 30 back.
rowAccess flipped(std::string path, std::int64_t top) {
  return {
      [path, top](std::string_view doc) -> std::optional<std::string> {
        auto n = leafInt(doc, path);
        if (!n) return std::nullopt;
        return std::to_string(top - *n + 1);
      },
      [path, top](std::string_view doc, std::string_view v, system_clock::time_point) -> Result<std::string> {
        auto n = parseDecimal(v);
        if (!n) return Fail(Errorf("reolink: {} is not a whole number", platform::Quote(v)));
        return xmlSet(doc, {{path, std::to_string(top - *n + 1)}});
      },
  };
}

std::optional<std::int64_t> ledCtrl(const DocMap& docs) {
  const std::string* doc = docIn(docs, kSupportDoc);
  if (!doc) return std::nullopt;
  return leafInt(*doc, "Support/item/ledCtrl");
}

// One subModule under AbilityInfo/image makes the list readable, even without an abilityValue. A
// document that is missing or doesn't parse leaves both fields false, which callers take as not
// knowing.
nightLightsInfo nightLights(const DocMap& docs) {
  nightLightsInfo out;
  const std::string* doc = docIn(docs, kAbilityDoc);
  if (!doc) return out;
  auto root = parseTree(*doc);
  if (!root) return out;
  for (const Node& info : root->children) {
    if (info.name != "AbilityInfo") continue;
    for (const Node& image : info.children) {
      if (image.name != "image") continue;
      for (const Node& sub : image.children) {
        if (sub.name != "subModule") continue;
        out.readable = true;
        const Node* v = sub.child("abilityValue");
        // Looks for the name anywhere in the text, since one value may hold other names beside it.
        if (v && v->text.find("ledState_rw") != std::string::npos) out.found = true;
      }
    }
  }
  return out;
}

// Builds the list from the flag bits, always starting with Off. Flags of 0x30 give the values 0,
// 1, 3 and 2 in that order; flags of 0x50 give only 0 and 2, because 0x40 takes the motion choice
// away.
std::vector<Choice> spotChoices(std::int64_t flags, std::string_view spotDoc) {
  std::vector<Choice> out = {{"0", "Off"}};
  if ((flags & 0x40) == 0) out.push_back({"1", "On at night when something moves"});
  if ((flags & 0x20) != 0) {
    auto sh = leafInt(spotDoc, "FloodlightTask/schedule/startHour");
    auto sm = leafInt(spotDoc, "FloodlightTask/schedule/startMin");
    auto eh = leafInt(spotDoc, "FloodlightTask/schedule/endHour");
    auto em = leafInt(spotDoc, "FloodlightTask/schedule/endMin");
    // The times are shown only when all four leaves are numbers: 18, 0, 6 and 30 read "On from
    // 18:00 to 06:30".
    out.push_back({"3", sh && sm && eh && em ? fmt::format("On from {:02}:{:02} to {:02}:{:02}", *sh, *sm, *eh, *em)
                                             : "On at set times"});
  }
  if ((flags & 0x10) != 0) out.push_back({"2", "On all night"});
  if ((flags & 0x4000) != 0) {
    out.push_back({"6", "Adaptive: the camera picks when, and how bright"});
    // 0x40 rules out the adaptive motion choice as it does the plain one, unless 0x2000 allows it
    // again.
    if ((flags & 0x40) == 0 || (flags & 0x2000) != 0) {
      out.push_back({"5", "When something moves at night, at an adaptive brightness"});
    }
  }
  return out;
}

// Only the first StreamInfo found is used, and in it the first encodeTable whose type is the
// stream. Anything that doesn't parse or match gives an empty list.
std::vector<std::string> streamChoices(std::string_view doc, std::string_view stream, std::string_view table) {
  auto root = parseTree(doc);
  if (!root) return {};
  const Node* first = nullptr;
  for (const Node& list : root->children) {
    if (list.name != "StreamInfoList") continue;
    if ((first = list.child("StreamInfo")) != nullptr) break;
  }
  if (first == nullptr) return {};
  for (const Node& t : first->children) {
    if (t.name != "encodeTable") continue;
    const Node* type = t.child("type");
    if (type == nullptr || type->text != stream) continue;
    // Any table name other than "bitrateTable" selects the frame rates.
    const Node* values = t.child(table == "bitrateTable" ? "bitrateTable" : "framerateTable");
    std::vector<std::string> out;
    std::string_view rest = values ? std::string_view(values->text) : std::string_view();
    // Splits at commas, trims each piece and drops empty ones: "15, 10,,5" gives 15, 10 and 5. The
    // last piece has no comma after it, so the loop ends after taking it, not before.
    for (;;) {
      const auto comma = rest.find(',');
      std::string piece = platform::TrimSpace(rest.substr(0, comma));
      if (!piece.empty()) out.push_back(std::move(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return out;
  }
  return {};
}

// All seven leaves must be there as integers; one missing leaf means no time at all instead of a
// partly made-up one.
std::optional<cameraClock> cameraTime(std::string_view doc) {
  std::int64_t v[7];
  const char* names[] = {"year", "month", "day", "hour", "minute", "second", "timeZone"};
  for (int i = 0; i < 7; ++i) {
    auto n = leafInt(doc, std::string("SystemGeneral/") + names[i]);
    // The year, month and day are cast to int below, so a number too big for one is turned away
    // here.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return std::nullopt;
    v[i] = *n;
  }
  using namespace std::chrono;
  // Out-of-range fields carry over, as a calendar does (month 13 is January).
  const year_month ym = year{static_cast<int>(v[0])} / January + months(static_cast<int>(v[1] - 1));
  // The day is added as a distance from the first of the month, which is what makes it carry:
  // April 31 becomes May 1.
  const sys_seconds local =
      sys_days{ym / 1} + days(static_cast<int>(v[2] - 1)) + hours(v[3]) + minutes(v[4]) + seconds(v[5]);
  // The camera counts its zone in seconds west of UTC, so the sign is turned: a timeZone of -3600
  // gives an offset of 3600, shown as UTC+01:00.
  return cameraClock{local, -v[6]};
}

std::string clockText(const cameraClock& c) {
  using namespace std::chrono;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounds down, also for dates before 1970, so the time of day left over is never negative.
  const sys_days day = floor<days>(c.local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{c.local - day};
  // The sign is printed apart from the digits, so these are worked out from the size alone. An
  // offset of -12600 gives "UTC-03:30"; dividing the negative number would put a minus in the
  // hours and the minutes too.
  const std::int64_t off = c.offset < 0 ? -c.offset : c.offset;
  return fmt::format("{} {} {:02}:{:02} (UTC{}{:02}:{:02})", kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     c.offset < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
}

// The reverse of cameraTime: the offset goes out with its sign turned, so 3600 is written as
// -3600. The formats are escaped because a "&" or "<" in them would break the document.
std::string clockDoc(std::chrono::sys_seconds local, std::int64_t offset, std::string_view osdFormat,
                     std::string_view timeFormat) {
  using namespace std::chrono;
  const sys_days day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<SystemGeneral version=\"1.1\">\n<timeZone>{}</timeZone>\n"
      "<osdFormat>{}</osdFormat>\n<timeFormat>{}</timeFormat>\n<year>{}</year>\n<month>{}</month>\n<day>{}</day>\n"
      "<hour>{}</hour>\n<minute>{}</minute>\n<second>{}</second>\n</SystemGeneral>\n</body>\n",
      -offset, escapeText(osdFormat), escapeText(timeFormat), static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
      hms.minutes().count(), hms.seconds().count());
}

// Shows only what the camera proved to have: a row is left out when its document wasn't read, its
// leaf is missing, or its lacks says so.
std::vector<Setting> settingsFrom(const DocMap& docs) {
  std::vector<Setting> out;
  for (const settingDef& row : settingDefs()) {
    const std::string* doc = docIn(docs, row.doc);
    if (!doc) continue;
    auto value = row.read(*doc);
    if (!value) continue;
    if (row.lacks && row.lacks(docs)) continue;
    // Works on a copy, because the table is shared by all calls and adjust changes what it is
    // given.
    Setting s = row.def;
    s.Value = std::move(*value);
    // Must come before the choice checks, since the video rows have no choices until adjust fills
    // them.
    if (row.adjust) row.adjust(s, docs);
    if (s.Kind == "choice") {
      if (s.Choices.empty()) continue;
      const bool known = std::any_of(s.Choices.begin(), s.Choices.end(), [&](const Choice& c) { return c.Value == s.Value; });
      // Without this the present value would have no entry to show. It also makes that value pass
      // valid.
      if (!known) s.Choices.push_back({s.Value, std::string(kFromTheApp)});
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Takes the setting as settingsFrom built it, so limits and choices are those of this camera and
// not just the table's. Both ends of a number's range are allowed, and an unknown kind allows
// nothing.
bool valid(std::string_view value, const Setting& s) {
  if (s.Kind == "check" || s.Kind == "action") return value == "0" || value == "1";
  if (s.Kind == "choice") {
    return std::any_of(s.Choices.begin(), s.Choices.end(), [&](const Choice& c) { return c.Value == value; });
  }
  if (s.Kind == "number") {
    auto n = parseDecimal(value);
    return n && *n >= s.Min && *n <= s.Max;
  }
  return false;
}

}  // namespace detail

// A camera may not answer for a document it doesn't know, so a timeout only leaves that document
// out. Any other error ends the reading at once.
Result<DocMap> Conn::readDocs(const std::vector<settingDoc>& docs) {
  DocMap out;
  bool answered = false;
  std::optional<platform::Error> timedOut;
  for (const settingDoc& d : docs) {
    auto r = d == kAbilityDoc ? Abilities() : d.host ? hostCmd(d.get, {}) : chanCmd(d.get, {});
    if (!r) {
      if (!isTimeout(r.error())) return Fail(r.error());
      timedOut = r.error();
      continue;
    }
    answered = true;
    // A refusal counts as an answer, since it shows the camera is there, but its text isn't kept.
    if (r->status == 200) out[d] = std::move(r->xml);
  }
  // Fails only when at least one request timed out and none was answered; the error is then the
  // last timeout.
  if (answered || !timedOut) return out;
  return Fail(*timedOut);
}

Result<std::vector<Setting>> Conn::Settings() {
  auto docs = readDocs(detail::settingDocs());
  if (!docs) return Fail(docs.error());
  return detail::settingsFrom(*docs);
}

// Works in three steps: prepare all changed documents in memory, send them, then read everything
// again. A value that can't be used becomes a problem in the result and doesn't stop the other
// changes.
Result<SetResult> Conn::SetSettings(const std::map<std::string, std::string>& want, system_clock::time_point now) {
  auto docs = readDocs(detail::settingDocs());
  if (!docs) return Fail(docs.error());
  std::map<std::string, Setting> current;
  for (Setting& s : detail::settingsFrom(*docs)) current.emplace(s.Key, std::move(s));

  std::vector<std::string> problems;
  std::map<std::string, std::string> written;  // key = value as written, to check afterwards
  std::vector<std::pair<settingDoc, std::string>> changed;
  const auto& all = detail::settingDocs();
  for (std::size_t i = 0; i < detail::kWritableDocs; ++i) {
    const settingDoc& d = all[i];
    const std::string* read = docIn(*docs, d);
    // An empty text is harmless here: settingsFrom makes no settings for a document that wasn't
    // read, so none of its rows gets past the check of current below.
    std::string doc = read ? *read : std::string();
    bool dirty = false;
    for (const settingDef& row : detail::settingDefs()) {
      if (row.doc != d) continue;
      auto w = want.find(row.def.Key);
      auto cur = current.find(row.def.Key);
      // A wanted key that the camera doesn't show now is passed over without a problem being
      // noted.
      if (w == want.end() || cur == current.end()) continue;
      const Setting& s = cur->second;
      std::string value = w->second;
      if (s.Kind == "number") {
        // Puts the number in its plain form, so that "+07" counts as "7" both here and in the
        // comparison after the write.
        if (auto n = detail::parseDecimal(value)) value = std::to_string(*n);
      }
      // An unchanged value is dropped before it is checked, so sending back a whole form writes
      // only what differs.
      if (value == s.Value || (s.Kind == "action" && value != "1")) continue;
      if (!detail::valid(value, s)) {
        problems.push_back(fmt::format("{}: {} isn't one of its values", s.Label, platform::Quote(value)));
        continue;
      }
      // Each row writes into the text the row before it left. Changing brightness and contrast
      // together gives one picture document with both, sent once. If a write fails, doc keeps the
      // earlier changes.
      auto next = row.write(doc, value, now);
      if (!next) {
        problems.push_back(fmt::format("{}: {}", s.Label, next.error().Text()));
        continue;
      }
      doc = std::move(*next);
      dirty = true;
      // An action reads as "0" afterwards, so checking it against "1" would always report a
      // problem.
      if (s.Kind != "action") written[s.Key] = value;
    }
    if (dirty) changed.emplace_back(d, std::move(doc));
  }

  for (const auto& [d, doc] : changed) {
    auto r = d.host ? hostCmd(d.set, detail::asBytes(doc)) : chanCmd(d.set, detail::asBytes(doc));
    // Documents not yet sent are left unsent, and nothing here undoes those sent before. The
    // problems so far go with the error.
    if (!r) return Fail(withProblems(r.error(), std::move(problems)));
    // A refusal affects one document only, so the rest are still sent.
    if (r->status != 200) {
      problems.push_back(fmt::format("the camera refused a change (command {} said {})", d.set, r->status));
    }
  }

  // An accepted write doesn't prove the value was kept, so the result is built from what the
  // camera says now.
  auto again = readDocs(detail::settingDocs());
  if (!again) return Fail(withProblems(again.error(), std::move(problems)));
  SetResult out{detail::settingsFrom(*again), {}};
  for (const Setting& s : out.Settings) {
    auto w = written.find(s.Key);
    // Compares the text written with the text read back. After a refused document this adds a line
    // for each of its settings, next to the one about the command.
    if (w != written.end() && s.Value != w->second) problems.push_back(s.Label + ": the camera kept its old value");
  }
  out.Problems = std::move(problems);
  return out;
}

}  // namespace brivanta::reolink
