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
    st.OffAt = std::chrono::floor<std::chrono::seconds>(*t);
  }
  return st;
}

platform::Result<std::map<std::string, State>> decodeStates(std::string_view text) {
  auto j = platform::json::Parse(text);
  if (!j) return platform::Fail(j.error());
  std::map<std::string, State> out;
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

// The whole file for these states.
std::string encodeStates(const std::map<std::string, State>& states) {
  platform::json::OrderedJson devices = platform::json::OrderedJson::object();
  for (const auto& [k, v] : states) devices[k] = stateJSON(v);
  platform::json::OrderedJson doc = platform::json::OrderedJson::object();
  doc["devices"] = std::move(devices);
  return platform::json::Marshal(doc, 2) + "\n";
}

}  // namespace

platform::Result<void> writeFileAtomic(const std::string& path, std::string_view data) {
  const std::string base = std::filesystem::path(path).filename().string();
  return platform::WriteFileAtomic(path, data, {.mode = 0600, .temp_prefix = "." + base + "-", .sync_dir = false});
}

std::optional<State> virtualStates::restore(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = m_.find(id);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

std::function<platform::Result<void>(const State&)> virtualStates::saver(std::string id) {
  return [self = shared_from_this(), id = std::move(id)](const State& s) -> platform::Result<void> {
    std::unique_lock lk(self->mu_);
    if (self->behind_) {
      if (s.On) {
        self->m_[id] = s;
      } else {
        self->m_.erase(id);
      }
      ++self->version_;
      lk.unlock();
      self->changed_.notify_all();
      return {};
    }
    std::map<std::string, State> next = self->m_;
    if (s.On) {
      next[id] = s;
    } else {
      next.erase(id);
    }
    if (auto w = writeFileAtomic(self->path_, encodeStates(next)); !w) return w;
    self->m_ = std::move(next);
    self->saved_ = ++self->version_;
    return {};
  };
}

bool virtualStates::writeBehind(const platform::Context& ctx, platform::TaskGroup& tasks, platform::Clock* clock,
                                platform::LogFunc logf) {
  platform::Clock& c = clock != nullptr ? *clock : platform::SystemClock();
  {
    std::lock_guard lk(mu_);
    behind_ = true;
    stop_ = false;
  }
  const bool started = tasks.Go("virtual-state writer", [self = shared_from_this(), ctx, &c, logf = std::move(logf)] {
    self->flushLoop(ctx, c, logf);
  });
  if (!started) {
    std::lock_guard lk(mu_);
    behind_ = false;
  }
  return started;
}

void virtualStates::flushLoop(const platform::Context& ctx, platform::Clock& clock, const platform::LogFunc& logf) {
  // The stop wakes the task wherever it waits: a sleep on the clock ends with
  // ctx, the wait for a change through this callback.
  std::weak_ptr<virtualStates> weak = weak_from_this();
  const std::uint64_t onDone = ctx.OnDone([weak] {
    if (auto self = weak.lock()) {
      {
        std::lock_guard lk(self->mu_);
        self->stop_ = true;
      }
      self->changed_.notify_all();
    }
  });
  std::unique_lock lk(mu_);
  bool retry = false;  // the retry's wait stands for the window
  for (;;) {
    changed_.wait(lk, [&] { return version_ != saved_ || stop_; });
    if (version_ == saved_) break;  // stopped, with everything on disk
    if (!stop_ && !retry) {
      // The window: the changes of a burst join this write.
      lk.unlock();
      (void)clock.Sleep(ctx, kFlushWindow);
      lk.lock();
    }
    const std::uint64_t v = version_;
    const std::map<std::string, State> snapshot = m_;
    lk.unlock();
    // Only this task writes while writing behind, so writes land in the order
    // of their snapshots.
    auto w = writeFileAtomic(path_, encodeStates(snapshot));
    if (!w && logf) logf(fmt::format("virtual devices: saving their states: {}", w.error().Text()));
    lk.lock();
    if (w) {
      saved_ = v;
    } else {
      ++failures_;
    }
    written_.notify_all();
    retry = !w;
    if (retry) {
      if (stop_) break;  // the states stay in memory; the next start begins from the file as it is
      lk.unlock();
      (void)clock.Sleep(ctx, kSaveRetry);
      lk.lock();
    }
  }
  // Saves from here on write through; none is lost between the last write
  // and this, since the lock is held from the check above.
  behind_ = false;
  written_.notify_all();
  lk.unlock();
  ctx.StopCallback(onDone);
}

void virtualStates::waitSaved() {
  std::unique_lock lk(mu_);
  const std::uint64_t want = version_;
  const std::uint64_t failures = failures_;
  written_.wait(lk, [&] { return saved_ >= want || failures_ != failures || !behind_; });
}

std::pair<std::shared_ptr<virtualStates>, std::optional<platform::Error>> loadVirtualStates(
    const std::string& dir, const std::vector<VirtualAccount>& entries) {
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
  for (const VirtualAccount& e : entries) {
    auto it = saved->find(e.ID);
    if (it != saved->end() && it->second.On) vs->m_[e.ID] = it->second;
  }
  return {vs, std::nullopt};
}

std::vector<std::shared_ptr<pellow::hap::Accessory>> startVirtual(const platform::Context& ctx, const std::string& dir,
                                                                  bridge::IDs& ids, const platform::LogFunc& logf,
                                                                  const accounts::Accounts& accts,
                                                                  platform::Clock* clock, platform::TaskGroup* tasks) {
  const auto entries = savedList(accts);
  auto [states, err] = loadVirtualStates(dir, entries);
  if (err && logf) logf(fmt::format("virtual devices: {}; they start off", err->Text()));
  if (tasks != nullptr && !entries.empty()) (void)states->writeBehind(ctx, *tasks, clock, logf);
  std::vector<std::shared_ptr<pellow::hap::Accessory>> out;
  for (const VirtualAccount& e : entries) {
    // A delay out of range is refused by Validate; it must not overflow on
    // the way there.
    const bool inRange = e.AutoOffSeconds >= 0 && e.AutoOffSeconds <= kMaxAutoOffSeconds;
    Config cfg{.ID = e.ID,
                           .Name = e.Name,
                           .Kind = e.Kind,
                           .AutoOff = inRange ? std::chrono::nanoseconds(std::chrono::seconds(e.AutoOffSeconds))
                                              : std::chrono::nanoseconds(-1),
                           .Persistence = Persistence{.Save = states->saver(e.ID),
                                                                  .Restore = states->restore(e.ID)},
                           .Clock = clock};
    auto d = Device::New(std::move(cfg), &ids);
    if (!d) continue;
    out.push_back((*d)->Accessory);
    ctx.OnDone([d = *d] { d->Close(); });
  }
  return out;
}

}  // namespace brivanta::virtualdev
