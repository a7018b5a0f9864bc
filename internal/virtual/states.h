#pragma once
// The virtual switches and outlets of the HomeKit bridge: made from the
// "virtual" list of accounts.json at the bridge's start, with their on/off
// states kept in virtual-state.json in the bridge folder, and the whole-file
// writer writeFileAtomic that the state file uses.
//
// virtual-state.json: {"devices": {"<id>": {"on": true, "off_at":
// "2026-05-01T10:00:30Z"}}}, only devices that are on, "off_at" left out
// without auto-off; two-space indent and a final newline; always created
// owner-only.
//
// Saving: a file write with its flush costs milliseconds, many times what the
// rest of a HomeKit write does, so the running bridge writes behind: a save
// records the state and answers at once, and a task writes the whole file at
// most kFlushWindow after the first change it does not hold yet, with every
// change made meanwhile (a burst of writes costs one file write). A crash
// loses at most that window's changes, never the file: each write replaces
// it whole in one rename. Ending the bridge's context writes what is pending
// before its tasks count as ended. Without that task (before writeBehind, or
// once it has stopped) each save writes the file before it answers.
//
// Thread-safety: virtualStates may be used from any task; one lock guards the
// states in memory, and one task at a time writes the file.
// Lifetime: startVirtual's devices live until ctx ends; they are closed then
// (on the task that ends it, waiting for an auto-off already running).
// Errors: loadVirtualStates gives "virtual-state.json: <cause>"; a save that
// writes through gives writeFileAtomic's error ("create ...", "write ...",
// "rename ..."); a write behind that fails is logged and tried again every
// kSaveRetry, the states staying in memory.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/virtual/account.h"
#include "internal/bridge/ids.h"
#include "internal/virtual/virtual.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::virtualdev {

// Replaces the file at path with data: a new owner-only temporary file beside
// it ("." + the base name + "-" + a random suffix), written, flushed, closed
// and renamed over path; removed again on any failure. The folder is not
// flushed.
[[nodiscard]] platform::Result<void> writeFileAtomic(const std::string& path, std::string_view data);

// How long a change may wait in memory before the write behind puts it on
// disk: what a crash may lose.
inline constexpr std::chrono::milliseconds kFlushWindow{100};

// The saved states of the virtual devices.
class virtualStates : public std::enable_shared_from_this<virtualStates> {
 public:
  // Held by std::shared_ptr only: the savers share it.
  explicit virtualStates(std::string path) : path_(std::move(path)) {}

  // The saved state of the device, or none.
  [[nodiscard]] std::optional<State> restore(const std::string& id);
  // The Save function of the device: records its state (on) or forgets it
  // (off). Writing behind it only records and never fails; writing through it
  // rewrites the file first, and on failure memory stays as it was. The
  // function keeps this record alive.
  [[nodiscard]] std::function<platform::Result<void>(const State&)> saver(std::string id);

  // Starts writing behind (see the file's comment): a task in tasks writes
  // the file on clock (null: the system clock), and logs through logf a write
  // that failed. When ctx ends the task writes what is pending and stops, and
  // saves write through again. False when tasks refuses the task: saves go on
  // writing through.
  bool writeBehind(const platform::Context& ctx, platform::TaskGroup& tasks, platform::Clock* clock,
                   platform::LogFunc logf);
  // Waits until every change recorded before the call is on disk, or a write
  // behind has failed since the call, or writing behind has stopped. For
  // tests, which move a fake clock past the window and then wait for the
  // write it starts.
  void waitSaved();

 private:
  friend std::pair<std::shared_ptr<virtualStates>, std::optional<platform::Error>> loadVirtualStates(
      const std::string& dir, const std::vector<VirtualAccount>& entries);

  // The write-behind task.
  void flushLoop(const platform::Context& ctx, platform::Clock& clock, const platform::LogFunc& logf);

  // Fixed after construction.
  const std::string path_;
  std::mutex mu_;
  std::condition_variable changed_;  // a change recorded, or the stop
  std::condition_variable written_;  // a write behind ended
  // Guarded by mu_.
  std::map<std::string, State> m_;  // only devices that are on
  bool behind_ = false;             // the write-behind task runs
  bool stop_ = false;               // its context has ended
  std::uint64_t version_ = 0;       // changes recorded
  std::uint64_t saved_ = 0;         // changes on disk
  std::uint64_t failures_ = 0;      // writes behind that failed
};

// The states saved in dir's virtual-state.json for the saved entries that are
// on; states of other devices are dropped. Always gives a record (empty on an
// error); a missing file is no error.
[[nodiscard]] std::pair<std::shared_ptr<virtualStates>, std::optional<platform::Error>> loadVirtualStates(
    const std::string& dir, const std::vector<VirtualAccount>& entries);

// Makes the virtual devices of accts' "virtual" list on ids, in the list's
// order, and gives their accessories; an entry that cannot be made is left
// out. Each device is closed when ctx ends. clock null: the system clock.
// With tasks, their states are written behind by a task there (which the
// owner of tasks waits for after ending ctx); without, each save writes
// through.
[[nodiscard]] std::vector<std::shared_ptr<pellow::hap::Accessory>> startVirtual(
    const platform::Context& ctx, const std::string& dir, bridge::IDs& ids, const platform::LogFunc& logf,
    const accounts::Accounts& accts, platform::Clock* clock = nullptr, platform::TaskGroup* tasks = nullptr);

}  // namespace brivanta::virtualdev
