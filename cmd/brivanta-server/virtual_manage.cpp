// The add-a-device card that edits a saved virtual device.
#include <algorithm>
#include <chrono>
#include <string>

#include "cmd/brivanta-server/virtual.h"
#include "internal/accounts/accounts.h"
#include "internal/virtual/virtual.h"

namespace brivanta {

namespace {

constexpr std::string_view kGoneDevice = "that device is no longer here; start again";

platform::Result<ui::Result> manageVirtual(const std::string& dir, int step, const ui::FormValues& values,
                                           std::map<std::string, std::string>& kept) {
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return platform::Fail("couldn't read saved devices");
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail("couldn't read saved devices");
  auto byID = [&](const std::string& id) {
    return std::find_if(a->Virtual.begin(), a->Virtual.end(),
                        [&](const accounts::VirtualAccount& e) { return !id.empty() && e.ID == id; });
  };
  if (step == 0) {
    auto it = byID(virtualFirst(values, "device"));
    if (it == a->Virtual.end()) return platform::Fail(std::string(kGoneDevice));
    kept["device"] = it->ID;
    ui::Result r;
    r.Prompt = "Change " + it->Name + ".";
    r.Fields = std::vector<ui::AddField>{
        {"name", "Name in Home", "", "text", {}, it->Name, false},
        {"seconds", "Turn off after this many seconds (0 means stay on)", "", "number", {},
         std::to_string(it->AutoOffSeconds), false},
    };
    return r;
  }
  if (step != 1) return platform::Fail(std::string(kGoneDevice));
  auto it = byID(kept["device"]);
  if (it == a->Virtual.end()) return platform::Fail(std::string(kGoneDevice));
  const auto seconds = virtualDelay(virtualFirst(values, "seconds"));
  if (!seconds) return platform::Fail("choose a delay from 0 to 86400 seconds");
  accounts::VirtualAccount changed = *it;
  changed.Name = virtualFirst(values, "name");
  changed.AutoOffSeconds = *seconds;
  virtualdev::Config check;
  check.ID = changed.ID;
  check.Name = changed.Name;
  check.Kind = changed.Kind;
  check.AutoOff = std::chrono::seconds(*seconds);
  if (auto r = check.Validate(); !r) return platform::Fail(r.error());
  *it = changed;
  if (auto r = accounts::Save(dir, *a); !r) return platform::Fail("couldn't save the change");
  ui::Result r;
  r.Headline = "Saved your change to " + changed.Name + ".";
  r.Restart = true;
  return r;
}

}  // namespace

ui::Integration virtualManageIntegration(const std::string& dir) {
  ui::Integration in;
  in.ID = "virtual-manage";
  in.Name = "Edit a virtual device";
  in.About =
      "Change a virtual device's name or its delay. It stays the same device in Home, so automations that use it "
      "keep working.";
  in.Kind = "setup";
  in.Action = "Next";
  in.Card = "Edit a virtual device";
  in.Icon = "icon.svg";
  in.Manage = true;
  in.Local = true;
  // Read without the lock: a card list may see the file between two saves.
  in.Shown = [dir] {
    auto a = accounts::Load(dir);
    return !a || !a->Virtual.empty();
  };
  in.Form = [dir] {
    ui::AddField f{"device", "Device", "", "select", {}, "", false};
    auto lock = accounts::Lock::Take(dir);
    if (!lock) return std::vector<ui::AddField>{f};
    if (auto a = accounts::Load(dir); a) {
      for (const auto& e : a->Virtual) f.Options.push_back({e.ID, e.Name, false});
    }
    return std::vector<ui::AddField>{f};
  };
  in.Submit = [dir](const platform::Context&, int step, const ui::FormValues& values,
                    std::map<std::string, std::string>& kept) { return manageVirtual(dir, step, values, kept); };
  return in;
}

}  // namespace brivanta
