#include "internal/drivers/ring/cli.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/commands.h"
#include "internal/drivers/ring/shared.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace brivanta::drivers::ring {

using namespace std::chrono_literals;
using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kCommandLimit = 180s;
constexpr int kMaxCodes = 3;

Result<void> put(std::FILE* out, std::string_view text) {
  // What the cloud or the camera named is printed without its control characters.
  const std::string s = platform::Printable(text, platform::LineEnds::kKeep);
  if (!s.empty() && std::fwrite(s.data(), 1, s.size(), out) != s.size()) return Fail("write: short write");
  if (std::fflush(out) != 0) return Fail("write: the output refused it");
  return {};
}

// The refresh token the file holds for the account now, so that a client
// never grants with a token another holder (the running helper) has spent.
std::function<std::string()> savedToken(std::string bridgeDir, std::string email) {
  return [bridgeDir = std::move(bridgeDir), email = std::move(email)]() -> std::string {
    auto a = accounts::Load(bridgeDir);
    if (!a) return "";
    for (const RingAccount& r : savedList(*a)) {
      if (platform::EqualFoldASCII(r.Email, email)) return r.RefreshToken;
    }
    return "";
  };
}

// Has c write each later token into the saved account of email.
void keepSaving(Client& c, const std::string& bridgeDir, const std::string& email) {
  c.Saved = [bridgeDir, email](const std::string& token) { saveRingRefresh(bridgeDir, email, token); };
  c.Fresh = savedToken(bridgeDir, email);
}

Result<void> loginWithPassword(const Context& ctx, std::FILE* in, std::FILE* out, const std::string& bridgeDir,
                               const std::string& email, const accounts::Accounts& saved, const ringDeps& deps) {
  if (email.empty()) return Fail("-email is needed");
  RingAccount acct = newRingLogin(email, saved);
  auto password = driver::readPassword(in, out, "Ring password: ");
  if (!password) return Fail(password.error());
  auto c = ringLoginClient(bridgeDir, acct.HardwareID, "", deps);
  auto r = c->Login(ctx, acct.Email, *password, "");
  for (int codes = 0; !r; ++codes) {
    if (codes == kMaxCodes) return Fail(r.error());
    if (const auto* need = platform::As<ErrNeed2FA>(r.error())) {
      if (auto w = put(out, fmt::format("Ring sent a verification code. Enter {}.\n", need->Prompt)); !w) return w;
    } else if (platform::Is(r.error(), ErrWrongCode)) {
      if (auto w = put(out, "That code was wrong.\n"); !w) return w;
    } else {
      return Fail(r.error());
    }
    auto code = driver::readPassword(in, out, "Code: ");
    if (!code) return Fail(code.error());
    r = c->Login(ctx, acct.Email, *password, platform::TrimSpace(*code));
  }
  if (auto s = saveRingLogin(bridgeDir, acct, *c); !s) return s;
  if (auto w = put(out, "Logged in.\n"); !w) return w;
  return ringInventory(ctx, out, bridgeDir, c, acct, deps.discover);
}

Result<void> loginWithToken(const Context& ctx, std::FILE* in, std::FILE* out, const std::string& bridgeDir,
                            const std::string& email, const accounts::Accounts& saved, const ringDeps& deps) {
  auto line = driver::readPassword(in, out, "Ring refresh token: ");
  if (!line) return Fail("no refresh token given");
  const std::vector<RingAccount> list = savedList(saved);
  const ringLookup lookup = [&list](const std::string& e) -> Result<RingAccount> {
    for (const RingAccount& r : list) {
      if (platform::EqualFoldASCII(r.Email, e)) return r;
    }
    return Fail("no such Ring account");
  };
  auto link = linkRingToken(ctx, bridgeDir, *line, email, lookup, deps);
  if (!link) return Fail(link.error());
  if (link->tookPush) {
    if (auto w = put(out, "Took over the push registration (dings and motion).\n"); !w) return w;
  }
  if (auto w = put(out, fmt::format("Logged in to Ring as {} with the refresh token.\n", link->account.Email)); !w) {
    return w;
  }
  return ringInventory(ctx, out, bridgeDir, link->client, link->account, deps.discover);
}

Result<void> devices(const Context& ctx, std::FILE* out, const std::string& bridgeDir, const std::string& email,
                     const accounts::Accounts& saved, const ringDeps& deps) {
  const std::vector<RingAccount> list = savedList(saved);
  const RingAccount* acct = nullptr;
  if (email.empty() && list.size() == 1) {
    acct = &list[0];
  } else {
    for (const RingAccount& r : list) {
      if (platform::EqualFoldASCII(r.Email, email)) {
        acct = &r;
        break;
      }
    }
  }
  if (acct == nullptr) {
    if (email.empty() && list.size() > 1) return Fail("more than one Ring account; say which with -email");
    return Fail("no Ring account saved; run " + driver::commandHint(bridgeDir, "ring login -email ..."));
  }
  auto c = ringLoginClient(bridgeDir, acct->HardwareID, acct->RefreshToken, deps);
  const std::string who = acct->Email;
  c->Saved = [bridgeDir, who](const std::string& token) {
    (void)updateRing(bridgeDir, who, [&token](RingAccount& r) { r.RefreshToken = token; });
  };
  c->Fresh = savedToken(bridgeDir, who);
  return ringInventory(ctx, out, bridgeDir, c, *acct, deps.discover);
}

Result<void> list(std::FILE* out, const accounts::Accounts& saved) {
  std::string text;
  for (const RingAccount& r : savedList(saved)) {
    text += r.Email + "\n";
    for (const auto& entry : r.Items) {
      auto it = DecodeItem(entry);
      if (!it) continue;
      text += fmt::format("  {:<15} {}{}\n", it->Kind, it->Name, it->Hidden ? " (not in Home)" : "");
    }
  }
  return put(out, text);
}

}  // namespace

std::shared_ptr<Client> ringLoginClient(const std::string& bridgeDir, const std::string& hardwareID,
                                        const std::string& refresh, const ringDeps& deps) {
  auto c = NewClient(hardwareID, refresh, {.cloud = deps.cloud, .bridgeDir = bridgeDir});
  c->HTTP = cloudHTTP(deps.cloud);
  return c;
}

RingAccount newRingLogin(const std::string& email, const accounts::Accounts& a) {
  RingAccount out;
  out.Email = platform::TrimSpace(email);
  for (const RingAccount& r : savedList(a)) {
    if (platform::EqualFoldASCII(r.Email, out.Email) && !r.HardwareID.empty()) {
      out.HardwareID = r.HardwareID;
      out.Items = r.Items;
      out.FCM = r.FCM;
    }
  }
  if (out.HardwareID.empty()) out.HardwareID = NewHardwareID();
  return out;
}

Result<void> saveRingLogin(const std::string& bridgeDir, RingAccount& acct, Client& c) {
  acct.RefreshToken = c.RefreshToken();
  if (auto r = putRingLogin(bridgeDir, acct.Email, acct.HardwareID, acct.RefreshToken, {}, std::nullopt); !r) {
    return Fail(r.error());
  }
  keepSaving(c, bridgeDir, acct.Email);
  return {};
}

void saveRingRefresh(const std::string& bridgeDir, const std::string& email, const std::string& token) {
  const auto set = [&token](RingAccount& r) { r.RefreshToken = token; };
  // The old token is spent once Ring has handed out this one: a token kept
  // only in memory would leave the saved sign-in dead, so a failed write is
  // tried once more before it is given up.
  auto r = updateRing(bridgeDir, email, set);
  if (!r) r = updateRing(bridgeDir, email, set);
  if (!r) platform::DefaultLogger().Print(fmt::format("ring: saving the new refresh token: {}", r.error().Text()));
}

std::vector<Item> keepRingChoices(const std::vector<platform::json::OrderedJson>& saved,
                                  const std::vector<Item>& found) {
  std::map<std::string, Item> before;
  for (const auto& entry : saved) {
    if (auto it = DecodeItem(entry)) before.emplace(it->Key(), std::move(*it));
  }
  std::vector<Item> out = found;
  for (Item& it : out) {
    auto b = before.find(it.Key());
    if (b == before.end()) continue;
    it.Hidden = b->second.Hidden;
    it.SaveBattery = b->second.SaveBattery;
    if (!it.Battery) it.Battery = b->second.Battery;
  }
  return out;
}

Result<void> ringInventory(const Context& ctx, std::FILE* out, const std::string& bridgeDir,
                           const std::shared_ptr<Client>& c, const RingAccount& acct, const DiscoverOptions& o) {
  auto found = Discover(ctx, c, o);
  if (!found) return Fail(found.error());
  auto saved = updateRing(bridgeDir, acct.Email, [&found](RingAccount& r) {
    std::vector<platform::json::OrderedJson> items;
    for (const Item& it : keepRingChoices(r.Items, *found)) items.push_back(EncodeItem(it));
    r.Items = std::move(items);
  });
  if (!saved) return Fail(saved.error());
  std::string text;
  for (const Item& it : *found) text += fmt::format("  {:<15} {}\n", it.Kind, it.Name);
  text += fmt::format("saved {} Ring accessories; {}\n", found->size(), driver::restartHint(bridgeDir, "show them in Home"));
  return put(out, text);
}

Result<ringLink> linkRingToken(const Context& ctx, const std::string& bridgeDir, const std::string& token,
                               const std::string& email, const ringLookup& lookup, const ringDeps& deps) {
  const std::string text = platform::TrimSpace(token);
  if (text.empty()) return Fail("no refresh token given");
  ImportedToken imp = ParseRefreshToken(text);
  if (imp.HardwareID.empty()) imp.HardwareID = NewHardwareID();
  auto c = ringLoginClient(bridgeDir, imp.HardwareID, imp.RefreshToken, deps);
  auto profile = c->Email(ctx);
  if (!profile) return Fail(profile.error());

  ringLink out;
  out.client = c;
  out.tookPush = imp.Push.has_value();
  RingAccount& acct = out.account;
  acct.Email = email.empty() ? *profile : email;
  acct.HardwareID = imp.HardwareID;
  acct.RefreshToken = c->RefreshToken();
  std::optional<PushCredentials> push;
  if (auto found = lookup(acct.Email); found && platform::EqualFoldASCII(found->Email, acct.Email)) {
    acct.Items = found->Items;
    if (found->HardwareID == acct.HardwareID && !found->FCM.is_null()) {
      if (auto p = PushCredentials::fromJSON(found->FCM)) push = std::move(*p);
    }
  }
  if (imp.Push) push = imp.Push;
  if (push) acct.FCM = push->toJSON();
  if (auto r = putRing(bridgeDir, acct.Email, acct.HardwareID, acct.RefreshToken, acct.Items, push); !r) {
    return Fail(r.error());
  }
  keepSaving(*c, bridgeDir, acct.Email);
  return out;
}

Result<void> runRing(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const ringDeps& deps) {
  if (args.empty()) return Fail("ring login, ring devices or ring list");
  auto checked = driver::commandWord("ring", args, {"login", "devices", "list"});
  if (!checked) return Fail(checked.error());
  const std::string& word = *checked;
  platform::FlagSet fs("ring " + word, platform::FileWriter(out));
  fs.SetCommandUsage("ring " + word);
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& email =
      own.String("login|devices", "email", "", "the Ring account's email (default: the only one saved)");
  const auto& token = own.Bool("login", "token", false,
                               "read a ring-client-api refresh token from stdin instead of the password and code");
  auto parsed = driver::parseCommandFlags(fs, args, dir);
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};  // -h: the usage is written
  const std::string& bridgeDir = **parsed;
  auto saved = accounts::Load(bridgeDir);
  if (!saved) return Fail(saved.error());

  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kCommandLimit);
  Result<void> r;
  if (word == "login") {
    r = token ? loginWithToken(ctx, in, out, bridgeDir, email, *saved, deps)
              : loginWithPassword(ctx, in, out, bridgeDir, email, *saved, deps);
  } else if (word == "devices") {
    r = devices(ctx, out, bridgeDir, email, *saved, deps);
  } else if (word == "list") {
    r = list(out, *saved);
  } else {
    r = Fail(Errorf("unknown command ring {}: login, devices, list", word));
  }
  cancel();
  return r;
}

}  // namespace brivanta::drivers::ring
