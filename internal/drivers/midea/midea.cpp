/*
 * Adds, lists and starts Midea units for the bridge. The command line and the settings page both
 * go through linkMidea, which searches the network, checks the token and key of version 3 units,
 * and merges what it found into the saved accounts. At start, startMideaList turns each saved
 * account into a client and a supervised HomeDevice. Row gathers these entry points into the one
 * record that describes the driver. Units are matched by ID throughout, so a new address or name
 * updates an account and doesn't add a second one.
 */
#include "internal/drivers/midea/midea.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/driver/account_list.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/builtin.h"
#include "internal/driver/status.h"
#include "internal/drivers/midea/hap.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/hex.h"
#include "platform/json_record.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"
#include "platform/strings.h"

namespace brivanta::drivers::midea {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// How long one search listens for answers; an add can take this long even when the unit replies at
// once.
constexpr auto kAddWait = std::chrono::seconds(4);

// The names and optional marks of the saved form, used for both reading and writing. A version 2
// unit has no token or key, so those may be absent, while id, host and version may not.
constexpr json::Field<mideaAccount> kAccountFields[] = {
    {"id", &mideaAccount::ID},
    {"host", &mideaAccount::Host},
    {"name", &mideaAccount::Name, json::Opt::kYes},
    {"serial", &mideaAccount::Serial, json::Opt::kYes},
    {"version", &mideaAccount::Version},
    {"token", &mideaAccount::Token, json::Opt::kYes},
    {"key", &mideaAccount::Key, json::Opt::kYes},
};

std::string shownAs(const mideaAccount& a) { return a.label() + " (air conditioner)"; }

// A unit already saved is replaced in its place, a new one goes to the end. The entries of fresh
// are filled in too, so the caller can report a unit under the name it had before.
std::vector<mideaAccount> merge(std::vector<mideaAccount> saved, std::vector<mideaAccount>& fresh) {
  for (mideaAccount& u : fresh) {
    auto it = std::find_if(saved.begin(), saved.end(), [&](const mideaAccount& s) { return s.ID == u.ID; });
    if (it == saved.end()) {
      saved.push_back(u);
      continue;
    }
    // An empty name means none was typed, so adding a unit again to refresh its address keeps the
    // name "Bedroom" it was given earlier.
    if (u.Name.empty()) u.Name = it->Name;
    // Token and key move together, as a key from one pair is no use with a token from another.
    // linkMidea lets a version 3 unit without a typed token get here only when it saw a saved one.
    if (u.Version == 3 && u.Token.empty()) {
      u.Token = it->Token;
      u.Key = it->Key;
    }
    *it = u;
  }
  return saved;
}

// The words of text, split at any white space.
std::vector<std::string> blankSeparated(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no defined content, so it is emptied before the next word. Empty
      // words are never stored: "ab \n cd" gives two.
      word.clear();
    } else {
      word += ch;
    }
  }
  // The last word has no white space after it when the input ends without a newline.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// One line of what a command prints, without the control characters a unit
// may have put in its name.
void mideaLine(std::FILE* out, const std::string& text) { std::fputs((platform::Printable(text) + "\n").c_str(), out); }

}  // namespace

std::string mideaAccount::label() const { return Name.empty() ? fmt::format("Air conditioner {}", ID) : Name; }
Result<mideaAccount> mideaAccount::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kAccountFields); }
json::OrderedJson mideaAccount::toJSON() const { return json::EncodeRecord(*this, kAccountFields); }

std::pair<std::vector<Found>, std::optional<platform::Error>> mideaDiscover(const platform::Context& parent,
                                                                           const std::string& host) {
  using platform::net::Addr;
  // Port 0 lets the system choose a free one; units answer to the port the search was sent from.
  auto conn = platform::net::UDPConn::Listen(Addr{platform::net::IP::V4Any(), 0});
  if (!conn) return {{}, conn.error()};
  // The system refuses to send to a broadcast address from a socket without this option, and a
  // search without a host has to reach units whose addresses aren't known.
  if (auto b = (*conn)->SetBroadcast(true); !b) {
    (void)(*conn)->Close();
    return {{}, b.error()};
  }
  auto [ctx, cancel] = platform::WithTimeout(parent, kAddWait);
  auto found = Discover(ctx, **conn, DiscoverTargets(host));
  cancel();
  (void)(*conn)->Close();
  return found;
}

// Checks the saved token and key again, since the account file may have been edited by hand. Two
// hex digits make a byte, so 128 digits must decode to 64 bytes and 64 digits to 32.
Result<Client> mideaClient(const mideaAccount& a) {
  Client c;
  c.Host = a.Host;
  c.ID = a.ID;
  c.Version = static_cast<int>(a.Version);
  if (a.Version == 3) {
    auto token = platform::HexDecode(a.Token);
    if (!token || token->size() != 64) return Fail("the token isn't 128 hex digits");
    auto key = platform::HexDecode(a.Key);
    if (!key || key->size() != 32) return Fail("the key isn't 64 hex digits");
    c.Token = std::move(*token);
    c.Key = std::move(*key);
  }
  return c;
}

// Returns the trimmed, lower-case text and not the bytes, because the account stores hex; n counts
// bytes, so 64 asks for 128 digits.
Result<std::string> mideaHex(const std::string& text, const std::string& what, std::size_t n) {
  std::string clean = platform::TrimSpace(text);
  for (char& ch : clean) ch = platform::ToLowerASCII(ch);
  auto b = platform::HexDecode(clean);
  if (!b || b->size() != n) return Fail(Errorf("the {} should be {} hex digits", what, 2 * n));
  return clean;
}

// Any failure to load reads as no token. The caller then asks for one, and a list that can't be
// read is reported when linkMidea comes to save.
std::string savedMideaToken(const std::string& bridgeDir, std::int64_t id) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return "";
  auto list = accounts::DriverList<mideaAccount>(*a, kName);
  if (!list) return "";
  for (const mideaAccount& m : *list) {
    if (m.ID == id) return m.Token;
  }
  return "";
}

// Nothing is saved until every answer has been gone through, so a bad token or key leaves the
// account list as it was.
Result<std::vector<mideaAccount>> linkMidea(const platform::Context& ctx, const std::string& bridgeDir,
                                            const mideaAdd& add, const discoverFunc& discover) {
  const std::string host = platform::TrimSpace(add.Host);
  // An empty host means search for every unit. Anything typed must be an IPv4 address; a host name
  // or an IPv6 address is refused before the search.
  if (!host.empty()) {
    auto ip = platform::net::IP::Parse(host);
    if (!ip || !ip->Is4()) return Fail(Errorf("{:?} isn't an IP address", host));
  }
  auto [found, err] = discover(ctx, host);
  if (err) return Fail(*err);
  std::vector<mideaAccount> fresh;
  bool needToken = false;
  const std::string token = platform::TrimSpace(add.Token);
  for (const Found& f : found) {
    // Other kinds of appliance may answer the same search.
    if (!f.AC) continue;
    mideaAccount e{.ID = f.ID, .Host = f.Host, .Name = {}, .Serial = f.Serial, .Version = f.Version, .Token = {}, .Key = {}};
    if (f.Version == 3) {
      // A typed token counts only together with a typed address, since without one it couldn't be
      // told which of several units it belongs to.
      if (!host.empty() && !token.empty()) {
        auto t = mideaHex(add.Token, "token", 64);
        if (!t) return Fail(t.error());
        auto k = mideaHex(add.Key, "key", 32);
        if (!k) return Fail(k.error());
        e.Token = std::move(*t);
        e.Key = std::move(*k);
      } else if (savedMideaToken(bridgeDir, f.ID).empty()) {
        needToken = true;
        continue;
      }
    }
    // Without an address the search may find several units, and all of them would get the same
    // name.
    if (!host.empty()) e.Name = platform::TrimSpace(add.Name);
    fresh.push_back(std::move(e));
  }
  if (fresh.empty()) {
    // Said only when nothing at all could be added. If a version 2 unit and an unknown version 3
    // unit both answer, the first is saved and the call succeeds.
    if (needToken) return Fail("found a newer (version 3) air conditioner: type its IP address with its token and key");
    return Fail("no Midea air conditioner answered; check it's on the same network");
  }
  // The merge runs on the list handed to the callback, not on one read before the search, which
  // may be seconds old. It also changes fresh, which is returned below.
  auto r = accounts::UpdateDriverList<mideaAccount>(
      bridgeDir, kName,
      [&](std::vector<mideaAccount> saved) -> Result<std::vector<mideaAccount>> { return merge(std::move(saved), fresh); });
  if (!r) return Fail(r.error());
  return fresh;
}

Result<void> runMidea(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                      const discoverFunc& discover) {
  if (args.empty()) return Fail("midea add or midea list");
  platform::FlagSet fs("midea " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& host = own.String("add", "host", "", "the unit's IP address (default: every unit that answers)");
  // Both go with -host; "<maker> -h" says with which command too.
  const std::string withHost = own.Word().empty() ? "with add -host: " : "with -host: ";
  const auto& secretsStdin = own.Bool("add", "v3-stdin", false,
                                      withHost +
                                          "read a version 3 unit's token (128 hex digits) and key (64), in that "
                                          "order, from standard input; without it, add -host asks for them");
  const auto& name = own.String("add", "name", "", withHost + "its name in Home");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  // No directory and no error: there is nothing left to run, so the command ends as a success.
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (args[0] == "add") {
    mideaAdd add{.Host = host, .Token = {}, .Key = {}, .Name = name};
    // The token and key never ride on the command line, where other users
    // of the machine and the shell's history would see them.
    // Asked only where a unit's address was typed: nothing else can take a
    // token.
    const auto ip = platform::net::IP::Parse(platform::TrimSpace(host));
    if (ip && ip->Is4()) {
      // What is found is saved at the end: a saved list that can't be read
      // would refuse it then, so it is said before the token is asked for.
      if (auto ok = driver::savedListReads<mideaAccount>(bridgeDir, kName); !ok) return Fail(ok.error());
      if (secretsStdin) {
        auto piped = driver::readStdinSecret(in);
        if (!piped) return Fail(piped.error());
        // Token and key may be parted by a space or a line break. A missing key stays empty and
        // fails the length check only if a version 3 unit answers.
        const std::vector<std::string> words = blankSeparated(*piped);
        if (!words.empty()) add.Token = words[0];
        if (words.size() > 1) add.Key = words[1];
      } else {
        auto token = driver::readFlagSecret(in, out, false, "A version 3 unit's token (Enter for none): ");
        if (!token) return Fail(token.error());
        add.Token = std::move(*token);
        // Enter alone means no token, so there is no key to ask for; a version 2 unit, or a
        // version 3 one already saved, can still be added.
        if (!platform::TrimSpace(add.Token).empty()) {
          auto key = driver::readFlagSecret(in, out, false, "Its key: ");
          if (!key) return Fail(key.error());
          add.Key = std::move(*key);
        }
      }
    }
    auto saved = linkMidea(platform::Context::Background(), bridgeDir, add, discover);
    if (!saved) return Fail(saved.error());
    for (const mideaAccount& a : *saved) mideaLine(out, fmt::format("saved {} at {}", a.label(), a.Host));
    std::fputs("restart the helper to bring them into Home\n", out);
    return {};
  }
  if (args[0] == "list") {
    auto a = accounts::Load(bridgeDir);
    if (!a) return Fail(a.error());
    auto list = accounts::DriverList<mideaAccount>(*a, kName);
    if (!list) return Fail(list.error());
    // Prints no token or key, so the output can be shown to others.
    for (const mideaAccount& m : *list) {
      mideaLine(out, fmt::format("{}  {}  v{}  midea:{}", m.label(), m.Host, m.Version, m.ID));
    }
    return {};
  }
  return Fail(Errorf("midea {}: want add or list", args[0]));
}

ui::Integration mideaIntegration(const std::string& bridgeDir, const discoverFunc& discover) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Midea air conditioner";
  in.About =
      "A Midea air conditioner (or one sold under another name that uses the Midea app) as a heater and cooler in "
      "the Home app: on and off, heat, cool or auto, the temperature and fan speed. Leave the address empty to find "
      "them all. A newer unit also needs its token and key.";
  in.Local = true;
  in.Drivers = {kName};
  auto optional = [](ui::AddField f) {
    f.Optional = true;
    return f;
  };
  // The add page keeps its own hidden "token" field, so the unit's token
  // travels as "unit_token".
  in.Fields = {optional(driver::cardField("host", "IP address", "text")),
               optional(driver::cardField("unit_token", "Token (newer units)", "password")),
               optional(driver::cardField("key", "Key (newer units)", "password")),
               optional(driver::cardField("name", "Name in the Home app", "text"))};
  // Captures the directory and the search by value, because the page calls this long after
  // mideaIntegration has returned and its reference parameters may be gone.
  in.Submit = [bridgeDir, discover](const platform::Context& ctx, int, const ui::FormValues& posted,
                                    std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto saved = linkMidea(ctx, bridgeDir,
                           {.Host = driver::postedValue(posted, "host"),
                            .Token = driver::postedValue(posted, "unit_token"),
                            .Key = driver::postedValue(posted, "key"),
                            .Name = driver::postedValue(posted, "name")},
                           discover);
    if (!saved) return Fail(saved.error());
    ui::Result r;
    for (const mideaAccount& a : *saved) r.Found.push_back(shownAs(a));
    return r;
  };
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<mideaAccount>(kName, "air conditioner", "air conditioners"),
                                  "Adding one again updates its address.");
  return in;
}

// An account that can't be used is logged by its ID and skipped, so one bad token doesn't keep the
// other units out of Home.
std::vector<std::shared_ptr<HomeDevice>> startMideaList(driver::driverEnv& env, driver::driverRun& run,
                                                        const std::vector<mideaAccount>& list) {
  const platform::LogFunc logf = driver::logTo(env);
  std::vector<std::shared_ptr<HomeDevice>> devs;
  for (const mideaAccount& a : list) {
    auto c = mideaClient(a);
    if (!c) {
      logf(fmt::format("midea {}: {}", a.ID, c.error().Text()));
      continue;
    }
    // The client gets the same clock as its device, so both measure time alike.
    c->Clock = env.Clock;
    auto dev = NewDevice(std::move(*c), a.label(), "Air conditioner", *env.IDs, logf, env.Clock);
    if (!dev) {
      logf(fmt::format("midea {}: {}", a.ID, dev.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, a.label(), *dev, {(*dev)->Accessory});
    devs.push_back(*dev);
  }
  return devs;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Midea";
  d.MACs = {"04:d6:f4", "10:2c:8d", "18:41:c3", "24:27:30", "24:59:e5", "30:52:23", "30:b2:37", "34:5b:bb",
            "38:2f:b0", "3c:20:93", "44:35:d3", "50:2d:bb", "54:92:6a", "54:b8:74", "60:7a:d8", "70:86:ce",
            "80:3e:4f", "80:76:c2", "84:7c:9b", "88:f2:bd", "8c:3f:44", "9c:c1:2d", "a0:68:1c", "a0:99:21",
            "a4:2a:26", "a8:40:7d", "ac:72:dd", "ac:93:c4", "b0:78:39", "b0:96:ea", "b8:0b:da", "b8:8c:29",
            "bc:04:35", "bc:89:f8", "c0:84:ff", "c0:88:40", "c4:39:60", "d4:50:ee", "d4:84:57", "d8:34:1c",
            "d8:d2:61", "e8:22:81", "e8:f0:94", "f0:c9:d1", "f8:2a:53", "f8:d5:54", "fc:df:00"};
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runMidea(args, in, out); };
  d.Start = [](driver::driverEnv& env) {
    driver::driverRun run;
    (void)startMideaList(env, run, driver::savedList<mideaAccount>(env, kName));
    return run;
  };
  d.Integration = [](const std::string& bridgeDir) { return mideaIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<mideaAccount>(
        a, kName, [](const mideaAccount& m) { return ui::Account{"Midea air conditioner", m.label(), m.Host}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<mideaAccount>(a, kName, [](const mideaAccount& m) {
      // The same "midea:" and ID that NewDevice numbers the accessory under; the two forms have to
      // stay alike.
      return driver::savedEntry{fmt::format("midea:{}", m.ID), shownAs(m)};
    });
  };
  return d;
}

}  // namespace brivanta::drivers::midea
