#include "internal/drivers/androidtv/clean_cmd.h"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "internal/driver/maker.h"
#include "internal/drivers/androidtv/account.h"
#include "internal/drivers/androidtv/androidtv.h"
#include "internal/drivers/androidtv/cleanup.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::androidtv {

using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Result;
namespace pjson = platform::json;

namespace {

using namespace std::chrono_literals;

// The command and the web's first step wait this long for the user at the
// TV; applying gives the TV, which allowed the key already, less.
constexpr auto kCleanConnectTime = 75s;
constexpr auto kCleanApplyTime = 20s;

constexpr const char* kAsks = "the TV asks to allow this computer: tick Always allow, then Allow\n";

// An open debugging shell, or the sentence for the user.
Result<std::unique_ptr<atvShell>> cleanDial(const Context& ctx, const std::string& dir, const std::string& host,
                                            std::chrono::seconds limit, const adb::Waiting& waiting,
                                            const cleanNet& net) {
  auto [c, cancel] = platform::WithTimeout(ctx, limit);
  auto sh = net.Dial ? net.Dial(c, dir, host, waiting) : atvDialADB(c, dir, host, waiting);
  cancel();
  if (!sh) return Fail(atvConnectError(host, sh.error()));
  return sh;
}

std::string joinDone(const std::vector<std::string>& done) {
  std::string out;
  for (const std::string& d : done) out += (out.empty() ? "" : "; ") + d;
  return out;
}

std::string tvName(const atvTV& tv) { return tv.Name().empty() ? "TV" : tv.Name(); }

Result<void> print(std::FILE* out, std::string_view raw) {
  // The TV's own texts (app names) are printed without their control characters.
  const std::string text = platform::Printable(raw, platform::LineEnds::kKeep);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return Fail("androidtv: writing the output failed");
  return {};
}

ui::AddField checks(std::string name, std::string label, std::string help, std::vector<ui::Option> options) {
  ui::AddField f;
  f.Name = std::move(name);
  f.Label = std::move(label);
  f.Help = std::move(help);
  f.Type = "checks";
  f.Options = std::move(options);
  f.Optional = true;
  return f;
}

std::vector<std::string> postedAll(const ui::FormValues& posted, const std::string& key) {
  auto it = posted.find(key);
  return it == posted.end() ? std::vector<std::string>{} : it->second;
}

// The TVs of the flow's "found", as the first step kept them; a list that
// does not decode is none.
std::vector<Found> foundOf(const std::string& text) {
  std::vector<Found> out;
  auto doc = pjson::ParseOrdered(text);
  if (!doc) return out;
  auto item = [](Found& f) -> pjson::Bindings { return {{"Name", &f.Name}, {"Addr", &f.Addr}}; };
  if (!pjson::DecodeValue(*doc, {"", pjson::ListOf<Found>(out, item, "a TV")})) out.clear();
  return out;
}

Result<ui::Result> cleanFirst(const Context& ctx, const std::string& dir, const ui::FormValues& posted,
                              std::map<std::string, std::string>& state, const cleanNet& net) {
  const std::string host = platform::TrimSpace(driver::postedValue(posted, "host"));
  if (!host.empty()) {
    if (auto c = checkATVHost(host); !c) return Fail(c.error());
    return atvCleanConnect(ctx, dir, state, host, "", net);
  }
  auto [found, err] = net.Look ? net.Look(ctx) : atvBrowse(ctx);
  if (found.size() == 1) return atvCleanConnect(ctx, dir, state, found[0].Addr, found[0].Name, net);
  if (found.empty()) {
    if (err) return Fail(*err);
    return Fail("no Android TV answered on this network; check it's on, or type its address");
  }
  pjson::OrderedJson list = pjson::OrderedJson::array();
  ui::AddField pick;
  pick.Name = "tv";
  pick.Label = "Which one?";
  pick.Type = "select";
  pick.Value = "0";
  for (std::size_t i = 0; i < found.size(); ++i) {
    list.push_back({{"Name", found[i].Name}, {"Addr", found[i].Addr}});
    pick.Options.push_back({std::to_string(i), found[i].Name + " (" + found[i].Addr + ")", false});
  }
  state["found"] = pjson::Marshal(list);
  state["stage"] = "pick";
  ui::Result r;
  r.Prompt = fmt::format("Found {} TVs.", found.size());
  r.Fields = std::vector<ui::AddField>{pick};
  return r;
}

Result<ui::Result> cleanPick(const Context& ctx, const std::string& dir, const ui::FormValues& posted,
                             std::map<std::string, std::string>& state, const cleanNet& net) {
  const std::vector<Found> found = foundOf(state["found"]);
  const std::string tv = driver::postedValue(posted, "tv");
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(tv.data(), tv.data() + tv.size(), n);
  if (tv.empty() || ec != std::errc() || end != tv.data() + tv.size() || n >= found.size()) {
    return Fail("choose one of the TVs");
  }
  return atvCleanConnect(ctx, dir, state, found[n].Addr, found[n].Name, net);
}

}  // namespace

Result<void> atvClean(const Context& ctx, const std::string& dir, const std::string& host, const std::string& doText,
                      std::FILE* out, const cleanNet& net) {
  if (auto c = checkATVHost(host); !c) return Fail(c.error());
  auto sh = cleanDial(ctx, dir, host, kCleanConnectTime, [out] { (void)print(out, kAsks); }, net);
  if (!sh) return Fail(sh.error());
  auto tv = atvRead(ctx, dir, **sh, true);
  if (!tv) return Fail(tv.error());
  if (!doText.empty()) {
    // The pieces as typed: a space after a comma is no choice.
    std::vector<std::string> chosen;
    for (std::size_t at = 0;;) {
      const auto comma = doText.find(',', at);
      chosen.push_back(doText.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    const atvApplied applied = atvApply(ctx, dir, **sh, chosen, *tv);
    for (const std::string& d : applied.Done) (void)print(out, d + "\n");
    if (applied.Err) return Fail(*applied.Err);
    return {};
  }
  auto record = loadATVCleaned(dir);
  if (!record) return Fail(record.error());
  const atvOffer offer = offerATV(*tv, entryOf(*record, tv->Serial).Changes);
  std::string text = fmt::format("{}, Android {}, home {}; backed up to {}\n", tv->Name(), tv->Release, tv->Home,
                                 dir + "/" + std::string(kBackupFolder));
  for (const auto* list : {&offer.Off, &offer.Back, &offer.HomeScreen, &offer.More}) {
    for (const ui::Option& o : *list) text += fmt::format("{} {:<50} {}\n", o.Checked ? "*" : " ", o.Value, o.Label);
  }
  text += "make them with -do, comma-separated (* are the page's ticks)\n";
  return print(out, text);
}

Result<ui::Result> atvCleanConnect(const Context& ctx, const std::string& dir,
                                   std::map<std::string, std::string>& state, const std::string& host,
                                   const std::string& instance, const cleanNet& net) {
  auto sh = cleanDial(ctx, dir, host, kCleanConnectTime, {}, net);
  if (!sh) return Fail(sh.error());
  auto tv = atvRead(ctx, dir, **sh, true);
  if (!tv) return Fail(tv.error());
  auto record = loadATVCleaned(dir);
  if (!record) return Fail(record.error());
  const atvOffer offer = offerATV(*tv, entryOf(*record, tv->Serial).Changes);
  state["host"] = host;
  state["instance"] = instance;
  state["stage"] = "choose";
  std::vector<ui::AddField> fields;
  if (!offer.Off.empty()) {
    fields.push_back(checks("off", "Turn off",
                            "Only what's on this TV. Turned-off apps vanish from the TV until turned back on here.",
                            offer.Off));
  }
  if (!offer.Back.empty()) fields.push_back(checks("back", "Put back", "", offer.Back));
  fields.push_back(checks("home", "Home screen", "", offer.HomeScreen));
  fields.push_back(checks("more", "And", "", offer.More));
  if (!atvAdded(dir, host, instance)) {
    fields.push_back(
        checks("pair", "The Home app", "", {{"yes", "Then add it to the Home app (the TV shows a code to type here)", true}}));
  }
  ui::Result r;
  r.Prompt = fmt::format("Connected to the {} (Android {}). Its app list is backed up. Choose what to change.",
                         tvName(*tv), tv->Release);
  r.Fields = std::move(fields);
  return r;
}

Result<ui::Result> atvCleanChosen(const Context& ctx, const std::string& dir, const ui::FormValues& posted,
                                  std::map<std::string, std::string>& state, const cleanNet& net) {
  const std::string host = state["host"];
  auto sh = cleanDial(ctx, dir, host, kCleanApplyTime, {}, net);
  if (!sh) return Fail(sh.error());
  std::vector<std::string> chosen;
  for (const char* key : {"off", "back", "home", "more"}) {
    for (std::string& v : postedAll(posted, key)) chosen.push_back(std::move(v));
  }
  auto tv = atvRead(ctx, dir, **sh, !chosen.empty());
  if (!tv) return Fail(tv.error());
  const atvApplied applied = atvApply(ctx, dir, **sh, chosen, *tv);
  if (applied.Err) {
    if (applied.Done.empty()) return Fail(*applied.Err);
    return Fail(platform::Wrapf(*applied.Err, "{} (done before it: {})", applied.Err->Text(), joinDone(applied.Done)));
  }
  const std::string summary = applied.Done.empty() ? "Nothing changed." : "Done: " + joinDone(applied.Done) + ".";
  sh->reset();
  if (driver::postedValue(posted, "pair") == "yes") {
    auto code = atvCodeStep(ctx, host, state["instance"], "", state);
    if (!code) return Fail(Errorf("{} But adding it to Home didn't start: {}", summary, code.error().Text()));
    code->Prompt = summary + " " + code->Prompt;
    return code;
  }
  ui::Result r;
  r.Headline = "Cleaned up the " + tvName(*tv) + ".";
  r.Found = applied.Done;
  r.Note =
      "To change more or undo any of it later, turn debugging on again, open the TV under Devices and choose Change "
      "apps and home screen.";
  return r;
}

bool atvAdded(const std::string& dir, const std::string& host, const std::string& instance) {
  auto a = accounts::Load(dir);
  if (!a) return false;
  for (const atvAccount& e : accounts::ListOf<atvAccount>(*a, kName)) {
    if (e.Host == host || (!instance.empty() && e.Instance == instance)) return true;
  }
  return false;
}

driver::addStep atvCleanStep(const std::string& dir, cleanNet net) {
  return [dir, net](const Context& ctx, int, const ui::FormValues& posted,
                    std::map<std::string, std::string>& state) -> Result<ui::Result> {
    const std::string stage = state["stage"];
    if (stage.empty()) return cleanFirst(ctx, dir, posted, state, net);
    if (stage == "pick") return cleanPick(ctx, dir, posted, state, net);
    if (stage == "choose") return atvCleanChosen(ctx, dir, posted, state, net);
    if (stage == "code") {
      auto r = atvFinishStep(ctx, dir, posted, state);
      if (r) r->Headline = "Cleaned up the TV and added it to the helper.";
      return r;
    }
    return Fail("start again");
  };
}

ui::Integration atvAppsCard(const std::string& dir) {
  ui::Integration in;
  in.ID = "androidtv-apps";
  in.Name = "Change a Google TV's apps and home screen";
  in.About =
      "Turn apps off or back on, switch between the Google TV home screen and Projectivy Launcher, and undo earlier "
      "changes. Apps are only turned off, never removed.";
  in.Kind = "setup";
  in.Action = "Connect";
  in.Local = true;
  in.Steps = {
      "On the TV, open Settings, System, Developer options and turn on USB debugging. (No Developer options? Open "
      "About and select Android TV OS build seven times first.)",
      "Choose Connect. If the TV asks to allow this computer, tick Always allow and choose Allow.",
      "Tick what to change. Nothing changes until you choose Continue.",
  };
  // Never a card of its own: the TV's device page opens it with the address.
  in.Shown = [] { return false; };
  in.Fields = {driver::cardField("host", "The TV's address", "text")};
  in.Submit = atvCleanStep(dir);
  return in;
}

}  // namespace brivanta::drivers::androidtv
