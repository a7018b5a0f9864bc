#include "cmd/brivanta-server/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/random.h"

namespace brivanta {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kRaceWait = std::chrono::milliseconds(200);
// A setup.json that exists but can't be read (a dangling link, say) would
// otherwise make the create-or-wait loop spin for ever.
constexpr int kMaxAttempts = 50;

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::SysError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes data to fd, makes it owner-only, flushes and closes it; the first
// error wins and fd is closed either way.
Result<void> finish(int fd, std::string_view data, const std::string& path) {
  Result<void> r = writeAll(fd, data, path);
  if (r && ::fchmod(fd, 0600) != 0) r = Fail(platform::SysError("chmod", path, errno));
  if (r && ::fsync(fd) != 0) r = Fail(platform::SysError("sync", path, errno));
  if (::close(fd) != 0 && r) r = Fail(platform::SysError("close", path, errno));
  return r;
}

// Creates path only if it doesn't exist yet; the way to publish on a file
// system without hard links.
Result<void> createNew(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(platform::SysError("open", path, errno));
  auto r = finish(fd, data, path);
  if (!r) ::unlink(path.c_str());
  return r;
}

// Publishes a new setup at path without ever overwriting one; ErrExist when
// another process was first.
Result<void> publish(const std::string& path, std::string_view data) {
  const std::filesystem::path p(path);
  std::string tmp = (p.parent_path() / ".setup.json.XXXXXX").string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(platform::SysError("create", tmp, errno));
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{tmp};
  if (auto r = finish(fd, data, tmp); !r) return r;
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    if (e == EEXIST) return Fail(platform::SysError("link", path, e));
    return createNew(path, data);
  }
  return {};
}

}  // namespace

Result<setupcode::Setup> loadSetup(const std::string& path, const std::string& uniqueID) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto text = platform::ReadFile(path);
    if (text) {
      auto s = setupcode::FromJSON(*text);
      if (!s) return Fail(Errorf("{}: {}", path, s.error().Text()));
      if (!s->Valid()) return Fail(Errorf("{}: not a valid setup; delete it (and pair again) to make a new one", path));
      return s;
    }
    if (!platform::Is(text.error(), platform::ErrNotExist)) return Fail(text.error());

    auto s = setupcode::New(platform::SecureReader(), uniqueID);
    if (!s) return Fail(s.error());
    auto r = publish(path, setupcode::ToJSON(*s) + "\n");
    if (r) {
      const std::string dir = std::filesystem::path(path).parent_path().string();
      (void)platform::SyncDir(dir.empty() ? "." : dir);
      return s;
    }
    if (!platform::Is(r.error(), platform::ErrExist)) return Fail(r.error());
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) break;
    // Another process published its setup first: read that one.
    (void)platform::SystemClock().Sleep(platform::Context::Background(), kRaceWait);
  }
  return Fail(Errorf("{}: exists but can't be read; delete it (and pair again) to make a new one", path));
}

}  // namespace brivanta
