#pragma once
// Driver is one unit of work that a device driver runs under the health
// registry: one account, device or hub. It keeps the unit's Status, runs the
// unit's loop in a task of its own, catches a crash of that task and starts
// the loop again after a pause that grows with the crashes, marks the unit's
// HomeKit accessories not responding after three failed polls in a row, and
// restarts the loop on request.
//
//   health::Driver& d = registry.Add("fans", "Living room", {&fan});
//   d.Go(bridgeCtx, [&](platform::Context ctx) { pollLoop(ctx, d); });
//   ...                                 // inside pollLoop, after every poll:
//   d.Report(err);                      // std::nullopt after a good poll
//
// A run ends by a crash (a new run follows after the pause), by its loop
// returning (the unit stays as it is, "stopped" if it never reported), by
// Restart (a new run follows once the old task ended) or by the end of the
// context given to Go (the unit never starts again).
//
// Thread-safety: every method may be called from any task. Lock order: the
// reachability lock before the status lock; neither is held while the loop
// runs, while waiting, or while calling out.
// Lifetime: made only by Registry::Add and owned by the registry; references
// stay valid as long as the registry. The accessories must outlive the
// registry.
// A run whose task can't be started counts as a crash that no pause follows:
// it stays "crashed" until a restart by hand.
//
// Errors: Restart gives errNoSuchDriver, "<label>: still stopping after
// 15 s" (with ", and no task could be started to run it again once it
// stops" when none will follow) or "<label>: no task could be started for
// its run"; poll errors are never returned, they only change the record.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/health/status.h"
#include "pellow/hap/accessory.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::health {

class Registry;

// "health: no such driver to restart": the unit has no run loop, or its
// context ended; compared by identity.
extern const platform::Error errNoSuchDriver;

// A unit's loop: runs until ctx ends (or gives up by returning); a throw is a
// crash.
using RunLoop = std::function<void(platform::Context ctx)>;

class Driver {
 public:
  // Only the registry makes units.
  class Key {
    Key() = default;
    friend class Registry;
  };
  Driver(Key, Registry& r, std::string kind, std::string name, std::vector<pellow::hap::Accessory*> accs);
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Keeps run as the unit's loop and ctx as the context it lives in, marks the
  // unit restartable and starts the first run; returns at once.
  // Requires: called at most once per unit.
  void Go(const platform::Context& ctx, RunLoop run);

  // Marks a unit without a loop of its own as working ("ok"); nothing else
  // changes, not the failure count and not the reachability.
  void Ready();

  // Records one poll: std::nullopt after a success, else its error.
  void Report(const std::optional<platform::Error>& err);

  [[nodiscard]] health::Status Status() const;

  // Stops the current run and starts the loop again. Blocks the caller until
  // the old run has ended, 15 s at most; when it has not ended by then, the
  // new run starts as soon as it does.
  [[nodiscard]] platform::Result<void> Restart();

 private:
  friend class Registry;

  // Closed (cancelled) by a run's task as the last thing it does; compared by
  // address to tell the current run from a stale one.
  struct DoneSignal {
    platform::Context ended;
    platform::CancelFunc close;
  };

  // Starts a run; when no task can be had, marks the unit crashed, ends the
  // run's signals and gives false: the caller then calls notStarted once it
  // let go of the lock.
  [[nodiscard]] bool startLocked();
  void notStarted();
  void runTask(platform::Context ctx, platform::CancelFunc cancel, std::shared_ptr<const DoneSignal> done,
               RunLoop run);
  bool once(const platform::Context& ctx, const RunLoop& run);
  enum class Again { kStarted, kNotStarted, kTaken };
  // Starts the next run after done's, unless another path did (kTaken).
  [[nodiscard]] Again again(const std::shared_ptr<const DoneSignal>& done);
  void setReachable(bool ok);
  void setAccessories(bool ok);

  // Fixed after construction.
  Registry& r_;
  const std::string name_;
  const std::vector<pellow::hap::Accessory*> accs_;

  // Held from a reachability decision until the accessories' flags are written
  // and the line is logged, so concurrent decisions reach the flags in order.
  // Taken before mu_.
  std::mutex reachMu_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  health::Status st_;
  RunLoop run_;
  std::optional<platform::Context> parent_;
  platform::CancelFunc cancel_;
  std::shared_ptr<const DoneSignal> done_;
  bool restart_ = false;
  bool down_ = false;
};

}  // namespace brivanta::health
