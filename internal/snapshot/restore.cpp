// Staging a snapshot and restoring it at the next start.
//
// The restore records its progress as markers in restore/ so that a crash at
// any point can be finished by the next Apply:
//   restore/.ready   the staged files are complete (written last by Stage)
//   restore/.moving  live files are being moved to before-restore/
//   restore/.moved   every live file is in before-restore/
// and at the end restore/ becomes .restore-complete, which is then removed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/snapshot/internal.h"
#include "platform/file.h"

namespace brivanta::snapshot {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kRestore = "restore";
constexpr std::string_view kBefore = "before-restore";
// The leading dot keeps this folder out of the live inventory if a crash leaves it behind.
constexpr std::string_view kComplete = ".restore-complete";
constexpr unsigned kDirMode = 0700;
constexpr unsigned kFileMode = 0600;

// An empty folder adds no slash: "/x.json" would count as an irregular path.
std::string Join(std::string_view dir, std::string_view rel) {
  if (dir.empty()) return std::string(rel);
  return std::string(dir) + "/" + std::string(rel);
}

// "bridge/x.json" gives "bridge", and "x.json" gives "", the top.
std::string Folder(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(rel.substr(0, slash));
}

const platform::Error& errBegun() {
  static const platform::Error e("the restore has already begun; restart the helper to finish it");
  return e;
}

}  // namespace

// "bridge/x/y.json" adds "bridge/x", "bridge" and "". Each round shortens the path, so the loop
// always reaches the top and ends.
void addFolders(std::set<std::string>& dirs, std::string_view rel) {
  std::string f = Folder(rel);
  for (;;) {
    dirs.insert(f);
    if (f.empty()) return;
    f = Folder(f);
  }
}

Result<void> syncDirNow(const Root& root, std::string_view rel) { return root.SyncDir(rel); }

Result<void> syncDirs(const Root& root, const std::set<std::string>& dirs) {
  for (const std::string& d : dirs) {
    if (auto r = syncDirNow(root, d); !r) return r;
  }
  return {};
}

// Only the file's own folder is flushed at the end. If MkdirAll made several levels, the entries
// of the upper ones aren't flushed here, so callers collect them with addFolders and run syncDirs.
Result<void> writePrivate(const Root& root, std::string_view rel, std::string_view data) {
  // Run before anything is created, so that a link on the way is refused and not followed.
  if (auto k = inspect(root, rel); !k) return Fail(k.error());
  const std::string folder = Folder(rel);
  if (!folder.empty()) {
    if (auto r = root.MkdirAll(folder, kDirMode); !r) return r;
  }
  auto fd = root.Create(rel, kFileMode);
  if (!fd) return Fail(fd.error());
  // An existing file keeps its mode through O_TRUNC; narrow it again.
  if (::fchmod(fd->get(), kFileMode) != 0) return Fail(platform::SysError("chmod", root.Show(rel), errno));
  if (auto r = root.Write(*fd, rel, data); !r) return r;
  // fsync makes the contents durable but not the file's name in its folder; the flush of the
  // folder at the end does that.
  if (::fsync(fd->get()) != 0) return Fail(platform::SysError("sync", root.Show(rel), errno));
  if (const int err = fd->Close(); err != 0) return Fail(platform::SysError("close", root.Show(rel), err));
  return syncDirNow(root, folder);
}

// Any of these markers means live files may already be in before-restore/, so restore/ must no
// longer be thrown away. A missing restore/ simply gives false.
Result<bool> begun(const Root& root) {
  for (std::string_view m : {".moving", ".moved", ".installed"}) {
    auto r = regular(root, Join(kRestore, m));
    if (!r) return Fail(r.error());
    if (*r) return true;
  }
  return false;
}

// A folder standing where a file must go would stop the restore halfway, so it is found before
// anything is moved.
Result<void> destinations(const Root& root, const Snapshot& s) {
  for (const auto& [path, data] : s.Files) {
    auto k = inspect(root, path);
    if (!k) return Fail(k.error());
    if (*k != Kind::kMissing && *k != Kind::kFile) return Fail("snapshot destination is not a file");
  }
  return {};
}

namespace {

Result<void> stageRestore(const std::string& dir, const Snapshot& s, ChangeHook hook) {
  std::lock_guard lock(packageLock());
  // Everything that can be refused is tested before restore/ is created, so a refused snapshot
  // leaves no new files behind.
  if (auto r = check(s); !r) return r;
  auto root = openState(dir, std::move(hook));
  if (!root) return Fail(root.error());
  auto k = inspect(*root, kRestore);
  if (!k) return Fail(k.error());
  if (*k != Kind::kMissing) {
    auto ready = regular(*root, Join(kRestore, ".ready"));
    if (!ready) return Fail(ready.error());
    if (*ready) return Fail("a restore already waits; cancel it before choosing another");
    // Reached only without .ready. If a later marker is there all the same, restore/ belongs to a
    // restore in progress and must not be cleared below.
    auto b = begun(*root);
    if (!b) return Fail(b.error());
    if (*b) return Fail(errBegun());
    // The remains of a Stage that did not finish.
    if (auto r = root->RemoveAll(kRestore); !r) return r;
  }
  if (auto r = destinations(*root, s); !r) return r;
  // Whatever would stop Apply at the next start stops the staging now.
  if (auto live = inventory(*root, Mode::kLive); !live) return Fail(live.error());
  if (auto b = inspect(*root, kBefore); !b) return Fail(b.error());
  if (auto r = root->MkdirAll(kRestore, kDirMode); !r) return r;
  if (auto r = syncDirNow(*root, ""); !r) return r;
  std::set<std::string> dirs;
  for (const auto& [path, data] : s.Files) {
    const std::string staged = Join(kRestore, path);
    if (auto r = writePrivate(*root, staged, data); !r) return r;
    addFolders(dirs, staged);
  }
  // The staged files and all their folders must be on disk before .ready exists. In the other
  // order, a crash could leave .ready beside an incomplete copy, and Apply would take it as whole.
  if (auto r = syncDirs(*root, dirs); !r) return r;
  return writePrivate(*root, Join(kRestore, ".ready"), "");
}

// Can be called again after a crash or an error at any step: the staged copy stays in restore/
// until every target is written, and the markers tell which steps to skip. An empty list means
// that no restore was waiting.
Result<std::vector<std::string>> applyRestore(const std::string& dir, ChangeHook hook) {
  std::lock_guard lock(packageLock());
  auto root = openState(dir, std::move(hook));
  if (!root) return Fail(root.error());
  // Left over when an earlier run stopped after its final rename. That restore was finished, so
  // only the clearing remains.
  if (auto k = inspect(*root, kComplete); !k) return Fail(k.error());
  if (auto r = root->RemoveAll(kComplete); !r) return Fail(r.error());

  auto ready = regular(*root, Join(kRestore, ".ready"));
  if (!ready) return Fail(ready.error());
  // Without .ready there is either nothing staged or a Stage that didn't finish, and both can be
  // cleared. With a later marker present, clearing could destroy the only copy of the new files.
  if (!*ready) {
    auto b = begun(*root);
    if (!b) return Fail(b.error());
    if (*b) return Fail("restore marker missing; refusing to discard recovery files");
    if (auto r = root->RemoveAll(kRestore); !r) return Fail(r.error());
    return std::vector<std::string>{};
  }

  Snapshot staged;
  {
    // With restore/ as the root, staged paths read the same as live ones, "state.json" and not
    // "restore/state.json", so the same rules and targets apply.
    auto sub = root->Sub(kRestore);
    if (!sub) return Fail(sub.error());
    auto s = readSnapshot(*sub, Mode::kStaged);
    if (!s) return Fail(s.error());
    staged = std::move(*s);
  }
  if (auto r = destinations(*root, staged); !r) return Fail(r.error());
  // On a repeated run this lists only files not yet moved, so the moving below carries on where it
  // stopped.
  auto live = inventory(*root, Mode::kLive);
  if (!live) return Fail(live.error());

  auto moving = regular(*root, Join(kRestore, ".moving"));
  if (!moving) return Fail(moving.error());
  auto moved = regular(*root, Join(kRestore, ".moved"));
  if (!moved) return Fail(moved.error());
  if (auto b = inspect(*root, kBefore); !b) return Fail(b.error());

  if (!*moving && !*moved) {
    // The backup of an earlier restore gives way to this one's.
    if (auto r = root->RemoveAll(kBefore); !r) return Fail(r.error());
    // The removal is made durable before .moving appears. Otherwise an old backup could return
    // after a crash and collide with the files being moved.
    if (auto r = syncDirNow(*root, ""); !r) return Fail(r.error());
    if (auto r = writePrivate(*root, Join(kRestore, ".moving"), ""); !r) return Fail(r.error());
  }
  // Once .moved exists, this must be skipped: the live files may by then be restored ones, and
  // moving them would mix them into the backup.
  if (!*moved) {
    std::set<std::string> dirs;
    for (const std::string& path : *live) {
      const std::string backup = Join(kBefore, path);
      auto k = inspect(*root, backup);
      if (!k) return Fail(k.error());
      // A file already moved is no longer in the live list, so finding both means something wrote
      // the live one since. Neither copy is overwritten.
      if (*k != Kind::kMissing) return Fail("restore backup conflicts with a live file");
      if (auto r = root->MkdirAll(Folder(backup), kDirMode); !r) return Fail(r.error());
      if (auto r = root->Rename(path, backup); !r) return Fail(r.error());
      // A rename changes two folders, the one left and the one entered, so both are flushed before
      // .moved is written.
      addFolders(dirs, path);
      addFolders(dirs, backup);
    }
    if (auto r = syncDirs(*root, dirs); !r) return Fail(r.error());
    if (auto r = writePrivate(*root, Join(kRestore, ".moved"), ""); !r) return Fail(r.error());
  }

  // Each file is written beside its target and renamed over it, so a crash
  // leaves every target whole; the writing can be repeated.
  std::set<std::string> dirs;
  for (const auto& [path, data] : staged.Files) {
    // In the same folder as its target, so the rename stays within one file system and replaces
    // the target in one step. A leftover from a crash is overwritten by the next write.
    const std::string tmp = Join(Folder(path), ".restore-file");
    if (auto r = writePrivate(*root, tmp, data); !r) return Fail(r.error());
    if (auto r = root->Rename(tmp, path); !r) return Fail(r.error());
    addFolders(dirs, path);
  }
  if (auto r = syncDirs(*root, dirs); !r) return Fail(r.error());

  // This single rename ends the restore: .ready leaves restore/ along with the rest, so the next
  // Apply finds nothing waiting. It must follow the flush above, or a crash could lose restored
  // files after their staged copies were given up.
  if (auto r = root->Rename(kRestore, kComplete); !r) return Fail(r.error());
  if (auto r = syncDirNow(*root, ""); !r) return Fail(r.error());
  if (auto r = root->RemoveAll(kComplete); !r) return Fail(r.error());
  return staged.Names();
}

}  // namespace

// Stage and Apply pass no hook; the TEST_ forms run the same steps with one.
Result<void> Stage(const std::string& dir, const Snapshot& s) { return stageRestore(dir, s, nullptr); }
Result<void> TEST_StageWith(const std::string& dir, const Snapshot& s, ChangeHook hook) {
  return stageRestore(dir, s, std::move(hook));
}

Result<std::vector<std::string>> Apply(const std::string& dir) { return applyRestore(dir, nullptr); }
Result<std::vector<std::string>> TEST_ApplyWith(const std::string& dir, ChangeHook hook) {
  return applyRestore(dir, std::move(hook));
}

// Takes no lock, so the answer may be outdated by the time it is used. An unreadable directory or
// a marker that isn't a plain file also gives false.
bool Staged(const std::string& dir) {
  auto root = openState(dir);
  if (!root) return false;
  auto r = regular(*root, Join(kRestore, ".ready"));
  return r && *r;
}

// Allowed only until live files begin to move. After that, restore/ is needed to finish, and
// removing it would leave the state directory without part of its files. before-restore/ is left
// alone.
Result<void> Unstage(const std::string& dir) {
  std::lock_guard lock(packageLock());
  auto root = openState(dir);
  if (!root) return Fail(root.error());
  auto b = begun(*root);
  if (!b) return Fail(b.error());
  if (*b) return Fail(errBegun());
  if (auto k = inspect(*root, kRestore); !k) return Fail(k.error());
  return root->RemoveAll(kRestore);
}

}  // namespace brivanta::snapshot
