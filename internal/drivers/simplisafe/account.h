#pragma once
// A SimpliSafe account as accounts.json saves it, in the "simplisafe" list. The
// record keeps its keys in the file's order and leaves out the optional ones
// when empty, false or 0; reading matches keys without regard to case, lets a
// later key win, ignores unknown keys and leaves a null field empty. The token, the control settings and the saved systems are kept as the JSON they were stored as.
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
#include "internal/drivers/simplisafe/proto.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::simplisafe {

struct SimpliSafeAccount {
  std::int64_t UserID = 0;
  platform::json::OrderedJson Token;  // read and written through token()/setToken()
  platform::json::OrderedJson Control;
  std::vector<platform::json::OrderedJson> Systems;

  // The number of sensors of one saved system.
  [[nodiscard]] static std::size_t sensorCount(const platform::json::OrderedJson& system);

  // The typed views of the kept JSON: a token, control or system that does
  // not read is empty (a system that does not read is left out).
  [[nodiscard]] simplisafe::Token token() const;
  [[nodiscard]] std::string control() const;
  [[nodiscard]] std::vector<SavedSystem> systems() const;
  void setToken(const simplisafe::Token& t);
  void setControl(const std::string& c);
  void setSystems(const std::vector<SavedSystem>& list);

  [[nodiscard]] static platform::Result<SimpliSafeAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// The saved list of a, as the file holds it; none when it does not decode
// (a load refuses such a file).
[[nodiscard]] std::vector<SimpliSafeAccount> savedList(const accounts::Accounts& a);

}  // namespace brivanta::drivers::simplisafe
