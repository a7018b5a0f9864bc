/*
 * Keeps the on/off states of the virtual devices in one JSON file and builds the devices from the
 * saved entries. startVirtual loads the states first, then gives each device its restored state
 * and a save function, both from the same shared virtualStates. A save function queues its change
 * in a group, and one save of that group writes the whole file for all of them. Memory is replaced
 * only after that write succeeds, so it keeps matching what was last written.
 */
#include "internal/virtual/states.h"

#include <filesystem>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "internal/virtual/saved.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/rfc3339.h"

namespace brivanta::virtualdev {

namespace {

constexpr std::string_view kVirtualStateFile = "virtual-state.json";

// A State as virtual-state.json holds it.
platform::json::OrderedJson stateJSON(const State& s) {
  platform::json::OrderedJson j = platform::json::OrderedJson::object();
  j["on"] = s.On;
  // An absent time is left out rather than written as null, and stateFromJSON reads the missing
  // key back as no off time.
  if (s.OffAt) j["off_at"] = platform::FormatRFC3339(*s.OffAt);
  return j;
}

platform::Result<State> stateFromJSON(const platform::json::Json& j) {
  State st;
  std::optional<std::string> offAt;
  auto d = platform::json::Decode(j, {{"on", &st.On}, {"off_at", &offAt, "time.Time"}}, {.what = "a device state"});
  if (!d) return platform::Fail(d.error());
  // The zero time of the file's first writers means no off time, as does
  // leaving it out.
  if (offAt && !offAt->starts_with("0001-01-01T00:00:00")) {
    auto t = platform::ParseRFC3339(*offAt);
    if (!t) return platform::Fail(t.error());
    // Drops fractions of a second: an off time of 10:00:30.7 is restored as 10:00:30.
    st.OffAt = std::chrono::floor<std::chrono::seconds>(*t);
  }
  return st;
}

platform::Result<std::map<std::string, State>> decodeStates(std::string_view text) {
  auto j = platform::json::Parse(text);
  if (!j) return platform::Fail(j.error());
  std::map<std::string, State> out;
  // A null document, or "devices" missing or null, counts as no saved states. Another kind, such
  // as an array, is an error.
  if (j->is_null()) return out;
  if (!j->is_object()) return platform::Fail("json: cannot decode " + std::string(platform::json::KindName(platform::json::KindOf(*j))) + " into the saved states");
  const platform::json::Json* devices = platform::json::Find(*j, "devices");
  if (devices == nullptr || devices->is_null()) return out;
  if (!devices->is_object()) return platform::Fail("json: cannot decode " + std::string(platform::json::KindName(platform::json::KindOf(*devices))) + " into \"devices\"");
  for (const auto& [id, v] : devices->items()) {
    auto st = stateFromJSON(v);
    // One entry that cannot be decoded fails the whole file, so no partial set of states is
    // returned.
    if (!st) return platform::Fail(st.error());
    out[id] = *st;
  }
  return out;
}

// The whole file for these states.
std::string encodeStates(const std::map<std::string, State>& states) {
  // The map iterates in key order, so the file lists devices sorted by ID whatever the order of
  // the saves.
  platform::json::OrderedJson devices = platform::json::OrderedJson::object();
  for (const auto& [k, v] : states) devices[k] = stateJSON(v);
  platform::json::OrderedJson doc = platform::json::OrderedJson::object();
  doc["devices"] = std::move(devices);
  return platform::json::Marshal(doc, 2) + "\n";
}

}  // namespace

platform::Result<void> writeFileAtomic(const std::string& path, std::string_view data) {
  // For "/x/virtual-state.json" the temporary's name starts with ".virtual-state.json-".
  const std::string base = std::filesystem::path(path).filename().string();
  return platform::WriteFileAtomic(path, data, {.mode = 0600, .temp_prefix = "." + base + "-", .sync_dir = false});
}

std::optional<State> virtualStates::restore(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = m_.find(id);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

// Example: save A finds no write under way, takes its group and writes. B and C arrive meanwhile
// and share a new group. When A ends, whichever of them gets the lock first, say B, writes both
// changes; C then finds the group done and returns the same outcome.
std::function<platform::Result<void>(const State&)> virtualStates::saver(std::string id) {
  return [self = shared_from_this(), id = std::move(id)](const State& s) -> platform::Result<void> {
    std::unique_lock lk(self->mu_);
    if (!self->next_) self->next_ = std::make_shared<group>();
    // Keeps the group alive after next_ is reset, so the saves that waited can still read done and
    // err from it.
    const std::shared_ptr<group> mine = self->next_;
    mine->changes.emplace_back(id, s);
    // Another save may write this change: the one that finds no write under
    // way first, once the write before has ended.
    self->written_.wait(lk, [&] { return mine->done || !self->writing_; });
    if (!mine->done) {
      self->writing_ = true;
      self->next_.reset();  // saves from here on join the next write
      // Works on a copy, so a failed write leaves m_ untouched. Changes apply in arrival order: if
      // one device was queued on and then off, it ends up erased.
      std::map<std::string, State> next = self->m_;
      for (const auto& [k, st] : mine->changes) {
        if (st.On) {
          next[k] = st;
        } else {
          next.erase(k);
        }
      }
      // Unlocked during the write so that other saves can queue in the next group. m_ cannot
      // change meanwhile, because writing_ keeps the other saves from getting this far.
      lk.unlock();
      // Only the save that set writing_ writes, so writes land in the order
      // of their snapshots, and each starts from what the last one wrote.
      auto w = self->write_(self->path_, encodeStates(next));
      lk.lock();
      if (w) {
        self->m_ = std::move(next);
      } else {
        mine->err = w.error();
      }
      mine->done = true;
      self->writing_ = false;
      // Wakes all waiters, since the saves of this group and those of the next one wait on the
      // same condition variable.
      self->written_.notify_all();
    }
    if (mine->err) return platform::Fail(*mine->err);
    return {};
  };
}

std::size_t virtualStates::waiting() {
  std::lock_guard lk(mu_);
  return next_ ? next_->changes.size() : 0;
}

std::pair<std::shared_ptr<virtualStates>, std::optional<platform::Error>> loadVirtualStates(
    const std::string& dir, const std::vector<VirtualAccount>& entries, FileWriter write) {
  auto vs = std::make_shared<virtualStates>((std::filesystem::path(dir) / kVirtualStateFile).string(),
                                            write ? std::move(write) : FileWriter(writeFileAtomic));
  auto data = platform::ReadFile(vs->path_);
  if (!data) {
    // No file yet is the normal first start, not an error.
    if (platform::Is(data.error(), platform::ErrNotExist)) return {vs, std::nullopt};
    return {vs, platform::Wrapf(data.error(), "{}: {}", kVirtualStateFile, data.error().Text())};
  }
  auto saved = decodeStates(*data);
  if (!saved) return {vs, platform::Wrapf(saved.error(), "{}: {}", kVirtualStateFile, saved.error().Text())};
  // Only devices still saved, and only those on: the others leave the file at
  // its next save.
  for (const VirtualAccount& e : entries) {
    auto it = saved->find(e.ID);
    // No lock is needed here: nobody else has vs until it is returned.
    if (it != saved->end() && it->second.On) vs->m_[e.ID] = it->second;
  }
  return {vs, std::nullopt};
}

std::vector<std::shared_ptr<pellow::hap::Accessory>> startVirtual(const platform::Context& ctx, const std::string& dir,
                                                                  bridge::IDs& ids, const platform::LogFunc& logf,
                                                                  const accounts::Accounts& accts,
                                                                  platform::Clock* clock) {
  const auto entries = savedList(accts);
  auto [states, err] = loadVirtualStates(dir, entries);
  if (err && logf) logf(fmt::format("virtual devices: {}; they start off", err->Text()));
  std::vector<std::shared_ptr<pellow::hap::Accessory>> out;
  for (const VirtualAccount& e : entries) {
    // A delay out of range is refused by Validate; it must not overflow on
    // the way there.
    const bool inRange = e.AutoOffSeconds >= 0 && e.AutoOffSeconds <= kMaxAutoOffSeconds;
    // For a delay of 2^62 seconds the conversion to nanoseconds would exceed 64 bits, so -1 stands
    // in and is refused as below zero. The save function holds a reference to states, which keeps
    // the record alive after this function returns.
    Config cfg{.ID = e.ID,
                           .Name = e.Name,
                           .Kind = e.Kind,
                           .AutoOff = inRange ? std::chrono::nanoseconds(std::chrono::seconds(e.AutoOffSeconds))
                                              : std::chrono::nanoseconds(-1),
                           .Persistence = Persistence{.Save = states->saver(e.ID),
                                                                  .Restore = states->restore(e.ID)},
                           .Clock = clock};
    auto d = Device::New(std::move(cfg), &ids);
    // A refused entry is skipped without a log line, and the others still start.
    if (!d) continue;
    out.push_back((*d)->Accessory);
    // The callback holds its own reference to the device, so it still exists when ctx ends and
    // Close runs.
    ctx.OnDone([d = *d] { d->Close(); });
  }
  return out;
}

}  // namespace brivanta::virtualdev
