// The virtual devices' cards and device page.
#include "internal/virtual/cards.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "internal/virtual/saved.h"
#include "platform/hex.h"
#include "platform/random.h"

namespace brivanta::virtualdev {

namespace {

constexpr std::string_view kBadDelay = "choose a delay from 0 to 86400 seconds";

// Fills and checks the whole entry in memory, then adds it with one AddEntry call, so a refused
// value leaves accounts.json untouched. Each submit draws its own ID, so the same name posted
// twice makes two devices.
platform::Result<ui::Result> createVirtual(const std::string& dir, const ui::FormValues& values) {
  const auto seconds = virtualDelay(virtualFirst(values, "seconds"));
  if (!seconds) return platform::Fail(std::string(kBadDelay));
  // The 16 random bytes become an ID of 32 hex digits.
  std::array<std::uint8_t, 16> raw{};
  if (auto r = platform::SecureRandom(raw); !r) return platform::Fail("couldn't create a device identity");
  VirtualAccount entry;
  entry.ID = platform::HexEncode(raw);
  entry.Name = virtualFirst(values, "name");
  entry.Kind = virtualFirst(values, "kind");
  entry.AutoOffSeconds = *seconds;
  // Checked before the file is read, so a bad value is told even when the
  // file can't be.
  if (auto r = CheckEntry(entry); !r) return platform::Fail(r.error());
  if (auto r = AddEntry(dir, entry); !r) {
    // Read and write failures get a fixed sentence, the other steps pass on the error's own text.
    // Every step must return here, because leaving the switch leads to the success result below.
    switch (r.error().step) {
      case SaveStep::kRead:
        return platform::Fail("couldn't read saved devices");
      case SaveStep::kCheck:
      case SaveStep::kFind:
      case SaveStep::kChange:
        return platform::Fail(r.error().err);
      case SaveStep::kWrite:
        return platform::Fail("couldn't save the virtual device");
    }
  }
  ui::Result out;
  out.Found = {entry.Name};
  out.Note = "It starts off. Use Home automations to turn it on or off; it keeps its state when the helper restarts.";
  return out;
}

constexpr std::string_view kGoneDevice = "that device is no longer here; start again";

// The second step: the new name and delay of the device kept from the first.
platform::Result<ui::Result> manageVirtualSave(const std::string& dir, const ui::FormValues& values,
                                               std::map<std::string, std::string>& kept) {
  // With nothing kept from the first step this is an empty string, which the match below refuses,
  // even for a record whose own ID is empty.
  const std::string id = kept["device"];
  auto changed = ChangeEntry(
      dir, [&](const VirtualAccount& e) { return !id.empty() && e.ID == id; },
      [&](VirtualAccount& e) -> platform::Result<void> {
        // The delay is parsed before either field is assigned, so a refused one leaves the entry
        // as it was.
        const auto seconds = virtualDelay(virtualFirst(values, "seconds"));
        if (!seconds) return platform::Fail(std::string(kBadDelay));
        e.Name = virtualFirst(values, "name");
        e.AutoOffSeconds = *seconds;
        return {};
      });
  if (!changed) {
    // As in createVirtual, each step has to return: past the switch, changed is read as a success.
    switch (changed.error().step) {
      case SaveStep::kRead:
        return platform::Fail("couldn't read saved devices");
      case SaveStep::kFind:
        return platform::Fail(std::string(kGoneDevice));
      case SaveStep::kChange:
      case SaveStep::kCheck:
        return platform::Fail(changed.error().err);
      case SaveStep::kWrite:
        return platform::Fail("couldn't save the change");
    }
  }
  // ChangeEntry hands back the entry after the change, so the headline shows the new name.
  const VirtualAccount& saved = *changed;
  ui::Result r;
  r.Headline = "Saved your change to " + saved.Name + ".";
  r.Restart = true;
  return r;
}

platform::Result<ui::Result> manageVirtual(const std::string& dir, int step, const ui::FormValues& values,
                                           std::map<std::string, std::string>& kept) {
  // Step 1 leaves before the lock is taken here, since a change runs under the accounts lock
  // itself.
  if (step == 1) return manageVirtualSave(dir, values, kept);
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return platform::Fail("couldn't read saved devices");
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail("couldn't read saved devices");
  const auto saved = savedList(*a);
  // Returns an iterator into saved, which must therefore outlive it. An empty id finds nothing, so
  // a post without a device ends as a device that is gone.
  auto byID = [&](const std::string& id) {
    return std::find_if(saved.begin(), saved.end(),
                        [&](const VirtualAccount& e) { return !id.empty() && e.ID == id; });
  };
  if (step == 0) {
    auto it = byID(virtualFirst(values, "device"));
    if (it == saved.end()) return platform::Fail(std::string(kGoneDevice));
    // Only the ID passes to step 1, which looks the entry up again in the file; a device removed
    // between the steps is then reported as gone rather than written back.
    kept["device"] = it->ID;
    ui::Result r;
    r.Prompt = "Change " + it->Name + ".";
    // Prefilled with the saved values, so a field the user leaves alone is posted back unchanged:
    // a delay of 30 shows as "30".
    r.Fields = std::vector<ui::AddField>{
        {"name", "Name in Home", "", "text", {}, it->Name, false},
        {"seconds", "Turn off after this many seconds (0 means stay on)", "", "number", {},
         std::to_string(it->AutoOffSeconds), false},
    };
    return r;
  }
  // Steps other than 0 and 1 end here, after the file has been read, so an unreadable file is
  // reported first.
  return platform::Fail(std::string(kGoneDevice));
}

// Trimmed of ASCII white space at both ends.
std::string cardsTrim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  // Text of white space alone ends here; past this line a last non-space character surely exists,
  // so e needs no check. For " Hall ", b is 1 and e is 4, which gives a length of 4.
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// The field names "name" and "seconds" are the keys virtualPage fills and virtualSave looks up;
// renaming one here means renaming it there.
ui::Form virtualForm() {
  return {{{"name", "Name", "It stays the same device in Home, so automations that use it keep working.", "text",
            false, {}},
           {"seconds", "Turn off after this many seconds",
            "Empty or 0 to stay on until something turns it off; at most 86400 (a day).", "int", false, {}}},
          {}};
}

}  // namespace

// A name that wasn't posted and one posted with no values both give an empty string; values after
// the first are ignored.
std::string virtualFirst(const ui::FormValues& v, const std::string& name) {
  auto it = v.find(name);
  return it == v.end() || it->second.empty() ? std::string() : it->second.front();
}

ui::Integration virtualIntegration(const std::string& dir) {
  ui::Integration in;
  in.ID = "virtual";
  in.Name = "Virtual switch or outlet";
  in.About =
      "A switch or outlet with no physical device, for Home automations. Optionally turn it off after a delay. It "
      "keeps its on or off when the helper restarts, and a delay carries on where it left off. It never runs a "
      "schedule or controls hardware itself.";
  in.Action = "Create device";
  in.Card = "Make a virtual device";
  in.Icon = "icon.svg";
  in.Manage = true;
  in.Local = true;
  in.Creates = "Virtual device";
  in.Section = "virtual";
  // These values and those of the select below are what createVirtual stores as Kind, and the
  // entry check accepts only "switch" and "outlet".
  in.Starts = {{"Make a switch", "kind", "switch"}, {"Make an outlet", "kind", "outlet"}};
  in.Fields = {
      {"name", "Name in Home", "", "text", {}, "", false},
      {"kind", "Show as", "", "select", {{"switch", "Switch", false}, {"outlet", "Outlet", false}}, "switch", false},
      {"seconds", "Turn off after this many seconds (0 means stay on)", "", "number", {}, "0", false},
  };
  // Making a device takes a single step, so the step number and the kept values are ignored. dir
  // is captured by copy because the function outlives this call.
  in.Submit = [dir](const platform::Context&, int, const ui::FormValues& values,
                    std::map<std::string, std::string>&) { return createVirtual(dir, values); };
  return in;
}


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
  in.Section = "virtual";
  // Read without the lock: a card list may see the file between two saves.
  in.Shown = [dir] {
    // Only a file that loads and holds no virtual device hides the card; a failed load shows it.
    auto a = accounts::Load(dir);
    return !a || !savedList(*a).empty();
  };
  // Reads the file at each call, so the choices follow what is saved at that moment. When the lock
  // or the load fails, the select comes back without options instead of an error.
  in.Form = [dir] {
    ui::AddField f{"device", "Device", "", "select", {}, "", false};
    auto lock = accounts::Lock::Take(dir);
    if (!lock) return std::vector<ui::AddField>{f};
    if (auto a = accounts::Load(dir); a) {
      for (const auto& e : savedList(*a)) f.Options.push_back({e.ID, e.Name, false});
    }
    return std::vector<ui::AddField>{f};
  };
  in.Submit = [dir](const platform::Context&, int step, const ui::FormValues& values,
                    std::map<std::string, std::string>& kept) { return manageVirtual(dir, step, values, kept); };
  return in;
}


// Finds the entry by comparing whole keys and fills the page from it; with no match the second
// value is false and the page is empty.
std::pair<ui::DevicePage, bool> virtualPage(const std::string& key, const accounts::Accounts& a) {
  for (const auto& v : savedList(a)) {
    if ("virtual:" + v.ID != key) continue;
    ui::DevicePage p;
    p.Name = v.Name;
    p.Maker = "Brivanta";
    p.What = "Virtual " + v.Kind;
    p.Facts.push_back({"Shown as", "a " + v.Kind});
    p.Form = virtualForm();
    ui::Object values{{"name", ui::Node::String(v.Name)}};
    // A delay of 0 is left out of the values, and virtualSave reads a missing "seconds" as 0, so
    // an unchanged page saves the same delay.
    if (v.AutoOffSeconds > 0) values["seconds"] = ui::Node::Number(std::to_string(v.AutoOffSeconds));
    p.Values = std::move(values);
    return {std::move(p), true};
  }
  return {ui::DevicePage{}, false};
}

// Replaces both fields at every save rather than merging: a missing "seconds" sets the delay to 0,
// and a missing name becomes empty and fails the check. A caller that changes one field must send
// the other too.
platform::Result<void> virtualSave(const std::string& dir, const std::string& key, const ui::Object& values) {
  auto changed = ChangeEntry(
      dir, [&](const VirtualAccount& v) { return "virtual:" + v.ID == key; },
      [&](VirtualAccount& v) -> platform::Result<void> {
        std::string name;
        // A name that isn't a string is treated like a missing one.
        if (const auto n = values.find("name"); n != values.end() && n->second.kind == ui::Node::Kind::kString) {
          name = cardsTrim(n->second.text);
        }
        std::int64_t seconds = 0;
        if (const auto s = values.find("seconds"); s != values.end() && s->second.kind != ui::Node::Kind::kNull) {
          // Numbers and strings are judged by their own text, so 30 and " 30 " both give 30;
          // another kind is first written out by marshal, and virtualDelay then decides on that
          // text.
          const bool plain = s->second.kind == ui::Node::Kind::kNumber || s->second.kind == ui::Node::Kind::kString;
          const auto d = virtualDelay(cardsTrim(plain ? s->second.text : ui::marshal(s->second)));
          if (!d) return platform::Fail(std::string(kBadDelay));
          seconds = *d;
        }
        // Assigned only once the delay has been accepted, so a refusal changes neither field.
        v.Name = name;
        v.AutoOffSeconds = seconds;
        return {};
      });
  if (changed) return {};
  switch (changed.error().step) {
    case SaveStep::kFind:
      return platform::Fail(platform::Errorf("no virtual device {} in {}", key, "accounts.json"));
    // A failed check is put down to the name: the delay has already passed virtualDelay, and the
    // ID and kind aren't touched here.
    case SaveStep::kCheck:
      return platform::Fail(platform::Errorf("give it a name of up to 64 letters"));
    case SaveStep::kRead:
    // The change step carries the delay sentence from the function above, so its text is passed on
    // as it stands, like that of read and write errors.
    case SaveStep::kChange:
    case SaveStep::kWrite:
      break;
  }
  return platform::Fail(changed.error().err);
}

}  // namespace brivanta::virtualdev
