#include "cmd/brivanta-server/remove_account.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "cmd/brivanta-server/status.h"
#include "platform/hash.h"
#include "platform/hex.h"

namespace brivanta {

std::string savedFingerprint(std::string_view kind, std::string_view ident) {
  const std::string text = std::string(kind) + "/" + std::string(ident);
  const auto sum = platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return platform::HexEncode(std::span<const std::uint8_t>(sum.data(), 8));
}

namespace {

template <typename T>
void listBuiltin(std::vector<savedAccount>& out, const char* kind, std::vector<T> accounts::Accounts::*list, const accounts::Accounts& a,
                 const std::function<std::pair<std::string, std::string>(const T&)>& describe) {
  const auto& l = a.*list;
  for (std::size_t i = 0; i < l.size(); ++i) {
    auto [ident, label] = describe(l[i]);
    const long index = static_cast<long>(i);
    out.push_back({fmt::format("{}:{}:{}", kind, index, savedFingerprint(kind, ident)), index, std::move(label),
                   [list, index](accounts::Accounts& rec) {
                     auto& target = rec.*list;
                     if (index < static_cast<long>(target.size())) target.erase(target.begin() + index);
                   }});
  }
}

std::string devices(const char* what, const std::string& email, std::size_t n) {
  return fmt::format("{} {} ({} devices)", what, email, n);
}

}  // namespace

std::vector<savedAccount> savedAccounts(const accounts::Accounts& a, const driverTables& t) {
  std::vector<savedAccount> out;
  listBuiltin<accounts::VirtualAccount>(out, "virtual", &accounts::Accounts::Virtual, a, [](const accounts::VirtualAccount& v) {
    return std::pair{v.ID, fmt::format("{} (virtual {})", v.Name, v.Kind.empty() ? "switch" : v.Kind)};
  });
  listBuiltin<accounts::ReolinkAccount>(out, "reolink", &accounts::Accounts::Reolink, a, [](const accounts::ReolinkAccount& r) {
    std::string label = "Reolink camera " + (r.Name.empty() ? std::string("Reolink") : r.Name);
    if (!r.Model.empty()) label += " (" + r.Model + ")";
    return std::pair{r.UID + "/" + r.Serial + "/" + r.Name, label};
  });
  listBuiltin<accounts::RingAccount>(out, "ring", &accounts::Accounts::Ring, a, [](const accounts::RingAccount& r) {
    return std::pair{r.Email, devices("Ring account", r.Email, r.Items.size())};
  });
  listBuiltin<accounts::SimpliSafeAccount>(out, "simplisafe", &accounts::Accounts::SimpliSafe, a, [](const accounts::SimpliSafeAccount& s) {
    return std::pair{std::to_string(s.UserID), std::string("SimpliSafe account")};
  });
  listBuiltin<accounts::FloAccount>(out, "flo", &accounts::Accounts::Flo, a, [](const accounts::FloAccount& f) {
    return std::pair{f.Email, devices("Moen Flo account", f.Email, f.Devices.size())};
  });
  listBuiltin<accounts::VeSyncAccount>(out, "vesync", &accounts::Accounts::VeSync, a, [](const accounts::VeSyncAccount& v) {
    return std::pair{v.Email, devices("VeSync account", v.Email, v.Devices.size())};
  });
  listBuiltin<accounts::RainBirdAccount>(out, "rainbird", &accounts::Accounts::RainBird, a, [](const accounts::RainBirdAccount& r) {
    return std::pair{r.Serial + "/" + r.Address,
                     "Rain Bird " + (r.Name.empty() ? std::string("Sprinkler") : r.Name) + " at " + r.Address};
  });
  for (const driver& d : t.rows) {
    if (!d.Saved) continue;
    const auto entries = d.Saved(a);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const long index = static_cast<long>(i);
      out.push_back({fmt::format("{}:{}:{}", d.Name, index, savedFingerprint(d.Name, entries[i].Ident)), index,
                     entries[i].Label,
                     [name = d.Name, index](accounts::Accounts& rec) { accounts::DropDriverEntry(rec, name, index); }});
    }
  }
  return out;
}

namespace {

platform::Result<ui::Result> removeSaved(const std::string& dir, const driverTables& t, const ui::FormValues& form) {
  using platform::Error;
  using platform::Fail;
  auto posted = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::vector<std::string>{} : it->second;
  };
  const std::vector<std::string> ids = posted("remove");
  if (ids.empty()) return Fail(Error("tick at least one device to remove"));
  const std::vector<std::string> confirm = posted("confirm");
  if (confirm.empty() || confirm[0] != "yes") return Fail(Error("tick the box to confirm, then try again"));

  auto lock = accounts::Lock::Take(dir);
  if (!lock) return Fail(Error("couldn't read the saved devices"));
  auto a = accounts::Load(dir);
  if (!a) return Fail(Error("couldn't read the saved devices"));
  std::vector<savedAccount> kept;
  for (auto& e : savedAccounts(*a, t)) {
    if (std::find(ids.begin(), ids.end(), e.id) != ids.end()) kept.push_back(std::move(e));
  }
  std::vector<std::string> distinct = ids;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() != kept.size()) {
    return Fail(Error("the list changed since the page was opened, so nothing was removed; start again"));
  }
  std::vector<const savedAccount*> order;
  for (const auto& e : kept) order.push_back(&e);
  // Highest positions first, so the lower positions of one list stay valid.
  std::stable_sort(order.begin(), order.end(), [](const savedAccount* x, const savedAccount* y) { return x->index > y->index; });
  for (const savedAccount* e : order) e->drop(*a);
  if (auto r = accounts::Save(dir, *a); !r) return Fail(Error("couldn't save the change"));

  ui::Result res;
  res.Headline = kept.size() == 1 ? "Removed 1 device." : fmt::format("Removed {} devices.", kept.size());
  for (const auto& e : kept) res.Found.push_back(e.label);
  res.Note = "They leave the Home app when the helper restarts. Adding a camera or account again later brings back the "
             "same accessory.";
  res.Restart = true;
  return res;
}

}  // namespace

ui::Integration removeIntegration(const std::string& bridgeDir, const driverTables& t) {
  ui::Integration card;
  card.ID = "remove";
  card.Name = "Remove devices";
  card.About =
      "Choose devices to take off the helper and out of the Home app: virtual devices, cameras, sprinklers or "
      "makers' accounts. Automations that use them stop working.";
  card.Kind = "setup";
  card.Action = "Remove";
  card.Card = "Remove devices";
  card.Removes = true;
  card.Local = true;
  card.Shown = savedShown(bridgeDir, [&t](const accounts::Accounts& a) { return !savedAccounts(a, t).empty(); });
  card.Form = [bridgeDir, &t] {
    ui::AddField remove;
    remove.Name = "remove";
    remove.Label = "Devices and accounts";
    remove.Type = "checks";
    {
      auto lock = accounts::Lock::Take(bridgeDir);
      // A file that cannot be read lists nothing.
      auto a = accounts::Load(bridgeDir);
      for (const auto& e : savedAccounts(a ? *a : accounts::Accounts{}, t)) remove.Options.push_back({e.id, e.label, false});
    }
    ui::AddField confirm;
    confirm.Name = "confirm";
    confirm.Label = "Confirm";
    confirm.Type = "checks";
    confirm.Options.push_back({"yes", "Remove the ticked ones from the helper and from Home", false});
    return std::vector<ui::AddField>{remove, confirm};
  };
  card.Submit = [bridgeDir, &t](const platform::Context&, int, const ui::FormValues& form,
                                std::map<std::string, std::string>&) { return removeSaved(bridgeDir, t, form); };
  return card;
}

}  // namespace brivanta
