#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

const Error ErrNotExist = Error::Sentinel("file does not exist");
const Error ErrExist = Error::Sentinel("file already exists");

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string text = fmt::format("{} {}: {}", op, path, std::strerror(err));
  if (err == ENOENT) return Error::Wrapping(std::move(text), ErrNotExist);
  if (err == EEXIST) return Error::Wrapping(std::move(text), ErrExist);
  return Error(std::move(text));
}

namespace {

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes data to fd, gives it the options' mode and owner, flushes and
// closes it; the first error wins and fd is closed either way.
Result<void> Finish(int fd, std::string_view data, const std::string& path, const AtomicOptions& opts) {
  Result<void> r = WriteAll(fd, data, path);
  if (r && ::fchmod(fd, opts.mode) != 0) r = Fail(SysError("chmod", path, errno));
  if (r && opts.owner && ::fchown(fd, opts.owner->first, opts.owner->second) != 0) {
    r = Fail(SysError("chown", path, errno));
  }
  if (r && ::fsync(fd) != 0) r = Fail(SysError("sync", path, errno));
  if (::close(fd) != 0 && r) r = Fail(SysError("close", path, errno));
  return r;
}

std::string DirOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// The temporary file beside path holding data whole, or an error with no
// temporary left.
Result<std::string> WriteTemp(const std::string& dir, std::string_view data, const AtomicOptions& opts) {
  std::string tmpl = (std::filesystem::path(dir) / (opts.temp_prefix + "XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SysError("create", tmpl, errno));
  if (auto r = Finish(fd, data, tmpl, opts); !r) {
    ::unlink(tmpl.c_str());
    return Fail(r.error());
  }
  return tmpl;
}

}  // namespace

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, const AtomicOptions& opts) {
  const std::string dir = DirOf(path);
  auto tmp = WriteTemp(dir, data, opts);
  if (!tmp) return Fail(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp->c_str());
    return Fail(SysError("rename", path, e));
  }
  if (opts.sync_dir) (void)SyncDir(dir);
  return {};
}

Result<void> WriteFileNew(const std::string& path, std::string_view data, const AtomicOptions& opts) {
  const std::string dir = DirOf(path);
  auto tmp = WriteTemp(dir, data, opts);
  if (!tmp) return Fail(tmp.error());
  const int linked = ::link(tmp->c_str(), path.c_str());
  const int e = errno;
  ::unlink(tmp->c_str());
  if (linked != 0) {
    if (e == EEXIST) return Fail(SysError("link", path, e));
    // No hard links here: create the file in place, still never over one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, opts.mode);
    if (fd < 0) return Fail(SysError("open", path, errno));
    if (auto r = Finish(fd, data, path, opts); !r) {
      ::unlink(path.c_str());
      return r;
    }
  }
  if (opts.sync_dir) (void)SyncDir(dir);
  return {};
}

namespace {

bool isTempName(std::string_view name, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (name.size() != p.size() + kTempSuffixLen || !name.starts_with(p)) continue;
    const std::string_view suffix = name.substr(p.size());
    if (std::all_of(suffix.begin(), suffix.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>> RemoveStaleTemps(const std::string& dir, std::span<const std::string_view> prefixes) {
  std::vector<std::string> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return removed;
    return Fail(SysError("open", dir, ec.value()));
  }
  for (const std::filesystem::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    // A link is never followed: only the writer's own regular files go.
    if (!isTempName(name, prefixes)) continue;
    if (e.symlink_status(ec).type() != std::filesystem::file_type::regular || ec) continue;
    if (::unlink(e.path().c_str()) != 0) {
      if (errno == ENOENT) continue;
      return Fail(SysError("remove", e.path().string(), errno));
    }
    removed.push_back(name);
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Fail(SysError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", dir, errno));
  Result<void> r;
  if (::fsync(fd) != 0) r = Fail(SysError("sync", dir, errno));
  ::close(fd);
  return r;
}

Result<void> MkdirAllPrivate(const std::string& dir) {
  std::filesystem::path at;
  for (const auto& part : std::filesystem::path(dir)) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Fail(SysError("mkdir", at.string(), ENOTDIR));
    }
    return Fail(SysError("mkdir", at.string(), err));
  }
  return {};
}

}  // namespace platform
