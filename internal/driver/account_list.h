#pragma once
// What a cloud maker whose saved entries are accounts, each holding its
// devices as JSON, does with that list: read back the devices that still
// decode, change one account found by its email under the accounts lock, and
// check that the list reads before an add asks for a secret.
//
//   for (const Device& d : driver::decodedEach<Device>(account.Devices)) ...
//   auto r = driver::changeByEmail<Account>(dir, "acme", email, change,
//                                           platform::Error::WithValue("no Acme account ...", noAccount{}));
//
// Thread-safety: changeByEmail takes the accounts lock for its load, change
// and save; change runs under it and must not take it again.
// Errors: changeByEmail gives missing when no account of the list has the
// email (compared without regard to ASCII case), else the load's or save's.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::driver {

// The elements of list that decode as T (T::fromJSON), in order; one that
// doesn't is left out, so one damaged entry doesn't hide the rest.
template <typename T>
[[nodiscard]] std::vector<T> decodedEach(const std::vector<platform::json::OrderedJson>& list) {
  std::vector<T> out;
  for (const auto& j : list) {
    if (auto d = T::fromJSON(j)) out.push_back(std::move(*d));
  }
  return out;
}

// Applies change to the first account of maker's list whose Email is email,
// and saves the list; no such account fails with missing and saves nothing.
template <typename Account>
[[nodiscard]] platform::Result<void> changeByEmail(const std::string& bridgeDir, const std::string& maker,
                                                   const std::string& email,
                                                   const std::function<void(Account&)>& change,
                                                   const platform::Error& missing) {
  return accounts::UpdateDriverList<Account>(
      bridgeDir, maker, [&](std::vector<Account> list) -> platform::Result<std::vector<Account>> {
        for (Account& a : list) {
          if (platform::EqualFoldASCII(a.Email, email)) {
            change(a);
            return list;
          }
        }
        return platform::Fail(missing);
      });
}

// Whether maker's saved list loads and decodes as T: an add checks it
// before asking for a password, so a damaged accounts.json is reported
// before the secret is typed rather than after (nothing is saved then).
template <typename T>
[[nodiscard]] platform::Result<void> savedListReads(const std::string& bridgeDir, const std::string& maker) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return platform::Fail(a.error());
  if (auto list = accounts::DriverList<T>(*a, maker); !list) return platform::Fail(list.error());
  return {};
}

}  // namespace brivanta::driver
