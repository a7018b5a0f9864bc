// Reading the state directory (or the staged copy in restore/) safely.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "internal/snapshot/internal.h"
#include "internal/snapshot/kept.h"
#include "platform/file.h"
#include "platform/strings.h"

namespace brivanta::snapshot {

using platform::Errorf;
using platform::Fail;
using platform::Quote;
using platform::Result;

// The mutex isn't recursive. Code that already holds it must use the inner steps, such as
// inventory or readSnapshot, and not call Take, Stage, Unstage or Apply, or it would deadlock.
std::mutex& packageLock() {
  static std::mutex mu;
  return mu;
}

Result<Root> openState(const std::string& dir, ChangeHook hook) {
  struct stat st{};
  // stat follows links, so the state directory itself may be reached through one. Below it,
  // inspect refuses links.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail("the state path is not a directory");
  return Root::Open(dir, std::move(hook));
}

// Looks at each leading part in turn: for "bridge/x/y.json" at "bridge", then "bridge/x", then the
// whole. The first missing part ends the walk, so kMissing can also mean that a parent folder is
// missing.
Result<Kind> inspect(const Root& root, std::string_view rel) {
  const auto parts = SplitPath(rel);
  // SplitPath gives no parts for an empty or irregular path, so the top folder "" can't be
  // inspected this way.
  if (parts.empty()) return Fail(Errorf("unsafe file type at {}", Quote(rel)));
  std::string prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix += i == 0 ? parts[i] : "/" + parts[i];
    auto k = root.Lstat(prefix);
    if (!k) return Fail(k.error());
    switch (*k) {
      case Kind::kMissing:
        return Kind::kMissing;
      case Kind::kLink:
      case Kind::kOther:
        return Fail(Errorf("unsafe file type at {}", Quote(rel)));
      case Kind::kFile:
        if (i + 1 < parts.size()) return Fail(Errorf("not a directory in {}", Quote(rel)));
        return Kind::kFile;
      case Kind::kDir:
        break;
    }
  }
  return Kind::kDir;
}

// Three outcomes matter to callers: true, false for missing, and an error. The marker tests rely
// on missing not being an error.
Result<bool> regular(const Root& root, std::string_view rel) {
  auto k = inspect(root, rel);
  if (!k) return Fail(k.error());
  if (*k == Kind::kMissing) return false;
  if (*k != Kind::kFile) return Fail(Errorf("not a regular file: {}", Quote(rel)));
  return true;
}

Result<std::string> readRegular(const Root& root, std::string_view rel, std::size_t limit) {
  auto ok = regular(root, rel);
  if (!ok) return Fail(ok.error());
  if (!*ok) return Fail(Errorf("missing file: {}", Quote(rel)));
  auto fd = root.OpenRead(rel);
  if (!fd) return Fail(fd.error());
  // The entry may have changed since it was inspected: look at what was opened.
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return Fail(platform::SysError("stat", root.Show(rel), errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("not a regular file: {}", Quote(rel)));
  const platform::Error tooBig("snapshot file size limit exceeded");
  // An early refusal only. The size can change while reading, so the loop below enforces the limit
  // itself.
  if (static_cast<std::size_t>(st.st_size) > limit) return Fail(tooBig);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buf;
  while (out.size() <= limit) {
    // Asks for at most one byte beyond the limit: with a limit of 10, an 11th byte is enough to
    // prove the file too big. The loop condition keeps out.size() at or below limit, so the
    // subtraction can't wrap.
    const std::size_t want = std::min(buf.size(), limit + 1 - out.size());
    const ssize_t n = ::read(fd->get(), buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::SysError("read", root.Show(rel), errno));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (out.size() > limit) return Fail(tooBig);
  return out;
}

namespace {

constexpr std::array<std::string_view, 4> kMarkers = {".ready", ".moving", ".moved", ".installed"};

bool IsMarker(std::string_view name) {
  for (std::string_view m : kMarkers) {
    if (name == m) return true;
  }
  return false;
}

// Whether a path that is not kept would be kept but for a Windows device name.
bool OnlyReservedFails(const std::string& path) {
  // The path may be a file or a folder, so both it and a hap.json inside it are tried. For
  // "bridge/bridges/aux" the hap.json path fails with the device name test on and passes with it
  // off, which gives true.
  const std::string hap = path + "/hap.json";
  if (kept(path) || kept(hap)) return false;
  return kept(path, ReservedTest::kOff) || kept(hap, ReservedTest::kOff);
}

// Collects kept files depth first. The modes differ on what isn't kept: a live directory may hold
// other things, which are mostly skipped, while the staged copy was written by Stage, so anything
// unexpected there is an error.
Result<void> Walk(const Root& root, const std::string& dir, Mode mode, std::vector<std::string>& out) {
  auto entries = root.List(dir);
  if (!entries) return Fail(entries.error());
  for (const Entry& e : *entries) {
    const std::string path = dir.empty() ? e.name : dir + "/" + e.name;
    // Markers count only at the top of the staged copy. One that is a folder or a link still fails
    // through regular.
    if (mode == Mode::kStaged && dir.empty() && IsMarker(e.name)) {
      if (auto r = regular(root, path); !r) return Fail(r.error());
      continue;
    }
    // Names with a leading dot are passed over at every depth, which also covers a leftover
    // .restore-file or .restore-complete from an interrupted restore.
    if (mode == Mode::kLive &&
        (e.name.starts_with(".") ||
         (dir.empty() && (EqualFold(e.name, "restore") || EqualFold(e.name, "before-restore"))) ||
         EqualFold(path, "ui.json"))) {
      continue;
    }
    // Without this, a pairing folder such as "bridge/bridges/aux" would be skipped silently and
    // its pairing lost from the snapshot.
    if ((path.starts_with("bridge/accessories/") || path.starts_with("bridge/bridges/")) && OnlyReservedFails(path)) {
      return Fail(Errorf("{} has a name Windows can't hold, so a snapshot can't keep it", Quote(path)));
    }
    // A folder is worth entering if a hap.json in it would be kept. That name fits both ordinary
    // folders and the four-part pairing paths, so "bridge/bridges/main" is entered but "a/b/c" is
    // not.
    const bool folderKept = kept(path + "/hap.json");
    if (e.kind == Kind::kLink) {
      // A live link is ignored only if it stands for nothing a snapshot would hold: its name isn't
      // kept, and it doesn't lead to a folder that would have been entered.
      if (mode == Mode::kLive && !kept(path) && !(folderKept && root.IsDirFollowing(path))) continue;
      return Fail("snapshot paths must not be symlinks");
    }
    if (e.kind == Kind::kDir) {
      if (folderKept) {
        if (auto r = Walk(root, path, mode, out); !r) return r;
        continue;
      }
      if (mode == Mode::kLive) continue;
      return Fail("invalid snapshot directory");
    }
    if (kept(path)) {
      if (auto r = regular(root, path); !r) return Fail(r.error());
      out.push_back(path);
      if (out.size() > kMaxFiles) return Fail("the snapshot has too many files");
      continue;
    }
    if (mode == Mode::kStaged) return Fail("invalid staged snapshot path");
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> inventory(const Root& root, Mode mode) {
  std::vector<std::string> out;
  if (auto r = Walk(root, "", mode, out); !r) return Fail(r.error());
  return out;
}

Result<Snapshot> readSnapshot(const Root& root, Mode mode) {
  auto paths = inventory(root, mode);
  if (!paths) return Fail(paths.error());
  Snapshot s;
  s.Format = kFormat;
  s.Version = kVersion;
  std::size_t used = 0;
  for (const std::string& p : *paths) {
    // Each file may use only what is left of the shared budget: with a total of 100 and 60 used,
    // the next may hold 40. As used never passes kMaxContents, the difference can't wrap.
    auto data = readRegular(root, p, kMaxContents - used);
    if (!data) return Fail(data.error());
    used += data->size();
    s.Files[p] = std::move(*data);
  }
  // Catches what the walk can't judge file by file: a missing setup.json, damaged JSON, and paths
  // differing only in case on a case-sensitive file system.
  if (auto r = check(s); !r) return Fail(r.error());
  return s;
}

}  // namespace brivanta::snapshot
