#pragma once
// The virtual devices as accounts.json saves them ("virtual" list): the one
// way every page and card changes that list. A change is made under the
// accounts lock on a fresh read of the file, checked as the device it makes
// would be, and saved whole; nothing is written unless every step succeeds.
//
// Each caller words a failure its own way, so a failure says which step it
// was and carries that step's cause.
//
// Thread-safety: any task; the accounts lock serialises the changes of every
// process sharing the bridge folder.
// Errors: see SaveStep.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/accounts/accounts.h"
#include "internal/virtual/account.h"
#include "platform/error.h"

namespace brivanta::virtualdev {

// The longest auto-off delay a saved entry may ask for: a day.
inline constexpr std::int64_t kMaxAutoOffSeconds = 86400;

// A delay in whole seconds from 0 to 86400 as typed; none for anything else.
[[nodiscard]] std::optional<std::int64_t> virtualDelay(std::string_view text);

// The entry checked as the device it would make: Config::Validate's error.
[[nodiscard]] platform::Result<void> CheckEntry(const VirtualAccount& e);

enum class SaveStep {
  kRead,    // the lock or accounts.json: their error
  kFind,    // no entry matched (a change only)
  kChange,  // the caller's change refused: its error
  kCheck,   // the changed entry breaks a device rule: CheckEntry's error
  kWrite,   // accounts.json could not be saved: its error
};

struct SaveError {
  SaveStep step;
  platform::Error err;
};

// Appends e to dir's "virtual" list.
[[nodiscard]] std::expected<void, SaveError> AddEntry(const std::string& dir, const VirtualAccount& e);

// Lets change edit the first entry of dir's "virtual" list that which
// accepts, and saves the list; gives the entry as saved.
[[nodiscard]] std::expected<VirtualAccount, SaveError> ChangeEntry(
    const std::string& dir, const std::function<bool(const VirtualAccount&)>& which,
    const std::function<platform::Result<void>(VirtualAccount&)>& change);

}  // namespace brivanta::virtualdev
