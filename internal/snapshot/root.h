#pragma once
// Root is a folder handle through which every file operation of a snapshot
// goes, confined to that folder: paths are relative, "/"-separated, made of
// plain components (no "", "." or ".."), and every folder on the way is
// opened without following links, so no path can leave the folder through
// ".." or a link. Nothing but Open itself follows a link.
//
// Thread-safety: a Root may be used from several tasks; the folder's contents
// are of course shared with whatever else changes them.
// Lifetime: owns one descriptor of the folder, closed by the destructor; a
// Root stays bound to the folder it opened even when that is renamed.
// Errors: the system's error with the operation and the path inside the
// root's name ("open /state/bridge/x.json: Permission denied"); ErrNotExist
// as the cause for a missing entry.
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::snapshot {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  [[nodiscard]] int get() const { return fd_; }
  // Gives up ownership.
  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports the close's own error (writes can fail here).
  [[nodiscard]] int Close();

 private:
  int fd_ = -1;
};

enum class Kind { kMissing, kFile, kDir, kLink, kOther };

struct Entry {
  std::string name;
  Kind kind;
};

// Called with an operation's name and path before every change the root makes
// (create, write, mkdir, rename, remove); an error stops the change and is
// returned. Tests use it to stop an operation at any step, as a crash would.
using ChangeHook = std::function<platform::Result<void>(std::string_view op, std::string_view path)>;

class Root {
 public:
  // Opens dir, which must be a folder (a link to one is followed).
  [[nodiscard]] static platform::Result<Root> Open(const std::string& dir, ChangeHook hook = nullptr);
  // A root confined to the folder rel inside this one (no link on the way).
  [[nodiscard]] platform::Result<Root> Sub(std::string_view rel) const;

  // What rel is, without following a link at its end; missing when any
  // component is absent. A component before the last that is not a folder
  // fails with ENOTDIR.
  [[nodiscard]] platform::Result<Kind> Lstat(std::string_view rel) const;
  // Whether rel, following links, is a folder; any error gives false.
  [[nodiscard]] bool IsDirFollowing(std::string_view rel) const;
  // Sorted entries of the folder rel ("" for the root itself).
  [[nodiscard]] platform::Result<std::vector<Entry>> List(std::string_view rel) const;

  // Opens rel read-only; a link at its end fails.
  [[nodiscard]] platform::Result<Fd> OpenRead(std::string_view rel) const;
  // Creates or truncates rel write-only with mode; a link at its end fails.
  [[nodiscard]] platform::Result<Fd> Create(std::string_view rel, unsigned mode) const;
  // Writes all of data to fd (a file of rel).
  [[nodiscard]] platform::Result<void> Write(const Fd& fd, std::string_view rel, std::string_view data) const;
  // Creates rel and every missing folder above it with mode.
  [[nodiscard]] platform::Result<void> MkdirAll(std::string_view rel, unsigned mode) const;
  [[nodiscard]] platform::Result<void> Rename(std::string_view from, std::string_view to) const;
  // Removes rel with everything it holds, never following a link; a missing
  // rel is no error.
  [[nodiscard]] platform::Result<void> RemoveAll(std::string_view rel) const;
  // Flushes the folder rel's entries ("" for the root itself).
  [[nodiscard]] platform::Result<void> SyncDir(std::string_view rel) const;

  [[nodiscard]] const std::string& Name() const { return name_; }
  // name_/rel, for messages.
  [[nodiscard]] std::string Show(std::string_view rel) const;

 private:
  Root(Fd fd, std::string name, ChangeHook hook) : fd_(std::move(fd)), name_(std::move(name)), hook_(std::move(hook)) {}

  struct Parent {
    Fd dir;           // the folder holding the last component (may be fd_'s dup)
    std::string last;  // the last component
  };
  // Opens the folder that holds rel's last component.
  [[nodiscard]] platform::Result<Parent> OpenParent(std::string_view rel) const;
  [[nodiscard]] platform::Result<Fd> OpenDir(std::string_view rel) const;
  [[nodiscard]] platform::Result<void> Change(std::string_view op, std::string_view rel) const;
  [[nodiscard]] platform::Result<void> RemoveAt(int dirfd, const std::string& name, const std::string& shown) const;

  Fd fd_;
  std::string name_;
  ChangeHook hook_;
};

// Splits a relative path at "/"; an empty, ".", ".." or absolute component
// gives an empty list.
[[nodiscard]] std::vector<std::string> SplitPath(std::string_view rel);

}  // namespace brivanta::snapshot
