/*
 * Adds, stores and starts garage door boards, and describes them to the rest of the bridge. The
 * command line and the settings card both end in linkRatgdo, which probes the board, completes its
 * record and merges it into the saved list. At start-up startRatgdo reads that list and makes one
 * supervised device per entry. The record's ID is the thread through all of this: the accessory's
 * key is built from it, so a board that is added again must keep the ID it had.
 */
#include "internal/drivers/ratgdo/ratgdo.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/discover/classify.h"
#include "internal/discover/entry.h"
#include "internal/discover/scan.h"
#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/host.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/ratgdo/client.h"
#include "internal/drivers/ratgdo/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/hex.h"
#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::drivers::ratgdo {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Covers the whole add, including the second probe linkRatgdo makes with a saved password.
constexpr auto kAddLimit = std::chrono::seconds(20);
constexpr const char* kNeedsPassword = "the ratgdo wants its web password; type it and try again";

// Used both to read and to write a record, so the two can't drift apart. The strings are the keys
// in the saved accounts; renaming one cuts existing records off from their value.
constexpr json::Field<ratgdoAccount> kAccountFields[] = {
    {"id", &ratgdoAccount::ID},
    {"host", &ratgdoAccount::Host},
    {"name", &ratgdoAccount::Name, json::Opt::kYes},
    {"mac", &ratgdoAccount::MAC, json::Opt::kYes},
    {"password", &ratgdoAccount::Password, json::Opt::kYes},
    {"firmware", &ratgdoAccount::Firmware, json::Opt::kYes},
    {"features", &ratgdoAccount::Features, json::Opt::kYes},
};

// The default is filled in only for display. The record keeps its empty name, and NewDevice falls
// back to the same text for the accessory, so the two should change together.
std::string displayName(const ratgdoAccount& a) { return a.Name.empty() ? "Garage Door" : a.Name; }

bool isIP(const std::string& host) { return platform::net::IP::Parse(host).has_value(); }

Result<ProbeInfo> probe(const platform::Context& ctx, const std::string& host, const std::string& password,
                        const ratgdoNet& net) {
  return Client{.Host = host, .Password = password, .HTTP = net.HTTP, .Clock = net.Clock}.Probe(ctx);
}

std::string sayFound(const ratgdoAccount& a) { return displayName(a) + " (garage door)"; }

}  // namespace

Result<ratgdoAccount> ratgdoAccount::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kAccountFields); }
json::OrderedJson ratgdoAccount::toJSON() const { return json::EncodeRecord(*this, kAccountFields); }

Result<std::string> checkRatgdoHost(const std::string& typed) {
  return driver::checkHost(typed, "type the ratgdo's IP address");
}

// Accounts that can't be loaded count as having no password, so the caller simply goes on to ask
// for one. If several entries share the address, the first in the list decides.
std::string savedRatgdoPassword(const std::string& bridgeDir, const std::string& host) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return "";
  for (const ratgdoAccount& s : accounts::ListOf<ratgdoAccount>(*a, kName)) {
    if (s.Host == host) return s.Password;
  }
  return "";
}

// Six bytes give twelve hex digits, the same length as a MAC address without its colons, which is
// the other form an ID takes.
std::string randomRatgdoID() {
  std::array<std::uint8_t, 6> b{};
  // The secure source failing leaves no better one; a collision is caught by
  // the merge, which draws again while the ID is taken.
  if (!platform::SecureRandom(b)) {
    const std::uint64_t r = platform::RandomBelow(std::uint64_t{1} << 48);
    // Takes the number apart from its lowest byte up: 0x010203 fills the array with 03 02 01 00 00
    // 00.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(r >> (8 * i));
  }
  return platform::HexEncode(b);
}

// Puts a freshly probed board into the list, either over the entry it already has or as a new one,
// and gives the entry's index through `at` if that isn't null.
std::vector<ratgdoAccount> mergeRatgdo(std::vector<ratgdoAccount> saved, ratgdoAccount board, bool nameTyped,
                                       bool passwordTyped, std::size_t* at) {
  auto same = saved.end();
  // A MAC match comes first, since it finds the board even after its address has changed. An empty
  // MAC is not searched for: it would match any entry that lacks one.
  if (!board.MAC.empty()) {
    same = std::find_if(saved.begin(), saved.end(), [&](const ratgdoAccount& s) { return s.MAC == board.MAC; });
  }
  if (same == saved.end()) {
    // The address decides only when one side has no MAC. If both have one and they differ, a
    // different board now answers there, and it gets an entry of its own rather than taking over
    // the old one's ID.
    same = std::find_if(saved.begin(), saved.end(), [&](const ratgdoAccount& s) {
      return s.Host == board.Host && (s.MAC.empty() || board.MAC.empty());
    });
  }
  if (same != saved.end()) {
    // Keeping the ID keeps the accessory's key, "ratgdo:" plus the ID, and so its identity in
    // Home. Name and password survive unless new ones were given; address, firmware and features
    // come from the probe.
    board.ID = same->ID;
    if (!nameTyped) board.Name = same->Name;
    if (!passwordTyped) board.Password = same->Password;
    *same = std::move(board);
    if (at != nullptr) *at = static_cast<std::size_t>(same - saved.begin());
    return saved;
  }
  // An empty ID counts as taken, so a board without a MAC goes straight to the random draw.
  auto taken = [&](const std::string& id) {
    return id.empty() ||
           std::any_of(saved.begin(), saved.end(), [&](const ratgdoAccount& s) { return s.ID == id; });
  };
  // A MAC of aa:bb:cc:00:11:22 becomes the ID aabbcc001122. If another entry already has that ID,
  // the loop below draws random ones until one is free.
  board.ID = board.MAC;
  board.ID.erase(std::remove(board.ID.begin(), board.ID.end(), ':'), board.ID.end());
  while (taken(board.ID)) board.ID = randomRatgdoID();
  saved.push_back(std::move(board));
  if (at != nullptr) *at = saved.size() - 1;
  return saved;
}

// Nothing is written until a probe has succeeded, so a wrong address or password leaves the saved
// list as it was.
Result<ratgdoAccount> linkRatgdo(const platform::Context& ctx, const std::string& bridgeDir, const std::string& typed,
                                 const std::string& name, const std::string& password, const ratgdoNet& net) {
  auto host = checkRatgdoHost(typed);
  if (!host) return Fail(host.error());
  std::string given = password;
  auto info = probe(ctx, *host, given, net);
  // The second try is made only when no password was typed. A typed one that the board refuses is
  // not quietly replaced by the saved one.
  if (!info && platform::Is(info.error(), ErrNeedsPassword) && given.empty()) {
    // The saved password goes only to the address it was saved with.
    if (std::string saved = savedRatgdoPassword(bridgeDir, *host); !saved.empty()) {
      given = std::move(saved);
      info = probe(ctx, *host, given, net);
    }
  }
  // Only the missing password keeps its own message; every other probe error is told as no board
  // answering at that address.
  if (!info) {
    if (platform::Is(info.error(), ErrNeedsPassword)) return Fail(kNeedsPassword);
    return Fail(Errorf("no ratgdo garage door answers at {}", *host));
  }
  ratgdoAccount board{.ID = "",
                      .Host = *host,
                      .Name = platform::TrimSpace(name),
                      .MAC = discover::MAC(info->MAC),
                      .Password = given,
                      .Firmware = info->Firmware,
                      .Features = info->Features};
  // Without a MAC the merge has only the address to go by, so the neighbour table is asked. It
  // lists IP addresses, so a host name can't be looked up there.
  if (board.MAC.empty() && isIP(board.Host)) {
    for (const discover::Neighbor& n : discover::ARP()) {
      if (n.IP.String() == board.Host) board.MAC = discover::MAC(n.MAC);
    }
  }
  // `given` may by now be the saved password the second probe used. It counts as typed, so the
  // merge stores the password that just worked. If the board asked for none and none was typed,
  // the entry's old password stays.
  const bool nameTyped = !board.Name.empty(), passwordTyped = !given.empty();
  ratgdoAccount saved;
  auto r = accounts::UpdateDriverList<ratgdoAccount>(
      bridgeDir, kName, [&](std::vector<ratgdoAccount> list) -> Result<std::vector<ratgdoAccount>> {
        // The entry the board went into, not merely one at its address:
        // two saved boards may share an address.
        std::size_t at = 0;
        list = mergeRatgdo(std::move(list), board, nameTyped, passwordTyped, &at);
        // Copied out because the caller needs the merged entry, with its final ID and any name
        // carried over, and not the board as probed.
        saved = list[at];
        return list;
      });
  if (!r) return Fail(r.error());
  return saved;
}

// The empty check comes first because args[0] is used from the next line on. `host` and `name` are
// references that parsing fills in, so they are read only after it.
Result<void> runRatgdo(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const ratgdoNet& net) {
  if (args.empty()) return Fail("ratgdo add or ratgdo list");
  platform::FlagSet fs("ratgdo " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& host = own.String("add", "host", "", "the board's IP address");
  const auto& name = own.String("add", "name", "", "its name in Home (default: Garage Door)");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  // Parsing can succeed without giving a directory; then there is nothing left to do and the
  // command ends without an error.
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (args[0] == "add") {
    // Read where the terminal doesn't show it; a failed read is no password.
    auto typed = driver::readSecretLine(in, out, "web password (empty for none): ");
    const std::string password = typed ? *typed : "";
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kAddLimit);
    auto a = linkRatgdo(ctx, bridgeDir, host, name, password, net);
    cancel();
    if (!a) return Fail(a.error());
    return setupcode::writeAll(
        out, fmt::format("\nsaved {} at {}; restart the helper to bring it into Home\n", displayName(*a), a->Host));
  }
  if (args[0] == "list") {
    auto text = driver::listText<ratgdoAccount>(bridgeDir, kName, [](const ratgdoAccount& a) {
      return fmt::format("{}  {}  ratgdo:{}\n", displayName(a), a.Host, a.ID);
    });
    if (!text) return Fail(text.error());
    return setupcode::writeAll(out, *text);
  }
  return Fail(Errorf("ratgdo {}: want add or list", args[0]));
}

// The Submit handler runs long after this function has returned, so it captures the directory and
// the network settings by value.
ui::Integration ratgdoIntegration(const std::string& bridgeDir, const ratgdoNet& net) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "ratgdo garage door";
  in.About = "A ratgdo board with the ESPHome firmware as a garage door in the Home app: open, close, stop and "
             "obstructions, plus its light, remote lockout and motion sensor when it has them. Type the board's IP "
             "address. A ratgdo with its own HomeKit firmware pairs with the Home app directly instead.";
  in.Local = true;
  in.Drivers = {kName};
  ui::AddField password = driver::cardField("password", "Web password, if you set one", "password");
  password.Optional = true;
  ui::AddField nameField = driver::cardField("name", "Name in the Home app", "text");
  nameField.Optional = true;
  in.Fields = {driver::cardField("host", "IP address", "text"), std::move(password), std::move(nameField)};
  // Takes the same path as "ratgdo add", so both treat saved passwords and known boards alike. The
  // time limit is whatever the caller's context carries; kAddLimit applies to the command line
  // only.
  in.Submit = [bridgeDir, net](const platform::Context& ctx, int, const ui::FormValues& posted,
                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto a = linkRatgdo(ctx, bridgeDir, driver::postedValue(posted, "host"), driver::postedValue(posted, "name"),
                        driver::postedValue(posted, "password"), net);
    if (!a) return Fail(a.error());
    ui::Result r;
    r.Found = {sayFound(*a)};
    return r;
  };
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<ratgdoAccount>(kName, "garage door", "garage doors"),
                                  "Adding one again updates its address.");
  return in;
}

// An unreadable list is logged and gives a run with no devices. A single board that can't be built
// is logged and skipped, so the others still start.
driver::driverRun startRatgdo(driver::driverEnv& env) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  auto list = accounts::DriverList<ratgdoAccount>(env.Accounts, kName);
  if (!list) {
    logf(fmt::format("ratgdo: {}", list.error().Text()));
    return run;
  }
  for (const ratgdoAccount& a : *list) {
    auto dev = NewDevice(Client{.Host = a.Host, .Password = a.Password, .Clock = env.Clock}, *env.IDs, env.Logger,
                         {.ID = a.ID, .Name = a.Name, .Firmware = a.Firmware, .Features = a.Features});
    if (!dev) {
      logf(fmt::format("ratgdo: {}: {}", displayName(a), dev.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, displayName(a), *dev, {(*dev)->Accessory});
  }
  return run;
}

// Ties the functions above into the one record the bridge knows this driver by. The lambdas around
// runRatgdo and ratgdoIntegration are there because each takes one more argument than the field
// passes.
driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "ratgdo";
  d.Services = {"_esphomelib._tcp"};
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runRatgdo(args, in, out); };
  d.Start = startRatgdo;
  d.Integration = [](const std::string& bridgeDir) { return ratgdoIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<ratgdoAccount>(
        a, kName, [](const ratgdoAccount& b) { return ui::Account{"ratgdo garage door", displayName(b), b.Host}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<ratgdoAccount>(
        a, kName, [](const ratgdoAccount& b) { return driver::savedEntry{b.ID, displayName(b) + " (garage door)"}; });
  };
  d.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    for (const ratgdoAccount& b : accounts::ListOf<ratgdoAccount>(a, kName)) {
      // Both collections are keyed by MAC, so boards without one would all fall together under the
      // empty key.
      if (b.MAC.empty()) continue;
      o.Bridged.insert(b.MAC);
      o.Known[b.MAC] = {.Brand = "ratgdo", .Name = displayName(b), .Model = "ratgdo", .Kind = "Garage door",
                        .Driver = kName};
    }
  };
  return d;
}

}  // namespace brivanta::drivers::ratgdo
