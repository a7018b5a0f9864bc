/*
 * Reaches a TV's adb shell and writes the clean-up's files into the bridge folder. A dial first
 * reads the key from that folder, or generates and saves one, and only then opens the connection,
 * which it hands back behind the atvShell interface. Writes go through atvWrite, which gives new
 * entries the bridge folder's owner when the process runs as root. Failures travel up as errors,
 * and atvConnectError turns one into a sentence to show.
 */
#include "internal/drivers/androidtv/clean_connect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/driver/driver.h"
#include "platform/file.h"
#include "platform/net/tcp.h"

namespace brivanta::drivers::androidtv {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// An adb connection as the clean-up's shell.
class adbShell final : public atvShell {
 public:
  explicit adbShell(std::unique_ptr<adb::Conn> c) : c_(std::move(c)) {}
  Result<adb::ShellOutput> Shell(const platform::Context& ctx, std::string_view command) override {
    return c_->Shell(ctx, command);
  }

 private:
  std::unique_ptr<adb::Conn> c_;
};

// Gives path the owner of the bridge folder (the helper's state may belong
// to another user than the one running a command), then mode.
Result<void> keepOwner(const std::string& path, const struct stat& dir, mode_t mode) {
  // An ordinary user can't give a path to another owner, so chown is tried only as root; otherwise
  // the path stays with the user who made it.
  if (::geteuid() == 0 && ::chown(path.c_str(), dir.st_uid, dir.st_gid) != 0) {
    return Fail(platform::SysError("chown", path, errno));
  }
  if (::chmod(path.c_str(), mode) != 0) return Fail(platform::SysError("chmod", path, errno));
  return {};
}

}  // namespace

Result<void> atvWrite(const std::string& dir, const std::string& name, std::string_view data) {
  if (auto m = platform::MkdirAllPrivate(dir); !m) return Fail(m.error());
  // The folder must exist before this stat, because its owner is what a new sub-folder and the
  // file are given below.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(platform::SysError("stat", dir, errno));
  // Splits at the first slash: "androidtv-backup/x" gives the sub-folder "androidtv-backup" and
  // the file "x", while "adbkey" has no slash and goes straight into dir.
  const auto slash = name.find('/');
  if (slash != std::string::npos) {
    const std::string sub = dir + "/" + name.substr(0, slash);
    // EEXIST is the ordinary result once the sub-folder has been made. An existing one keeps the
    // owner and mode it has, since only a folder made by this call goes through keepOwner.
    if (::mkdir(sub.c_str(), 0700) == 0) {
      if (auto k = keepOwner(sub, st, 0700); !k) return Fail(k.error());
    } else if (errno != EEXIST) {
      return Fail(platform::SysError("mkdir", sub, errno));
    }
  }
  const std::string path = dir + "/" + name;
  platform::AtomicOptions o;
  o.mode = 0600;
  o.temp_prefix = driver::tempPrefix(name.substr(slash == std::string::npos ? 0 : slash + 1));
  if (::geteuid() == 0) o.owner = std::pair{st.st_uid, st.st_gid};
  return platform::WriteFileAtomic(path, data, o);
}

Result<adb::Key> atvADBKey(const std::string& dir) {
  const std::string file(kADBKeyFile);
  auto text = platform::ReadFile(dir + "/" + file);
  if (text) return adb::ParseKey(*text);
  // Only a missing file leads to a new key. Another read failure, or text that ParseKey rejects,
  // is returned instead, so a key the TV may already allow is not replaced.
  if (!platform::Is(text.error(), platform::ErrNotExist)) return Fail(text.error());
  auto key = adb::Key::Generate();
  if (!key) return Fail(key.error());
  // A key that cannot be kept would make the TV ask again at every
  // connection, and the user would not know why: say so instead.
  if (auto w = atvWrite(dir, file, adb::KeyPEM(*key)); !w) return Fail(w.error());
  return key;
}

Result<std::unique_ptr<atvShell>> atvDialADB(const platform::Context& ctx, const std::string& dir,
                                             const std::string& host, const adb::Waiting& waiting) {
  return atvDialADBAt(ctx, dir, atvADBAddress(host), waiting);
}

std::string atvADBAddress(std::string_view host) { return platform::net::JoinHostPort(host, kADBPort); }

Result<std::unique_ptr<atvShell>> atvDialADBAt(const platform::Context& ctx, const std::string& dir,
                                               const std::string& address, const adb::Waiting& waiting) {
  // The key comes before the dial, so a folder that can't be read or written fails without the TV
  // being contacted.
  auto key = atvADBKey(dir);
  if (!key) return Fail(key.error());
  auto c = adb::Dial(ctx, address, *key, kADBName, waiting);
  if (!c) return Fail(c.error());
  return std::unique_ptr<atvShell>(std::make_unique<adbShell>(std::move(*c)));
}

// The three known kinds replace the cause with what to do on the TV; only the general sentence at
// the end carries err's own text.
platform::Error atvConnectError(std::string_view host, const platform::Error& err) {
  if (platform::Is(err, adb::ErrNoAnswer)) {
    return Errorf(
        "the TV at {} doesn't answer for debugging. On the TV: Settings, System, About, then select Android TV OS "
        "build seven times until it says you're a developer. Then Settings, System, Developer options: turn on USB "
        "debugging (some TVs call it Network debugging or ADB debugging).",
        host);
  }
  if (platform::Is(err, adb::ErrTLS)) {
    return platform::Error(
        "this TV only allows Wireless debugging with its own pairing code, which the helper can't do yet; turn on "
        "USB debugging instead if it has it");
  }
  if (platform::Is(err, platform::ErrDeadlineExceeded)) {
    return platform::Error(
        "no one allowed it on the TV in time; start again, and choose Always allow from this computer, then Allow");
  }
  return Errorf("couldn't sign in to the TV at {}: {}", host, err.Text());
}

}  // namespace brivanta::drivers::androidtv
