#pragma once
// A VeSync account as accounts.json saves it, in the "vesync" list. The
// record keeps its keys in the file's order and leaves out the optional ones
// when empty, false or 0; reading matches keys without regard to case, lets a
// later key win, ignores unknown keys and leaves a null field empty. The session and the saved devices are kept as the JSON they were stored as.
// The password is kept only as its MD5 ("password_md5"), all the cloud is
// ever sent; an entry of an older helper with the typed "password" is read
// still, and loses it at its next save.
// The package reads and writes the list by its name through the accounts
// file's list operations, under the accounts lock for a change.
//
// Thread-safety: plain values.
// Errors: "json: cannot decode <kind> into \"<key>\" of type <type>".
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/accounts/accounts.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::vesync {

struct VeSyncAccount {
  std::string Email, Password, PasswordMD5, Country, TimeZone, TerminalID;
  platform::json::OrderedJson Session;
  std::vector<platform::json::OrderedJson> Devices;
  std::vector<std::string> Hidden;

  [[nodiscard]] static platform::Result<VeSyncAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// The saved list of a, as the file holds it; none when it does not decode
// (a load refuses such a file).
[[nodiscard]] std::vector<VeSyncAccount> savedList(const accounts::Accounts& a);

}  // namespace brivanta::drivers::vesync
