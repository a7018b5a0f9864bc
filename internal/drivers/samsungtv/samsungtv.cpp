/*
 * Keeps the saved Samsung TVs and connects them to the command line, the add card and the running
 * bridge. Input passes through checkSamsungTV, which brings the MAC into one spelling; that
 * spelling is the key by which entries are replaced, updated and matched. Tokens and pins come
 * from Remote's callbacks: samsungTVRemote writes them straight to accounts.json, while
 * addSamsungTV holds them back until the TV has answered. The command saves first and then asks
 * the TV, the card asks first and then saves. At start, each saved TV is checked again and gets a
 * device of its own, and one that fails is logged and skipped. Row bundles these functions for the
 * driver table.
 */
#include "internal/drivers/samsungtv/samsungtv.h"

#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/samsungtv/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/net/wake.h"
#include "platform/strings.h"

namespace brivanta::drivers::samsungtv {

namespace pjson = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// The usage that a wrong command line gets.
std::string usage() {
  return "usage: " + platform::ProgramName() + " samsungtv add [-dir d] [-name n] <ip> <mac> | list [-dir d]";
}
// Shown on the card when the TV was saved without having accepted; addSamsungTV reports that as
// false rather than as an error.
constexpr const char* kAddNote =
    "The TV didn't answer, so it will ask to allow the Brivanta Helper the first time the Home app turns it off or "
    "changes the volume.";

// Used for writing. The keys must match those in fromJSON, or a saved value would not be read
// back; the optional ones are left out when empty.
constexpr pjson::Field<samsungTV> kTVFields[] = {
    {"name", &samsungTV::Name, pjson::Opt::kYes},
    {"ip", &samsungTV::IP},
    {"mac", &samsungTV::MAC},
    {"token", &samsungTV::Token, pjson::Opt::kYes},
    {"cert_sha256", &samsungTV::Pin, pjson::Opt::kYes},
};

// Every saved entry with that MAC gets change.
Result<void> updateByMAC(const std::string& bridgeDir, const std::string& mac,
                         const std::function<void(samsungTV&)>& change) {
  // The list is changed inside the update, so a token and a pin arriving one after the other don't
  // overwrite each other's field with an older copy. The MAC is compared as text and must be in
  // checkSamsungTV's form. If no entry matches, the list goes back unchanged and the call
  // succeeds.
  auto r = accounts::UpdateDriverList<samsungTV>(bridgeDir, kName,
                                                 [&](std::vector<samsungTV> list) -> Result<std::vector<samsungTV>> {
                                                   for (samsungTV& e : list) {
                                                     if (e.MAC == mac) change(e);
                                                   }
                                                   return list;
                                                 });
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace

// The fallback is for display alone: Name stays empty in the entry, so toJSON leaves it out.
std::string samsungTV::label() const { return Name.empty() ? "Samsung TV" : Name; }

// Reads the fields without judging them: an address that can't be used still loads here and is
// caught by checkSamsungTV when the bridge starts.
Result<samsungTV> samsungTV::fromJSON(const pjson::OrderedJson& j) {
  samsungTV a;
  if (auto r = pjson::Decode(j, {{"name", &a.Name},
                                {"ip", &a.IP},
                                {"mac", &a.MAC},
                                {"token", &a.Token},
                                {"cert_sha256", &a.Pin}});
      !r) {
    return Fail(r.error());
  }
  return a;
}

pjson::OrderedJson samsungTV::toJSON() const { return pjson::EncodeRecord(*this, kTVFields); }

// Works on its own copy and returns it normalised; Token and Pin pass through untouched. Callers
// should save the returned entry, not their input: "A4-5E-60-01-02-0B" and "a45e.6001.020b" both
// become "a4:5e:60:01:02:0b", and without that one TV could be saved twice.
Result<samsungTV> checkSamsungTV(samsungTV tv) {
  tv.Name = platform::TrimSpace(tv.Name);
  tv.IP = platform::TrimSpace(tv.IP);
  // Host names such as "tv.local" are refused as well; just a literal IPv4 or IPv6 address passes.
  if (!platform::net::IP::Parse(tv.IP)) {
    return Fail(Errorf("{} isn't an IP address like 192.168.1.40: the TV shows it under Settings, General, Network, "
                       "Network Status",
                       platform::Quote(tv.IP)));
  }
  // Building the wake packet doubles as the MAC parser, so a MAC accepted here is also one that
  // can be used to wake the TV. The trimmed text is not stored, so the message below quotes the
  // MAC as typed.
  const auto p = platform::net::MagicPacket(platform::TrimSpace(tv.MAC));
  if (!p) {
    return Fail(Errorf("{} isn't a MAC address like aa:bb:cc:dd:ee:ff: the TV shows it under Settings, Support, "
                       "About This TV",
                       platform::Quote(tv.MAC)));
  }
  // A magic packet is six 0xFF bytes followed by repeats of the MAC, so bytes 6 to 11 are its
  // first copy.
  tv.MAC = fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (*p)[6], (*p)[7], (*p)[8], (*p)[9], (*p)[10],
                       (*p)[11]);
  return tv;
}

// Inserts or replaces by MAC. A replaced entry keeps its place in the list, a new one goes to the
// end.
Result<void> saveSamsungTV(const std::string& bridgeDir, const samsungTV& tv) {
  auto r = accounts::UpdateDriverList<samsungTV>(
      bridgeDir, kName, [&tv](std::vector<samsungTV> list) -> Result<std::vector<samsungTV>> {
        for (samsungTV& e : list) {
          if (e.MAC != tv.MAC) continue;
          samsungTV n = tv;
          // The TV's grant outlives a change of name or address; its
          // certificate, pinned at the address saved, only a change of name:
          // at a corrected address the next connection pins anew.
          if (n.Token.empty()) n.Token = e.Token;
          if (n.Pin.empty() && n.IP == e.IP) n.Pin = e.Pin;
          e = std::move(n);
          return list;
        }
        list.push_back(tv);
        return list;
      });
  if (!r) return Fail(r.error());
  return {};
}

// Succeeds without a change when the MAC isn't saved, so a token granted after the TV was removed
// doesn't bring the entry back.
Result<void> saveSamsungTVToken(const std::string& bridgeDir, const std::string& mac, const std::string& token) {
  return updateByMAC(bridgeDir, mac, [&token](samsungTV& e) { e.Token = token; });
}

Result<void> saveSamsungTVPin(const std::string& bridgeDir, const std::string& mac, const std::string& pin) {
  return updateByMAC(bridgeDir, mac, [&pin](samsungTV& e) { e.Pin = pin; });
}

// The callbacks capture copies of the directory, MAC and label, because the Remote outlives the
// arguments: startSamsungTV keeps it in a shared pointer after its loop variable is gone.
Remote samsungTVRemote(const std::string& bridgeDir, const samsungTV& tv, platform::LogFunc logf) {
  Remote r{.Host = tv.IP, .Token = tv.Token, .Pin = tv.Pin};
  const std::string label = tv.label(), mac = tv.MAC;
  r.OnToken = [bridgeDir, mac, label, logf](const std::string& token) {
    // A failed save is logged and nothing more, since OnToken has no way to return an error. logf
    // may be empty, so it is tested before the call.
    if (auto s = saveSamsungTVToken(bridgeDir, mac, token); !s && logf) {
      logf(fmt::format("samsungtv {}: can't save the TV's token: {}", label, s.error().Text()));
    }
  };
  r.OnPin = [bridgeDir, mac, label, logf](const std::string& pin) {
    if (auto s = saveSamsungTVPin(bridgeDir, mac, pin); !s && logf) {
      logf(fmt::format("samsungtv {}: can't save the TV's certificate: {}", label, s.error().Text()));
    }
  };
  return r;
}

// Sends no keys, so it ends with the TV's acceptance. The entry must be saved beforehand: the
// callbacks update an existing entry by MAC and would otherwise store nothing.
Result<void> allowSamsungTV(const platform::Context& ctx, const std::string& bridgeDir, const samsungTV& tv,
                            const Dialer& route) {
  auto [actx, cancel] = platform::WithTimeout(ctx, kAllowLimit);
  Remote r = samsungTVRemote(bridgeDir, tv, [](std::string_view) {});
  r.Route = route;
  return r.Send(actx, {});
}

// Three outcomes: accepted saves and gives true; ErrNotAllowed saves nothing and is returned;
// another failure, such as a timeout or an upgrade answered with 503, saves and gives false. An
// error from saving is returned as well.
Result<bool> addSamsungTV(const platform::Context& ctx, const std::string& bridgeDir, const samsungTV& tv,
                          const Dialer& route) {
  // What the TV grants is kept here until it has allowed the helper, so a
  // TV that refuses leaves accounts.json as it was.
  samsungTV entry = tv;
  // Built by hand rather than by samsungTVRemote, whose callbacks would write to accounts.json at
  // once. These write to the local entry by reference, which is sound because r doesn't leave this
  // function.
  Remote r{.Host = tv.IP, .Token = tv.Token, .Pin = tv.Pin};
  r.OnToken = [&entry](const std::string& token) { entry.Token = token; };
  r.OnPin = [&entry](const std::string& pin) { entry.Pin = pin; };
  r.Route = route;
  auto [actx, cancel] = platform::WithTimeout(ctx, kAllowLimit);
  auto allowed = r.Send(actx, {});
  cancel();
  // Must come before the save. A pin may already have been taken by then, and it is dropped
  // together with entry.
  if (!allowed && platform::Is(allowed.error(), ErrNotAllowed)) return Fail(allowed.error());
  // saveSamsungTV merges with an earlier entry, so adding a known TV again while it is off doesn't
  // lose the token it granted before.
  if (auto s = saveSamsungTV(bridgeDir, entry); !s) return Fail(s.error());
  return allowed.has_value();
}

// Errors in the command line or the saved list are returned; a TV that can't be reached is not an
// error, just a printed line.
Result<void> runSamsungTV(const std::vector<std::string>& args, std::FILE*, std::FILE* out) {
  if (driver::eachUsage(args, {"add", "list"}, [&](const auto& a) { (void)runSamsungTV(a, nullptr, out); })) return {};
  if (args.empty() || (args[0] != "add" && args[0] != "list")) return Fail(usage());
  const bool add = args[0] == "add";
  platform::FlagSet fs("samsungtv " + args[0], platform::FileWriter(out));
  fs.SetCommandUsage("samsungtv " + args[0], add ? "IP MAC" : "");
  // Bound by reference before Parse and read after it, so that they see the values given on the
  // command line.
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  std::string none;
  // list has no -name flag; name then refers to the empty string above, which lives as long as the
  // function.
  const auto& name = add ? fs.String("name", "", "the TV's name in Home") : none;
  if (auto r = fs.Parse({args.begin() + 1, args.end()}); !r) return Fail(r.error());
  const std::string bridgeDir = (std::filesystem::path(dir) / "bridge").string();
  const std::vector<std::string>& ops = fs.Args();
  if (args[0] == "add") {
    // Flags have to come before the addresses: in "add IP MAC -name x" the last two words count as
    // operands, which makes four instead of two.
    if (ops.size() != 2) return Fail(usage());
    auto tv = checkSamsungTV({.Name = name, .IP = ops[0], .MAC = ops[1], .Token = {}, .Pin = {}});
    if (!tv) return Fail(tv.error());
    // Saved before asking, because the token and pin callbacks can fill in only an entry that
    // exists.
    if (auto s = saveSamsungTV(bridgeDir, *tv); !s) return s;
    // Written before the wait, which can last up to 30 seconds, so that the user knows to look at
    // the TV.
    if (auto w = setupcode::writeAll(out, fmt::format("saved {}; choose Allow on the TV if it asks\n", tv->label()));
        !w) {
      return w;
    }
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kAddLimit);
    // The entry is already saved, so a failure here is reported as text and the command still
    // succeeds if that text can be written.
    if (auto a = allowSamsungTV(ctx, bridgeDir, *tv); !a) {
      return setupcode::writeAll(
          out, fmt::format("the TV didn't answer ({}); it will ask the first time Home uses it\n", a.error().Text()));
    }
    return {};
  }
  if (!ops.empty()) return Fail(usage());
  auto acc = accounts::Load(bridgeDir);
  if (!acc) return Fail(acc.error());
  std::string text;
  // Label, IP and MAC, separated by tabs; the token and pin are left out. With no TVs the text is
  // empty.
  for (const samsungTV& tv : accounts::ListOf<samsungTV>(*acc, kName)) {
    text += fmt::format("{}\t{}\t{}\n", tv.label(), tv.IP, tv.MAC);
  }
  return setupcode::writeAll(out, text);
}

// Submit outlives this call and therefore captures the directory and the route by value.
ui::Integration samsungTVIntegration(const std::string& bridgeDir, const Dialer& route) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Samsung TV";
  in.About = "Samsung smart TVs from 2016 on: turn them on and off, change the volume and mute, and use the Home "
             "app's remote. Turn the TV on before adding it, and choose Allow when it asks.";
  in.Local = true;
  ui::AddField name = driver::cardField("name", "Name", "");
  // Filled in but optional: when the user clears it, the entry is saved without a name and label
  // supplies the same text.
  name.Value = "Samsung TV";
  name.Optional = true;
  in.Fields = {driver::cardField("ip", "The TV's IP address", "", "On the TV: Settings, General, Network, Network Status."),
               driver::cardField("mac", "The TV's MAC address", "",
                                 "On the TV: Settings, Support, About This TV. Use the one for how it's connected "
                                 "(wired or Wi-Fi)."),
               name};
  // Checks the form, asks the TV and saves. Token and Pin start empty, so the card pins whatever
  // certificate the TV presents now, even for a TV saved earlier.
  in.Submit = [bridgeDir, route](const platform::Context& ctx, int, const ui::FormValues& posted,
                                 std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto tv = checkSamsungTV({.Name = driver::postedValue(posted, "name"),
                              .IP = driver::postedValue(posted, "ip"),
                              .MAC = driver::postedValue(posted, "mac"),
                              .Token = {},
                              .Pin = {}});
    if (!tv) return Fail(tv.error());
    auto answered = addSamsungTV(ctx, bridgeDir, *tv, route);
    if (!answered) return Fail(answered.error());
    ui::Result r;
    if (!*answered) r.Note = kAddNote;
    r.Found = {tv->label()};
    // The normalised MAC, the same value samsungTVSaved gives as the entry's identity.
    r.Key = tv->MAC;
    return r;
  };
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<samsungTV>(kName, "TV", "TVs", ""),
                                  "Adding the same TV again updates it.");
  return in;
}

// One bad entry doesn't stop the others: it is logged under its label and skipped. If the list
// itself can't be read, the run comes back with no TVs.
driver::driverRun startSamsungTV(driver::driverEnv& env) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  auto list = accounts::DriverList<samsungTV>(env.Accounts, kName);
  if (!list) {
    logf(fmt::format("samsungtv: {}", list.error().Text()));
    return run;
  }
  for (const samsungTV& saved : *list) {
    // The list is read without checks, so an entry whose address is unusable is turned away here,
    // before a device is built on it.
    auto tv = checkSamsungTV(saved);
    if (!tv) {
      logf(fmt::format("samsungtv: skipping {}: {}", saved.label(), tv.error().Text()));
      continue;
    }
    auto remote = std::make_shared<Remote>(samsungTVRemote(env.Dir, *tv, logf));
    auto d = NewDevice(*env.IDs, remote,
                       {.Name = tv->label(), .IP = tv->IP, .MAC = tv->MAC, .Logf = logf, .Client = nullptr,
                        .Wake = {}, .Clock = env.Clock});
    if (!d) {
      logf(fmt::format("samsungtv: skipping {}: {}", tv->label(), d.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, tv->label(), *d, {(*d)->Shown->Accessory});
  }
  return run;
}

std::vector<ui::Account> samsungTVAccounts(const accounts::Accounts& a) {
  std::vector<ui::Account> out;
  for (const samsungTV& e : accounts::ListOf<samsungTV>(a, kName)) out.push_back({"Samsung TV", e.label(), e.IP});
  return out;
}

// The MAC identifies an entry because it survives a change of name or address.
std::vector<driver::savedEntry> samsungTVSaved(const accounts::Accounts& a) {
  std::vector<driver::savedEntry> out;
  for (const samsungTV& e : accounts::ListOf<samsungTV>(a, kName)) out.push_back({e.MAC, e.label()});
  return out;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Samsung";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
    return runSamsungTV(args, in, out);
  };
  d.Start = startSamsungTV;
  // Wrapped in a lambda because the function has a second parameter, route; leaving it at its
  // empty default means ordinary TCP.
  d.Integration = [](const std::string& bridgeDir) { return samsungTVIntegration(bridgeDir); };
  d.Accounts = samsungTVAccounts;
  d.Saved = samsungTVSaved;
  return d;
}

}  // namespace brivanta::drivers::samsungtv
