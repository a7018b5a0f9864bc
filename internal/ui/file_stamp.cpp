// A file's stamp from stat, and the stamp kept until inotify reports a change.
#include "internal/ui/file_stamp.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <filesystem>

namespace brivanta::ui {

namespace {

// File systems whose changes may come from elsewhere, unreported.
bool reportsEveryChange(int fd) {
  struct statfs fs {};
  // A file system that can't be identified counts as one that doesn't report.
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return false;
    default:
      return true;
  }
}

}  // namespace

fileStamp stampOf(const std::string& path) {
  struct stat st {};
  // The default stamp has size -1, so it never equals that of an existing file.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

watchedStamp::watchedStamp(std::string path) : path_(std::move(path)) {
  const std::filesystem::path p(path_);
  name_ = p.filename().string();
  std::string dir = p.parent_path().string();
  if (dir.empty()) dir = ".";
  if (name_.empty()) return;
  // Non-blocking, so that draining an empty queue returns at once instead of waiting while mu_ is
  // held.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  // The folder is watched rather than the file, because a rename over the file brings a new inode
  // that a watch on the old one would miss. IN_ONLYDIR makes adding the watch fail for anything
  // but a folder.
  constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                    IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(fd, dir.c_str(), kEvents) < 0 || !reportsEveryChange(fd)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

watchedStamp::~watchedStamp() {
  if (fd_ >= 0) ::close(fd_);
}

void watchedStamp::stopLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A kept stamp is worthless once reports stop.
  last_.reset();
}

bool watchedStamp::drainLocked() {
  bool changed = false;
  // Room for many events; a single one needs at most its header plus a name of 255 bytes and a
  // NUL.
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return changed;
    if (n <= 0) {
      stopLocked();
      return true;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // After any of these, later changes could go unreported, so the watch ends and the file
      // counts as changed.
      if ((e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        stopLocked();
        return true;
      }
      // The name is padded with NULs up to len, so it is read as a C string.
      if (e->len > 0 && std::string_view(e->name) == name_) changed = true;
    }
  }
}

fileStamp watchedStamp::now() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return stampOf(path_);
  if (!drainLocked() && last_) return *last_;
  // Draining may just have stopped the watch.
  if (fd_ < 0) return stampOf(path_);
  struct stat link {};
  if (::lstat(path_.c_str(), &link) == 0 && (S_ISLNK(link.st_mode) || link.st_nlink > 1)) {
    // Changes through another name of the file are not reported here.
    stopLocked();
    return stampOf(path_);
  }
  // Taken after the drain, so a change made in between leaves its report queued and the next call
  // stats again.
  last_ = stampOf(path_);
  return *last_;
}

}  // namespace brivanta::ui
