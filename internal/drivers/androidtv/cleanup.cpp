/*
 * Reads a TV's state over its shell, works out the clean-up rows to offer for it, and keeps a
 * record of the changes made on each TV. atvRead gathers packages, home and settings into one
 * atvTV and can write a text backup of them; offerATV turns that state and a list of earlier
 * changes into rows. saveATVCleaned replaces one TV's entry in the record while holding a
 * process-wide lock. Commands whose failure must stop the work go through atvRun, and those whose
 * failure may pass as empty output go through atvOutput.
 */
#include "internal/drivers/androidtv/cleanup.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/drivers/androidtv/clean.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/rfc3339.h"
#include "platform/strings.h"

namespace brivanta::drivers::androidtv {

using platform::Errorf;
using platform::Fail;
using platform::Result;
namespace json = platform::json;

namespace {

using namespace std::chrono_literals;

constexpr auto kCommandWait = 30s;

// Every save of the record in this process, so that a read, change and
// write of one clean-up never overlaps another's.
std::mutex& recordMu() {
  // A function-local static is built on first use, and C++ makes that safe when several threads
  // arrive at once.
  static std::mutex mu;
  return mu;
}

struct tvApp {
  std::string_view Package, Label;
  bool Ticked;
};

// The order here is the order of the rows in offerATV and of atvAppRows. The last field is whether
// the row starts ticked. A package listed here is still held back if Protected covers it.
constexpr tvApp kApps[] = {
    {"com.google.android.tvrecommendations", "Sponsored rows on the home screen", true},
    {"com.google.android.feedback", "Feedback reports to Google", true},
    {"com.google.android.partnersetup", "The maker's partner setup and tracking", true},
    {"com.android.printspooler", "Printing", true},
    {"com.google.android.backdrop", "The photo screensaver (Android TV)", true},
    {"com.google.android.apps.tv.dreamx", "The photo screensaver (Google TV)", true},
    {"com.google.android.katniss", "Google Assistant and voice search", false},
    {"com.google.android.marvin.talkback", "TalkBack, the screen reader", false},
    {"com.cltv.fast", "Free channels with ads (the maker's live TV)", false},
    {"tv.pluto.android", "Pluto TV", false},
    {"org.pbskids.video", "PBS Kids", false},
    {"com.google.android.youtube.tvkids", "YouTube Kids", false},
    {"com.google.android.youtube.tvmusic", "YouTube Music", false},
    {"com.google.android.youtube.tvunplugged", "YouTube TV", false},
    {"com.amazon.amazonvideo.livingroom", "Prime Video", false},
    {"com.apple.atve.androidtv.appletv", "Apple TV", false},
    {"com.netflix.ninja", "Netflix", false},
    {"com.disney.disneyplus", "Disney+", false},
    {"com.hulu.livingroomplus", "Hulu", false},
    {"com.wbd.stream", "Max", false},
    {"com.spotify.tv.android", "Spotify", false},
    {"com.google.android.videos", "Google TV's films and shows (Play Movies)", false},
    {"com.google.android.play.games", "Play Games", false},
};

json::Bindings changeFields(atvChange& c) {
  // The bindings point into c, so c must stay in place for as long as they are used.
  return {{"when", &c.When}, {"what", &c.What}, {"do", &c.Do}, {"undo", &c.Undo}, {"undone", &c.Undone}};
}

json::Bindings cleanedFields(atvCleaned& c) {
  return {{"serial", &c.Serial}, {"model", &c.Model}, {"changes", json::ListOf(c.Changes, changeFields, "a change")}};
}

std::string encodeRecord(const std::vector<atvCleaned>& record) {
  json::OrderedJson list = json::OrderedJson::array();
  for (const atvCleaned& e : record) {
    json::OrderedJson changes = json::OrderedJson::array();
    for (const atvChange& c : e.Changes) {
      json::OrderedJson j = {{"when", c.When}, {"what", c.What}, {"do", c.Do}};
      // "undo" and "undone" are written only when they say something, so a change that can't be
      // undone has no "undo" key. The key names must match those in changeFields, or a saved
      // record would not read back.
      if (!c.Undo.empty()) j["undo"] = c.Undo;
      if (c.Undone) j["undone"] = true;
      changes.push_back(std::move(j));
    }
    list.push_back(json::OrderedJson{{"serial", e.Serial}, {"model", e.Model}, {"changes", std::move(changes)}});
  }
  return json::Marshal(list, 2) + "\n";
}

std::tm localTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's own struct, unlike localtime, whose shared buffer another
  // thread could overwrite.
  localtime_r(&secs, &tm);
  return tm;
}

// Keeps ASCII letters, digits, "-" and "_" and drops the rest, so "AB:12/3" becomes "AB123". The
// result goes into the backup's file name, where a slash would be read as a folder. It can come
// out empty, which atvRead treats as an error.
std::string serialOf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(c);
    }
  }
  return out;
}

// Takes the two package listings as the TV printed them rather than the parsed sets, so lines that
// Packages drops are still in the backup. The facts and headings begin with "#", which tells them
// apart from the listings.
std::string backupText(const atvTV& tv, std::chrono::system_clock::time_point now, std::string_view disabled,
                       std::string_view all) {
  std::string anim;
  for (const std::string& a : tv.Anim) anim += (anim.empty() ? "" : " ") + a;
  const std::vector<std::string> lines = {
      "# " + tv.Name() + ", Android " + tv.Release + ", serial " + tv.Serial,
      "# " + platform::FormatRFC3339Local(std::chrono::floor<std::chrono::seconds>(now)),
      "# home: " + tv.Home,
      "# screensaver_enabled: " + tv.Screensaver,
      "# animations: " + anim,
      "# disabled:",
      platform::TrimSpace(disabled),
      "# all:",
      platform::TrimSpace(all),
  };
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace

std::string atvTV::Name() const { return platform::TrimSpace(Maker + " " + Model); }

// Tells whether a value belongs to a row of this offer, so a value the TV's state gave no row for
// is refused. A new list of rows in atvOffer must be added to this loop too.
bool atvOffer::has(std::string_view value) const {
  for (const auto* list : {&Off, &Back, &HomeScreen, &More}) {
    for (const ui::Option& o : *list) {
      if (o.Value == value) return true;
    }
  }
  return false;
}

// Inside single quotes a shell takes every character as it is except the quote itself. That one is
// written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'. An empty string gives '', which is still one argument.
std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

Result<std::string> atvRun(const platform::Context& ctx, atvShell& sh, std::string_view command) {
  auto [c, cancel] = platform::WithTimeout(ctx, kCommandWait);
  auto r = sh.Shell(c, command);
  // Called before the result is looked at, so each return below leaves with the timeout already
  // released.
  cancel();
  if (!r) return Fail(r.error());
  std::string out = platform::TrimSpace(r->Output);
  if (r->Status != 0) {
    // The TV's own words are the better reason; with no output the status stands in, as in "pm
    // list packages -d: exit 1".
    return Fail(Errorf("{}: {}", command, out.empty() ? "exit " + std::to_string(r->Status) : out));
  }
  return out;
}

// Unlike atvRun, this ignores the exit status and leaves the output untrimmed. A failed call gives
// an empty string, so callers can't tell it from a command that printed nothing.
std::string atvOutput(const platform::Context& ctx, atvShell& sh, std::string_view command) {
  auto [c, cancel] = platform::WithTimeout(ctx, kCommandWait);
  auto r = sh.Shell(c, command);
  cancel();
  return r ? r->Output : std::string();
}

Result<atvTV> atvRead(const platform::Context& ctx, const std::string& dir, atvShell& sh, bool backup,
                      platform::Clock* clock) {
  atvTV tv;
  // Pairs each command with the field that takes its answer. The first failure ends the read, so a
  // half-filled atvTV is never returned.
  const std::pair<const char*, std::string*> props[] = {
      {"getprop ro.serialno", &tv.Serial},
      {"getprop ro.product.model", &tv.Model},
      {"getprop ro.product.manufacturer", &tv.Maker},
      {"getprop ro.build.version.release", &tv.Release},
      {"settings get secure screensaver_enabled", &tv.Screensaver},
  };
  for (const auto& [cmd, into] : props) {
    auto r = atvRun(ctx, sh, cmd);
    if (!r) return Fail(r.error());
    *into = std::move(*r);
  }
  auto all = atvRun(ctx, sh, "pm list packages -f");
  if (!all) return Fail(all.error());
  auto disabled = atvRun(ctx, sh, "pm list packages -d");
  if (!disabled) return Fail(disabled.error());
  // A TV whose resolver fails still has its packages read; its home stays
  // unknown.
  const std::string home =
      atvOutput(ctx, sh, "cmd package resolve-activity --brief -a android.intent.action.MAIN -c android.intent.category.HOME");
  tv.All = Packages(*all);
  tv.Disabled = Packages(*disabled);
  tv.Home = HomePackage(home);
  tv.HomeComponent = HomeComponent(home);
  for (std::size_t i = 0; i < atvAnimations.size(); ++i) {
    auto r = atvRun(ctx, sh, "settings get global " + std::string(atvAnimations[i]));
    if (!r) return Fail(r.error());
    tv.Anim[i] = std::move(*r);
  }
  // Must come before both the check below and the backup's name, which rely on the reduced serial.
  // A serial made only of dropped characters therefore counts as missing.
  tv.Serial = serialOf(tv.Serial);
  if (tv.Serial.empty() || tv.All.empty()) return Fail("the TV's answers don't look like an Android TV's");
  if (backup) {
    // A null clock means the system's. The same instant is used for the file's name and for the
    // time inside it.
    const auto now = (clock != nullptr ? *clock : platform::SystemClock()).Wall();
    const std::tm tm = localTime(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string name = std::string(kBackupFolder) + "/" + tv.Serial + "-" + stamp + ".txt";
    if (auto w = atvWrite(dir, name, backupText(tv, now, *disabled, *all)); !w) return Fail(w.error());
  }
  return tv;
}

Result<std::vector<atvCleaned>> loadATVCleaned(const std::string& dir) {
  auto text = platform::ReadFile(dir + "/" + std::string(kCleanFile));
  if (!text) {
    // No file yet is the normal state before the first clean-up and gives an empty record. Text
    // that doesn't parse or decode is an error, which also keeps saveATVCleaned from writing over
    // it.
    if (platform::Is(text.error(), platform::ErrNotExist)) return std::vector<atvCleaned>{};
    return Fail(text.error());
  }
  auto doc = json::ParseOrdered(*text);
  if (!doc) return Fail(platform::Wrap(doc.error(), std::string(kCleanFile)));
  std::vector<atvCleaned> record;
  if (auto d = json::DecodeValue(*doc, {"", json::ListOf(record, cleanedFields, "a TV's record")}); !d) {
    return Fail(platform::Wrap(d.error(), std::string(kCleanFile)));
  }
  return record;
}

Result<void> saveATVCleaned(const std::string& dir, const std::string& serial, const std::string& model,
                            const std::vector<atvChange>& changes) {
  // Held from the load to the end of the write. If it covered only the write, two saves could both
  // read the old record and the later one would lose the other's entry.
  std::lock_guard lock(recordMu());
  auto record = loadATVCleaned(dir);
  if (!record) return Fail(record.error());
  // The changes given replace the TV's whole list rather than being added to it, so the caller
  // must pass the earlier ones as well. Entries of other TVs are written back as they were read.
  atvCleaned entry{serial, model, changes};
  auto it = std::find_if(record->begin(), record->end(), [&](const atvCleaned& e) { return e.Serial == serial; });
  if (it != record->end()) {
    *it = std::move(entry);
  } else {
    record->push_back(std::move(entry));
  }
  return atvWrite(dir, std::string(kCleanFile), encodeRecord(*record));
}

// Returns a copy, so changing it leaves the record alone. A TV not seen before gets an entry with
// its serial, no model and no changes.
atvCleaned entryOf(const std::vector<atvCleaned>& record, const std::string& serial) {
  for (const atvCleaned& e : record) {
    if (e.Serial == serial) return e;
  }
  return atvCleaned{serial, "", {}};
}

// Whether an animation value asks for the faster menus: not a number, or
// slower than half time.
bool slowAnimation(std::string_view v) {
  double d = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // The whole text must be a finite number: "null", "", "0.5x" and "inf" all count as slow. Of
  // real numbers, "1.0" is slow, while "0.5" and "0" are not.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(d)) return true;
  return d > 0.5;
}

atvOffer offerATV(const atvTV& tv, const std::vector<atvChange>& changes) {
  atvOffer o;
  for (const tvApp& a : kApps) {
    const std::string pkg(a.Package);
    if (tv.All.contains(pkg) && !tv.Disabled.contains(pkg) && !Protected(pkg)) {
      o.Off.push_back({"off:" + pkg, std::string(a.Label), a.Ticked});
    }
  }
  for (std::size_t n = 0; n < changes.size(); ++n) {
    if (!changes[n].Undo.empty() && !changes[n].Undone) {
      // The number is the place in the full list of changes, not among the rows shown. With change
      // 0 already undone and change 1 open, the only row is "back:1".
      o.Back.push_back({"back:" + std::to_string(n), "Undo: " + changes[n].What, false});
    }
  }
  const std::string p(kProjectivy);
  // The order of these tests matters: missing, then disabled, then already the home, and only then
  // installed but not in use. The offered values differ in each case, so "home" appears only when
  // the launcher is installed, enabled and not yet the home.
  if (!tv.All.contains(p)) {
    o.HomeScreen.push_back(
        {"projectivy",
         "Get Projectivy Launcher, a home screen with no ads or sponsored rows: its Play Store page opens on the TV. "
         "Choose Install with the remote, then connect here again to switch to it",
         false});
  } else if (tv.Disabled.contains(p)) {
    o.HomeScreen.push_back({"projectivyon", "Turn Projectivy Launcher back on", false});
  } else if (tv.Home == p) {
    o.HomeScreen.push_back({"stockhome", "Go back to the Google TV home screen (keeps Projectivy Launcher)", false});
    o.HomeScreen.push_back(
        {"noprojectivy", "Remove Projectivy Launcher and go back to the Google TV home screen", false});
  } else {
    o.HomeScreen.push_back(
        {"home",
         "Make Projectivy Launcher the home screen, in place of the Google TV one and its ads. It's allowed to show "
         "notifications and catch the Home button, so its setup doesn't stop on those pages",
         false});
    o.HomeScreen.push_back({"noprojectivy", "Remove Projectivy Launcher", false});
  }
  // Only an exact "0" counts as off. atvRun has trimmed the answer, and anything else, such as
  // "null" for a setting never made, gets the row.
  if (tv.Screensaver != "0") {
    o.More.push_back({"screensaver", "Turn off the screensaver (a projector shows it on the wall)", true});
  }
  // One slow value is enough for the row, even when the others are already at half time.
  if (std::any_of(tv.Anim.begin(), tv.Anim.end(), [](const std::string& a) { return slowAnimation(a); })) {
    o.More.push_back({"anim", "Faster menus (animations at half time)", true});
  }
  o.More.push_back({"debugoff", "Turn debugging off again when done (turn it on again for the next clean-up)", true});
  return o;
}

std::string atvHomeOf(const platform::Context& ctx, atvShell& sh, std::string_view pkg) {
  std::string home = HomeComponent(atvOutput(
      ctx, sh, "cmd package resolve-activity --brief -a android.intent.action.MAIN -c android.intent.category.HOME -p " +
                   std::string(pkg)));
  // The slash is part of the test, so a longer package name that begins with pkg doesn't pass for
  // it. An empty result means that pkg has no home activity the TV would name, or that the command
  // failed.
  return home.starts_with(std::string(pkg) + "/") ? home : std::string();
}

// The apps offered, for the apply's fixed order.
std::vector<std::pair<std::string, std::string>> atvAppRows() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const tvApp& a : kApps) out.emplace_back(a.Package, a.Label);
  return out;
}

}  // namespace brivanta::drivers::androidtv
