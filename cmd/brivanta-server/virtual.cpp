#include "cmd/brivanta-server/virtual.h"

#include <array>
#include <charconv>
#include <filesystem>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/hex.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/random.h"
#include "platform/rfc3339.h"

namespace brivanta {

namespace {

constexpr std::string_view kVirtualStateFile = "virtual-state.json";
constexpr std::int64_t kMaxAutoOffSeconds = 86400;

// A State as virtual-state.json holds it.
platform::json::OrderedJson stateJSON(const virtualdev::State& s) {
  platform::json::OrderedJson j = platform::json::OrderedJson::object();
  j["on"] = s.On;
  if (s.OffAt) j["off_at"] = platform::FormatRFC3339(*s.OffAt);
  return j;
}

platform::Result<virtualdev::State> stateFromJSON(const platform::json::Json& j) {
  virtualdev::State st;
  std::optional<std::string> offAt;
  auto d = platform::json::Decode(j, {{"on", &st.On}, {"off_at", &offAt, "time.Time"}}, {.what = "a device state"});
  if (!d) return platform::Fail(d.error());
  // The zero time of the file's first writers means no off time, as does
  // leaving it out.
  if (offAt && !offAt->starts_with("0001-01-01T00:00:00")) {
    auto t = platform::ParseRFC3339(*offAt);
    if (!t) return platform::Fail(t.error());
    st.OffAt = std::chrono::floor<std::chrono::seconds>(*t);
  }
  return st;
}

platform::Result<std::map<std::string, virtualdev::State>> decodeStates(std::string_view text) {
  auto j = platform::json::Parse(text);
  if (!j) return platform::Fail(j.error());
  std::map<std::string, virtualdev::State> out;
  if (j->is_null()) return out;
  if (!j->is_object()) return platform::Fail("json: cannot decode " + std::string(platform::json::KindName(platform::json::KindOf(*j))) + " into the saved states");
  const platform::json::Json* devices = platform::json::Find(*j, "devices");
  if (devices == nullptr || devices->is_null()) return out;
  if (!devices->is_object()) return platform::Fail("json: cannot decode " + std::string(platform::json::KindName(platform::json::KindOf(*devices))) + " into \"devices\"");
  for (const auto& [id, v] : devices->items()) {
    auto st = stateFromJSON(v);
    if (!st) return platform::Fail(st.error());
    out[id] = *st;
  }
  return out;
}

}  // namespace

platform::Result<void> writeFileAtomic(const std::string& path, std::string_view data) {
  const std::string base = std::filesystem::path(path).filename().string();
  return platform::WriteFileAtomic(path, data, {.mode = 0600, .temp_prefix = "." + base + "-", .sync_dir = false});
}

std::optional<virtualdev::State> virtualStates::restore(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = m_.find(id);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

std::function<platform::Result<void>(const virtualdev::State&)> virtualStates::saver(std::string id) {
  return [self = shared_from_this(), id = std::move(id)](const virtualdev::State& s) -> platform::Result<void> {
    std::lock_guard lk(self->mu_);
    std::map<std::string, virtualdev::State> next = self->m_;
    if (s.On) {
      next[id] = s;
    } else {
      next.erase(id);
    }
    platform::json::OrderedJson devices = platform::json::OrderedJson::object();
    for (const auto& [k, v] : next) devices[k] = stateJSON(v);
    platform::json::OrderedJson doc = platform::json::OrderedJson::object();
    doc["devices"] = std::move(devices);
    if (auto w = writeFileAtomic(self->path_, platform::json::Marshal(doc, 2) + "\n"); !w) return w;
    self->m_ = std::move(next);
    return {};
  };
}

std::pair<std::shared_ptr<virtualStates>, std::optional<platform::Error>> loadVirtualStates(
    const std::string& dir, const std::vector<accounts::VirtualAccount>& entries) {
  auto vs = std::make_shared<virtualStates>((std::filesystem::path(dir) / kVirtualStateFile).string());
  auto data = platform::ReadFile(vs->path_);
  if (!data) {
    if (platform::Is(data.error(), platform::ErrNotExist)) return {vs, std::nullopt};
    return {vs, platform::Wrapf(data.error(), "{}: {}", kVirtualStateFile, data.error().Text())};
  }
  auto saved = decodeStates(*data);
  if (!saved) return {vs, platform::Wrapf(saved.error(), "{}: {}", kVirtualStateFile, saved.error().Text())};
  // Only devices still saved, and only those on: the others leave the file at
  // its next save.
  for (const accounts::VirtualAccount& e : entries) {
    auto it = saved->find(e.ID);
    if (it != saved->end() && it->second.On) vs->m_[e.ID] = it->second;
  }
  return {vs, std::nullopt};
}

std::vector<std::shared_ptr<pellow::hap::Accessory>> startVirtual(const platform::Context& ctx, const std::string& dir,
                                                                  bridge::IDs& ids, const platform::LogFunc& logf,
                                                                  const accounts::Accounts& accts,
                                                                  platform::Clock* clock) {
  auto [states, err] = loadVirtualStates(dir, accts.Virtual);
  if (err && logf) logf(fmt::format("virtual devices: {}; they start off", err->Text()));
  std::vector<std::shared_ptr<pellow::hap::Accessory>> out;
  for (const accounts::VirtualAccount& e : accts.Virtual) {
    // A delay out of range is refused by Validate; it must not overflow on
    // the way there.
    const bool inRange = e.AutoOffSeconds >= 0 && e.AutoOffSeconds <= kMaxAutoOffSeconds;
    virtualdev::Config cfg{.ID = e.ID,
                           .Name = e.Name,
                           .Kind = e.Kind,
                           .AutoOff = inRange ? std::chrono::nanoseconds(std::chrono::seconds(e.AutoOffSeconds))
                                              : std::chrono::nanoseconds(-1),
                           .Persistence = virtualdev::Persistence{.Save = states->saver(e.ID),
                                                                  .Restore = states->restore(e.ID)},
                           .Clock = clock};
    auto d = virtualdev::Device::New(std::move(cfg), &ids);
    if (!d) continue;
    out.push_back((*d)->Accessory);
    ctx.OnDone([d = *d] { d->Close(); });
  }
  return out;
}

}  // namespace brivanta

// --- The add-a-device card.

namespace brivanta {

namespace {

constexpr std::string_view kBadDelay = "choose a delay from 0 to 86400 seconds";

platform::Result<ui::Result> createVirtual(const std::string& dir, const ui::FormValues& values) {
  const auto seconds = virtualDelay(virtualFirst(values, "seconds"));
  if (!seconds) return platform::Fail(std::string(kBadDelay));
  std::array<std::uint8_t, 16> raw{};
  if (auto r = platform::SecureRandom(raw); !r) return platform::Fail("couldn't create a device identity");
  accounts::VirtualAccount entry;
  entry.ID = platform::HexEncode(raw);
  entry.Name = virtualFirst(values, "name");
  entry.Kind = virtualFirst(values, "kind");
  entry.AutoOffSeconds = *seconds;
  virtualdev::Config check;
  check.ID = entry.ID;
  check.Name = entry.Name;
  check.Kind = entry.Kind;
  check.AutoOff = std::chrono::seconds(*seconds);
  if (auto r = check.Validate(); !r) return platform::Fail(r.error());

  auto lock = accounts::Lock::Take(dir);
  if (!lock) return platform::Fail("couldn't read saved devices");
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail("couldn't read saved devices");
  a->Virtual.push_back(entry);
  if (auto r = accounts::Save(dir, *a); !r) return platform::Fail("couldn't save the virtual device");
  ui::Result out;
  out.Found = {entry.Name};
  out.Note = "It starts off. Use Home automations to turn it on or off; it keeps its state when the helper restarts.";
  return out;
}

}  // namespace

std::string virtualFirst(const ui::FormValues& v, const std::string& name) {
  auto it = v.find(name);
  return it == v.end() || it->second.empty() ? std::string() : it->second.front();
}

std::optional<std::int64_t> virtualDelay(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0 || n > kMaxAutoOffSeconds) {
    return std::nullopt;
  }
  return n;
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
  in.Starts = {{"Make a switch", "kind", "switch"}, {"Make an outlet", "kind", "outlet"}};
  in.Fields = {
      {"name", "Name in Home", "", "text", {}, "", false},
      {"kind", "Show as", "", "select", {{"switch", "Switch", false}, {"outlet", "Outlet", false}}, "switch", false},
      {"seconds", "Turn off after this many seconds (0 means stay on)", "", "number", {}, "0", false},
  };
  in.Submit = [dir](const platform::Context&, int, const ui::FormValues& values,
                    std::map<std::string, std::string>&) { return createVirtual(dir, values); };
  return in;
}

}  // namespace brivanta
