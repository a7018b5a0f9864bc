#pragma once
// Core is the locked centre that every accessory kind of the helper shares:
// the configuration, the persisted state (State) with the kinds' run state
// under one lock, the ordered save of that state, and the clusters every
// accessory's endpoints carry.
//
// A kind reads or changes the state through a Change, which holds the lock
// from its start. Lock, then notify: a change edits the state, marks it for
// saving and queues the cluster updates it needs; Done (or the end of the
// Change) releases the lock, writes a copy of the state taken under the lock,
// and only then runs the queued updates. So no cluster, no save and no log
// line runs under the lock, and a change is confirmed to its caller only once
// it is saved: Done tells whether the save reached the disk.
//
//   platform::Result<void> saved;
//   {
//     Change c(core);
//     c.State().Timers[n].Seconds = seconds;
//     c.Save();
//     saved = c.Done();  // saved here, outside the lock
//   }
//
// Thread-safety: every method may be called from any task; a Change belongs
// to the task that made it. Operations never make a Change while holding one.
// Saves run one at a time, in the order of the changes: a save that finds a
// newer state already written is skipped, since that state holds its change,
// and its change shares that write's outcome.
// Errors: a failed save gives an error for which Is(err, ErrNotSaved) holds;
// the change stays made in memory and the saver keeps retrying it.
// Lifetime: the core outlives the kinds that use it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/helper/config.h"
#include "internal/helper/defaults.h"
#include "internal/helper/state.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "tandrel/cluster/identify.h"
#include "tandrel/dm/node.h"

namespace brivanta::helper {

// The longest wait or random part of a timer: a week.
inline constexpr std::int64_t kMaxSeconds = 604800;

// A change was made but the state holding it did not reach the disk.
extern const platform::Error ErrNotSaved;  // "state not saved"

// Adds one endpoint with its server clusters to the node (the node's
// AddEndpoint); fails when the endpoint exists, its parent is missing or
// its number is reserved.
using AddFunc = std::function<platform::Result<void>(const tandrel::dm::Endpoint&,
                                                     std::vector<std::shared_ptr<tandrel::dm::Cluster>>)>;

// A cluster update queued under the lock and run after it.
using Action = std::function<void()>;
using Actions = std::vector<Action>;

class Core;

class Change {
 public:
  explicit Change(Core& core);
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;
  ~Change() { (void)Done(); }

  // The state, while the change holds the lock.
  [[nodiscard]] helper::State& State();
  // Saves the state once the lock is released.
  void Save() { save_ = true; }
  // Runs a after the lock is released and the state saved.
  void Then(Action a) { then_.push_back(std::move(a)); }
  void Then(Actions as);
  // Releases the lock, saves, then runs the queued updates; later calls do
  // nothing and give success. Errors: ErrNotSaved when the save failed (the
  // updates still run: the change is made).
  [[nodiscard]] platform::Result<void> Done();

 private:
  Core& core_;
  std::unique_lock<std::mutex> lock_;
  bool save_ = false;
  Actions then_;
};

class Core {
 public:
  // cfg has its defaults filled in (see New); state is the starting state.
  Core(Config cfg, helper::State state);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Fixed after construction.
  [[nodiscard]] const Config& Cfg() const { return cfg_; }
  // The wall time of the configured clock.
  [[nodiscard]] Time Now() const { return cfg_.Clock->Wall(); }
  template <typename... Args>
  void Logf(fmt::format_string<Args...> f, Args&&... args) const {
    cfg_.Logf(fmt::format(f, std::forward<Args>(args)...));
  }
  // The record stored for accessory n in one of the state's maps, or
  // fallback when there is none. A number outside 1 to its kind's count reads
  // as the zero record, whatever is kept for it: records beyond the count
  // stay stored for when the count grows again, but no getter shows them.
  template <typename T>
  [[nodiscard]] T Stored(std::map<std::int64_t, T> helper::State::*records, std::int64_t n, T fallback = T{}) {
    if (n < 1 || n > countOf<T>()) return T{};
    std::lock_guard lock(mu_);
    return storedOr(state_.*records, n, std::move(fallback));
  }

  // A new Identify cluster: every accessory's first endpoint and child has
  // one.
  [[nodiscard]] static std::shared_ptr<tandrel::cluster::Identify> NewIdentify();
  // A new Identify first, then Groups when the endpoint has one and the node
  // serves them, then the rest.
  [[nodiscard]] std::vector<std::shared_ptr<tandrel::dm::Cluster>> WithIdentify(
      bool groups, std::vector<std::shared_ptr<tandrel::dm::Cluster>> rest) const;
  // The Bridged Device Basic Information of accessory n of a kind.
  [[nodiscard]] std::shared_ptr<tandrel::dm::Cluster> Info(const char* kind, std::int64_t n) const;

  static void Run(const Actions& actions);

 private:
  friend class Change;
  // The count of the kind whose records are of type T.
  template <typename T>
  [[nodiscard]] std::int64_t countOf() const {
    if constexpr (std::is_same_v<T, Timer>) return cfg_.Timers;
    else if constexpr (std::is_same_v<T, Alert>) return cfg_.Alerts;
    else if constexpr (std::is_same_v<T, helper::Dates>) return cfg_.Dates;
    else if constexpr (std::is_same_v<T, Number>) return cfg_.Numbers;
    else if constexpr (std::is_same_v<T, Mode>) return cfg_.Modes;
    else if constexpr (std::is_same_v<T, Counter>) return cfg_.Counters;
    else if constexpr (std::is_same_v<T, Hook>) return cfg_.Hooks;
    else if constexpr (std::is_same_v<T, Compare>) return cfg_.Compares;
    else if constexpr (std::is_same_v<T, Sensor>) return cfg_.Sensors;
    else static_assert(sizeof(T) == 0, "a record of no numbered kind");
  }
  [[nodiscard]] platform::Result<void> write(std::uint64_t seq, helper::State s);

  const Config cfg_;
  std::mutex mu_;
  // Guarded by mu_.
  helper::State state_;
  std::uint64_t changes_ = 0;  // the number of the last change marked for saving
  std::mutex saveMu_;          // taken after mu_ is released, never before
  // Guarded by saveMu_.
  std::uint64_t written_ = 0;  // the number of the newest change written
  platform::Result<void> wrote_;  // how that write went
};

}  // namespace brivanta::helper
