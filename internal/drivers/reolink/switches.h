#pragma once
// The switches Home writes to a secure-video camera (camera on, streaming
// on, tier on), kept in the camera's record in accounts.json so that a
// restart brings back what the user chose.
//
//   hapcam::Secure s{...};
//   s.Switches = savedSwitches(acc);
//   s.Save = switchSaver(dir, acc);
//
// Thread-safety: the saver may be called from any task; each call is one
// change of accounts.json under the accounts lock.
// Errors: the saver gives the accounts file's errors, and "reolink: camera
// <name> is no longer saved" when its record is gone.
#include <functional>
#include <string>

#include "internal/drivers/reolink/account.h"
#include "internal/hapcam/secure.h"

namespace brivanta::drivers::reolink {

// The switches as the record holds them.
[[nodiscard]] hapcam::SecureSwitches savedSwitches(const ReolinkAccount& acc);

// Saves the switches into the record of the camera acc names (by its UID,
// else its serial) in the accounts.json of dir.
[[nodiscard]] std::function<platform::Result<void>(const hapcam::SecureSwitches&)> switchSaver(
    std::string dir, const ReolinkAccount& acc);

}  // namespace brivanta::drivers::reolink
