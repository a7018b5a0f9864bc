#pragma once
// A Reolink camera as accounts.json saves it, in the "reolink" list. The
// record keeps its keys in the file's order and leaves out the optional ones
// when empty, false or 0; reading matches keys without regard to case, lets a
// later key win, ignores unknown keys and leaves a null field empty. Its stream, hook, mail and view settings are kept as the JSON they were stored as.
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

namespace brivanta::drivers::reolink {

struct ReolinkAccount {
  std::string UID, Serial, Address, Name, Model, Password;
  platform::json::OrderedJson Stream, Hook, Mail;
  bool KeepAwake = false;
  bool SecureVideo = false;
  // The secure-video camera's switches Home turned off (all on when unset).
  bool CameraOff = false, GlobalOff = false, TierOff = false;
  std::int64_t MainWidth = 0, MainHeight = 0, MainFPS = 0;
  std::vector<platform::json::OrderedJson> Views;

  [[nodiscard]] static platform::Result<ReolinkAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// The saved list of a, as the file holds it; none when it does not decode
// (a load refuses such a file).
[[nodiscard]] std::vector<ReolinkAccount> savedList(const accounts::Accounts& a);

}  // namespace brivanta::drivers::reolink
