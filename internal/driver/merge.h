#pragma once
// Saving what a maker's add found: the entries it found replace, whole, the
// saved entries with the same identity, and join the end of the list when
// none has it; the rest of the list keeps its order. The change runs as one
// load, change and save of the maker's list in accounts.json under the
// accounts lock, so the web form, a subcommand and a running bridge never
// interleave.
//
//   auto r = driver::saveByID<acme::Config>(bridgeDir, "acme", found,
//                                           [](const acme::Config& c) { return c.ID; });
//
// Thread-safety: the functions keep no state; saveByID takes the accounts lock.
// Errors: those of accounts::UpdateDriverList (the file's and the list's).
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "platform/error.h"

namespace brivanta::driver {

// saved with every element of found put in: in place of the first saved
// element of the same identity, else at the end.
template <typename T, typename ID>
[[nodiscard]] std::vector<T> mergeByID(std::vector<T> saved, const std::vector<T>& found, ID id) {
  for (const T& f : found) {
    bool replaced = false;
    for (T& s : saved) {
      if (id(s) == id(f)) {
        s = f;
        replaced = true;
        break;
      }
    }
    if (!replaced) saved.push_back(f);
  }
  return saved;
}

// Merges found into the driver's saved list (mergeByID) and saves it.
template <typename T, typename ID>
[[nodiscard]] platform::Result<void> saveByID(const std::string& bridgeDir, const std::string& driver,
                                              const std::vector<T>& found, ID id) {
  return accounts::UpdateDriverList<T>(
      bridgeDir, driver,
      [&](std::vector<T> saved) -> platform::Result<std::vector<T>> { return mergeByID(std::move(saved), found, id); });
}

}  // namespace brivanta::driver
