#pragma once
// The steps that Take, Parse, Stage and Apply share. Internal to the package.
//
// Thread-safety: none of their own; callers hold the package lock where the
// public functions say so.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/snapshot/root.h"
#include "internal/snapshot/snapshot.h"
#include "platform/error.h"

namespace brivanta::snapshot {

// Serialises Take, Stage, Unstage and Apply within the process.
std::mutex& packageLock();

// The state directory as a root; "the state path is not a directory" when it
// is missing or no folder.
[[nodiscard]] platform::Result<Root> openState(const std::string& dir, ChangeHook hook = nullptr);

// What rel is (kMissing, kFile or kDir), looking at every component on the
// way without following links; links and special files fail.
[[nodiscard]] platform::Result<Kind> inspect(const Root& root, std::string_view rel);
// Whether rel is a plain file; missing gives false, a folder fails.
[[nodiscard]] platform::Result<bool> regular(const Root& root, std::string_view rel);
// The contents of the plain file rel, at most limit bytes.
[[nodiscard]] platform::Result<std::string> readRegular(const Root& root, std::string_view rel, std::size_t limit);

enum class Mode { kLive, kStaged };
// The kept files under root in walk order (see inventory.cpp).
[[nodiscard]] platform::Result<std::vector<std::string>> inventory(const Root& root, Mode mode);
// inventory, every listed file read, and check.
[[nodiscard]] platform::Result<Snapshot> readSnapshot(const Root& root, Mode mode);

// The rules every snapshot must meet before it is offered or staged.
[[nodiscard]] platform::Result<void> check(const Snapshot& s);

// Every path of s must be missing or a plain file in the live directory.
[[nodiscard]] platform::Result<void> destinations(const Root& root, const Snapshot& s);
// Writes a file owner-only and durably, creating its folders.
[[nodiscard]] platform::Result<void> writePrivate(const Root& root, std::string_view rel, std::string_view data);
// Flushes each folder, in order.
[[nodiscard]] platform::Result<void> syncDirs(const Root& root, const std::set<std::string>& dirs);
[[nodiscard]] platform::Result<void> syncDirNow(const Root& root, std::string_view rel);
// Whether a restore has begun moving live files.
[[nodiscard]] platform::Result<bool> begun(const Root& root);

// rel's folder ("" at the top) and every folder above it, added to dirs.
void addFolders(std::set<std::string>& dirs, std::string_view rel);

}  // namespace brivanta::snapshot
