/*
 * Builds the maker record through which the rest of the program reaches VeSync: its card, saved
 * accounts, device pages, status and command. The record holds mostly callbacks, and those that
 * list accounts read them afresh from the Accounts passed in, so nothing is cached here. Builtin()
 * supplies the program's own glue and leaves the rest to Builtin(glue).
 */
#include "internal/drivers/vesync/vesync.h"

#include <fmt/format.h>

#include "internal/driver/status.h"
#include "internal/drivers/vesync/account.h"
#include "internal/drivers/vesync/glue.h"
#include "platform/plural.h"

namespace brivanta::drivers::vesync {

namespace {

constexpr const char* kName = "vesync";

// Accounts first, devices second: two accounts with 3 and 1 devices give {2, 4}.
std::pair<long, long> tally(const accounts::Accounts& a) {
  const auto list = savedList(a);
  return {static_cast<long>(list.size()),
          driver::sumOf(list, [](const VeSyncAccount& v) { return v.Devices.size(); })};
}

}  // namespace

driver::builtinMaker Builtin() {
  return Builtin(glue{.Card = vesyncIntegration, .Start = startVesync});
}

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  // An alias into m, so the assignments below fill the record that is returned. No callback may
  // capture it, as m is local.
  driver::driver& row = m.Row;
  row.Name = kName;
  row.Brand = "VeSync";
  m.NamePlace = 1;
  row.Run = Run;
  row.Start = g.Start;
  // The card is copied into the callback because g is gone once Builtin returns.
  row.Integration = [card = g.Card](const std::string& bridgeDir) {
    return driver::gluedCard(card, bridgeDir, kName, "Levoit (VeSync)");
  };
  row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& v : savedList(a)) {
      out.push_back({v.Email, fmt::format("VeSync account {} ({})", v.Email, platform::Plural(v.Devices.size(), "device", "devices"))});
    }
    return out;
  };
  row.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    // The maker counts as linked once one account is saved, even an account without devices.
    if (!savedList(a).empty()) o.Linked.insert(kName);
  };
  m.CardPlace = 9;
  m.SavedPlace = 5;
  m.AccountPlace = 2;
  m.SetUpCommand = "vesync add";
  m.SetUpPlace = 1;
  // The page callbacks ignore the directory they are given, and Page swaps its arguments to suit
  // vesyncPage, which takes the key first. The camera callbacks stay empty.
  driver::setPages(
      m,
      {.List = [](const std::string&, const accounts::Accounts& a) { return vesyncRefs(a); },
       .Page = [](const std::string&, const accounts::Accounts& a, const std::string& key) { return vesyncPage(key, a); },
       .Save = vesyncSave,
       .CameraRead = {},
       .CameraWrite = {}},
      4);
  row.Accounts = [](const accounts::Accounts& a) {
    std::vector<ui::Account> out;
    for (const auto& v : savedList(a)) {
      out.push_back({"VeSync", v.Email, driver::plural(static_cast<long>(v.Devices.size()), "device", "devices")});
    }
    return out;
  };
  driver::setList<VeSyncAccount>(m, 2);
  m.Icon = "brands/vesync.png";
  m.Status = [](const std::string& bridgeDir) {
    return driver::savedStatus(bridgeDir, driver::accountStatus(tally), driver::kAccountNote);
  };
  return m;
}

platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  return runVesync(args, in, out);
}

}  // namespace brivanta::drivers::vesync
