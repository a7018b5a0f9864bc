#pragma once
// How every path of the app clean-up reaches a TV and keeps its files: the
// shell it talks through (atvShell), the helper's debugging key in the
// bridge folder ("adbkey", made on the first connection), the owner-only
// writer of the clean-up's files (atvWrite), the connection to a TV's port
// 5555 (atvDialADB) and the sentences a failed connection gives the user
// (atvConnectError).
//
// Thread-safety: the functions keep no state; an atvShell is used by one
// task at a time.
// Lifetime: an atvShell from atvDialADB owns its connection and closes it
// when dropped.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/drivers/androidtv/adb.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::androidtv {

// What the clean-up reaches a TV through: one shell command at a time.
class atvShell {
 public:
  virtual ~atvShell() = default;
  [[nodiscard]] virtual platform::Result<adb::ShellOutput> Shell(const platform::Context& ctx,
                                                                 std::string_view command) = 0;
};

// The user name after the helper's public key on the TV's list of allowed
// computers.
inline constexpr std::string_view kADBName = "brivanta-helper";
inline constexpr std::uint16_t kADBPort = 5555;
inline constexpr std::string_view kADBKeyFile = "adbkey";

// Writes name (which may begin with one sub-folder, as "androidtv-backup/x")
// in the bridge folder dir, whole and owner-only; the folders it makes are
// owner-only and keep the bridge folder's owner.
[[nodiscard]] platform::Result<void> atvWrite(const std::string& dir, const std::string& name, std::string_view data);

// The key in dir's "adbkey", made and saved when there is none. A key that
// cannot be saved is an error: the TV would ask again at every connection.
[[nodiscard]] platform::Result<adb::Key> atvADBKey(const std::string& dir);

// Connects to host's port 5555 (an IPv6 address in brackets) with the
// folder's key; waiting may be empty.
[[nodiscard]] platform::Result<std::unique_ptr<atvShell>> atvDialADB(const platform::Context& ctx,
                                                                    const std::string& dir, const std::string& host,
                                                                    const adb::Waiting& waiting);

// host's debugging address: "host:5555", an IPv6 address in brackets.
[[nodiscard]] std::string atvADBAddress(std::string_view host);

// atvDialADB to an address "host:port" as it stands.
[[nodiscard]] platform::Result<std::unique_ptr<atvShell>> atvDialADBAt(const platform::Context& ctx,
                                                                      const std::string& dir,
                                                                      const std::string& address,
                                                                      const adb::Waiting& waiting);

// The connection every clean-up path makes; tests reach a fake through it.
using atvADBDialer = std::function<platform::Result<std::unique_ptr<atvShell>>(
    const platform::Context& ctx, const std::string& dir, const std::string& host, const adb::Waiting& waiting)>;

// A failed connection as a sentence for the user (the cause not kept).
[[nodiscard]] platform::Error atvConnectError(std::string_view host, const platform::Error& err);

}  // namespace brivanta::drivers::androidtv
