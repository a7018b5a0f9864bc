/*
 * Carries out file operations relative to an open folder descriptor, so renaming that folder
 * doesn't redirect them. OpenDir walks a path one component at a time without following links,
 * OpenParent does so for all but the last component, and the operations then act on that last name
 * through the parent's descriptor. Changes first go through Change, where the hook can stop them
 * before the system call that makes them.
 */
#include "internal/snapshot/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file.h"

namespace brivanta::snapshot {

using platform::Fail;
using platform::Result;
using platform::SysError;

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::Close() {
  if (fd_ < 0) return 0;
  // fd_ is cleared before the close, so the destructor doesn't close the same number again even
  // when this close fails. A second call returns 0.
  const int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

// One bad component discards the whole list: "a/b" gives two parts, but "/a", "a//b" and "a/" each
// contain an empty one and give none. Callers therefore take an empty list as an invalid path, and
// OpenDir handles "" before it asks.
std::vector<std::string> SplitPath(std::string_view rel) {
  std::vector<std::string> parts;
  if (rel.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != part.npos) return {};
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

namespace {

Kind KindOf(mode_t m) {
  if (S_ISREG(m)) return Kind::kFile;
  if (S_ISDIR(m)) return Kind::kDir;
  if (S_ISLNK(m)) return Kind::kLink;
  return Kind::kOther;
}

// O_NOFOLLOW affects only the last component of a path. OpenDir and MkdirAll therefore open one
// name at a time with these flags.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string Root::Show(std::string_view rel) const {
  if (rel.empty()) return name_;
  return name_ + "/" + std::string(rel);
}

Result<Root> Root::Open(const std::string& dir, ChangeHook hook) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", dir, errno));
  return Root(Fd(fd), dir, std::move(hook));
}

Result<Fd> Root::OpenDir(std::string_view rel) const {
  Fd cur(::dup(fd_.get()));
  if (cur.get() < 0) return Fail(SysError("dup", name_, errno));
  if (rel.empty()) return cur;
  const auto parts = SplitPath(rel);
  if (parts.empty()) return Fail(SysError("open", Show(rel), EINVAL));
  for (const std::string& p : parts) {
    const int next = ::openat(cur.get(), p.c_str(), kDirFlags);
    // A link on the way gives ELOOP (or ENOTDIR); either way it is not followed.
    if (next < 0) return Fail(SysError("open", Show(rel), errno == ELOOP ? ENOTDIR : errno));
    cur = Fd(next);
  }
  return cur;
}

Result<Root::Parent> Root::OpenParent(std::string_view rel) const {
  auto parts = SplitPath(rel);
  if (parts.empty()) return Fail(SysError("open", Show(rel), EINVAL));
  std::string last = std::move(parts.back());
  // For "bridge/main/x.json" cut is 18 - 6 = 12, and the 11 characters before the slash give
  // "bridge/main". A single name has cut 0, so its parent is the root itself.
  const std::size_t cut = rel.size() - last.size();
  auto dir = OpenDir(rel.substr(0, cut == 0 ? 0 : cut - 1));
  if (!dir) return Fail(dir.error());
  return Parent{std::move(*dir), std::move(last)};
}

Result<Root> Root::Sub(std::string_view rel) const {
  auto dir = OpenDir(rel);
  if (!dir) return Fail(dir.error());
  return Root(std::move(*dir), Show(rel), hook_);
}

Result<Kind> Root::Lstat(std::string_view rel) const {
  auto parent = OpenParent(rel);
  if (!parent) {
    if (platform::Is(parent.error(), platform::ErrNotExist)) return Kind::kMissing;
    return Fail(parent.error());
  }
  struct stat st{};
  if (::fstatat(parent->dir.get(), parent->last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Kind::kMissing;
    return Fail(SysError("lstat", Show(rel), errno));
  }
  return KindOf(st.st_mode);
}

bool Root::IsDirFollowing(std::string_view rel) const {
  auto parent = OpenParent(rel);
  if (!parent) return false;
  struct stat st{};
  return ::fstatat(parent->dir.get(), parent->last.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

Result<std::vector<Entry>> Root::List(std::string_view rel) const {
  auto dir = OpenDir(rel);
  if (!dir) return Fail(dir.error());
  // fdopendir takes over the descriptor, and closedir closes it.
  const int raw = dir->Release();
  DIR* d = ::fdopendir(raw);
  if (d == nullptr) {
    const int err = errno;
    ::close(raw);
    return Fail(SysError("open", Show(rel), err));
  }
  std::vector<Entry> out;
  // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(d);
      return Fail(SysError("lstat", Show(rel.empty() ? name : std::string(rel) + "/" + name), err));
    }
    out.push_back({name, KindOf(st.st_mode)});
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(SysError("read", Show(rel), err));
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

Result<Fd> Root::OpenRead(std::string_view rel) const {
  auto parent = OpenParent(rel);
  if (!parent) return Fail(parent.error());
  // Non-blocking so that a pipe put in a file's place cannot stall the open.
  const int fd = ::openat(parent->dir.get(), parent->last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", Show(rel), errno));
  return Fd(fd);
}

Result<void> Root::Change(std::string_view op, std::string_view rel) const {
  if (hook_) return hook_(op, rel);
  return {};
}

Result<Fd> Root::Create(std::string_view rel, unsigned mode) const {
  // Asked before the open, because O_TRUNC would already have emptied an existing file.
  if (auto r = Change("create", rel); !r) return Fail(r.error());
  auto parent = OpenParent(rel);
  if (!parent) return Fail(parent.error());
  // mode applies only to a file created here, less the umask; an existing file keeps its
  // permissions. With O_NONBLOCK a pipe without a reader gives an error instead of blocking.
  const int fd = ::openat(parent->dir.get(), parent->last.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("create", Show(rel), errno));
  return Fd(fd);
}

Result<void> Root::Write(const Fd& fd, std::string_view rel, std::string_view data) const {
  // The hook is asked once per call and not per chunk, so a stopped first write leaves the file
  // empty, as Create left it.
  if (auto r = Change("write", rel); !r) return Fail(r.error());
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", Show(rel), errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> Root::MkdirAll(std::string_view rel, unsigned mode) const {
  const auto parts = SplitPath(rel);
  if (parts.empty()) return Fail(SysError("mkdir", Show(rel), EINVAL));
  Fd cur(::dup(fd_.get()));
  if (cur.get() < 0) return Fail(SysError("dup", name_, errno));
  std::string sofar;
  for (const std::string& p : parts) {
    sofar += sofar.empty() ? p : "/" + p;
    int next = ::openat(cur.get(), p.c_str(), kDirFlags);
    if (next < 0 && errno == ENOENT) {
      // Only missing folders reach the hook: for "a/b/c" with "a" present it is offered "a/b" and
      // "a/b/c". Existing folders keep their mode.
      if (auto r = Change("mkdir", sofar); !r) return Fail(r.error());
      // EEXIST is accepted because something else may have made the name meanwhile; the open that
      // follows checks that it is a folder and no link.
      if (::mkdirat(cur.get(), p.c_str(), mode) != 0 && errno != EEXIST) {
        return Fail(SysError("mkdir", Show(sofar), errno));
      }
      next = ::openat(cur.get(), p.c_str(), kDirFlags);
    }
    if (next < 0) return Fail(SysError("open", Show(sofar), errno == ELOOP ? ENOTDIR : errno));
    cur = Fd(next);
  }
  return {};
}

Result<void> Root::Rename(std::string_view from, std::string_view to) const {
  if (auto r = Change("rename", from); !r) return Fail(r.error());
  // Both parents must exist, so MkdirAll has to come before a rename into a new folder. An
  // existing file at the target is replaced in one step.
  auto a = OpenParent(from);
  if (!a) return Fail(a.error());
  auto b = OpenParent(to);
  if (!b) return Fail(b.error());
  if (::renameat(a->dir.get(), a->last.c_str(), b->dir.get(), b->last.c_str()) != 0) {
    return Fail(SysError("rename", Show(from), errno));
  }
  return {};
}

// Works depth first, because a folder can be removed only when empty. The first error ends the
// work, and what was removed before it stays gone.
Result<void> Root::RemoveAt(int dirfd, const std::string& name, const std::string& shown) const {
  struct stat st{};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(SysError("lstat", shown, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(dirfd, name.c_str(), kDirFlags);
    if (fd < 0) return Fail(SysError("open", shown, errno));
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      const int err = errno;
      ::close(fd);
      return Fail(SysError("open", shown, err));
    }
    // The names are collected before removal starts, since readdir gives no firm promise about
    // entries removed while it runs.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    Result<void> r;
    for (const std::string& n : names) {
      r = RemoveAt(::dirfd(d), n, shown + "/" + n);
      if (!r) break;
    }
    ::closedir(d);
    if (!r) return r;
  }
  if (auto r = Change("remove", shown); !r) return Fail(r.error());
  if (::unlinkat(dirfd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    return Fail(SysError("remove", shown, errno));
  }
  return {};
}

// The empty path fails with EINVAL in OpenParent, so the root itself can't be removed this way.
Result<void> Root::RemoveAll(std::string_view rel) const {
  auto parent = OpenParent(rel);
  if (!parent) {
    if (platform::Is(parent.error(), platform::ErrNotExist)) return {};
    return Fail(parent.error());
  }
  return RemoveAt(parent->dir.get(), parent->last, Show(rel));
}

Result<void> Root::SyncDir(std::string_view rel) const {
  auto dir = OpenDir(rel);
  if (!dir) return Fail(dir.error());
  // Makes creations, renames and removals in the folder durable; a file's contents need a sync of
  // their own.
  if (::fsync(dir->get()) != 0) return Fail(SysError("sync", Show(rel), errno));
  return {};
}

}  // namespace brivanta::snapshot
