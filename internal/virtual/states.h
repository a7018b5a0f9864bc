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
// Saving: a change is answered only once the file holds it, so a write that
// HomeKit was told succeeded survives a crash. A file write with its flush
// costs milliseconds, many times what the rest of a HomeKit write does, so
// saves commit in groups: the first save writes the file at once, and every
// save that arrives while a write is under way joins the next one, which one
// of them writes with all their changes once the write before has ended:
// however many saves come while one write is under way, they cost one more.
// Each write replaces the file whole in one rename.
//
// Thread-safety: virtualStates may be used from any task; one lock guards the
// states in memory and the changes waiting for a write, and one save at a
// time writes the file, outside that lock.
// Lifetime: startVirtual's devices live until ctx ends; they are closed then
// (on the task that ends it, waiting for an auto-off already running).
// Errors: loadVirtualStates gives "virtual-state.json: <cause>"; a save gives
// writeFileAtomic's error ("create ...", "write ...", "rename ..."), to every
// save whose change that write held; none of those changes stays in memory.
#include <condition_variable>
#include <functional>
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

namespace brivanta::virtualdev {

// Replaces the file at path with data: a new owner-only temporary file beside
// it ("." + the base name + "-" + a random suffix), written, flushed, closed
// and renamed over path; removed again on any failure. The folder is not
// flushed.
[[nodiscard]] platform::Result<void> writeFileAtomic(const std::string& path, std::string_view data);

// How the states file is written: writeFileAtomic, or a test's stand-in.
using FileWriter = std::function<platform::Result<void>(const std::string& path, std::string_view data)>;

// The saved states of the virtual devices.
class virtualStates : public std::enable_shared_from_this<virtualStates> {
 public:
  // Held by std::shared_ptr only: the savers share it.
  explicit virtualStates(std::string path, FileWriter write = writeFileAtomic)
      : path_(std::move(path)), write_(std::move(write)) {}

  // The saved state of the device, or none.
  [[nodiscard]] std::optional<State> restore(const std::string& id);
  // The Save function of the device: records its state (on) or forgets it
  // (off) and returns once the file holds the change (see the file's
  // comment); on failure memory stays as it was. The function keeps this
  // record alive.
  [[nodiscard]] std::function<platform::Result<void>(const State&)> saver(std::string id);
  // Saves waiting for a write that has not begun yet, for tests that line up
  // saves behind a write under way.
  [[nodiscard]] std::size_t waiting();

 private:
  friend std::pair<std::shared_ptr<virtualStates>, std::optional<platform::Error>> loadVirtualStates(
      const std::string& dir, const std::vector<VirtualAccount>& entries, FileWriter write);

  // The changes that one write puts on disk, and how it went.
  struct group {
    std::vector<std::pair<std::string, State>> changes;  // in the order saved
    bool done = false;
    std::optional<platform::Error> err;
  };

  // Fixed after construction.
  const std::string path_;
  const FileWriter write_;
  std::mutex mu_;
  std::condition_variable written_;  // a write ended
  // Guarded by mu_.
  std::map<std::string, State> m_;  // as the file holds them: only devices that are on
  std::shared_ptr<group> next_;     // the changes the next write takes; none when there are none
  bool writing_ = false;            // a save is writing the file
};

// The states saved in dir's virtual-state.json for the saved entries that are
// on; states of other devices are dropped. Always gives a record (empty on an
// error); a missing file is no error.
// write null: writeFileAtomic.
[[nodiscard]] std::pair<std::shared_ptr<virtualStates>, std::optional<platform::Error>> loadVirtualStates(
    const std::string& dir, const std::vector<VirtualAccount>& entries, FileWriter write = {});

// Makes the virtual devices of accts' "virtual" list on ids, in the list's
// order, and gives their accessories; an entry that cannot be made is left
// out. Each device is closed when ctx ends. clock null: the system clock.
[[nodiscard]] std::vector<std::shared_ptr<pellow::hap::Accessory>> startVirtual(
    const platform::Context& ctx, const std::string& dir, bridge::IDs& ids, const platform::LogFunc& logf,
    const accounts::Accounts& accts, platform::Clock* clock = nullptr);

}  // namespace brivanta::virtualdev
