#pragma once
// How a maker lists what it saved: the account lines the status page shows,
// the entries the remove page offers and the text "<maker> list" prints,
// each built from one saved entry at a time, in the list's order.
//
//   std::vector<ui::Account> accountLines(const accounts::Accounts& a) {
//     return driver::accountLinesOf<Config>(a, kName, [](const Config& c) {
//       return ui::Account{"Acme plug", c.Name, c.IP};
//     });
//   }
//
// Thread-safety: none kept; each call reads only what it is given.
// Errors: a list that doesn't decode gives no account lines and no entries;
// listText gives the load's or the list's own error.
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/ui/integration.h"
#include "platform/error.h"

namespace brivanta::driver {

// One account line per entry of maker's list in a: line(entry).
template <typename Config, typename Line>
[[nodiscard]] std::vector<ui::Account> accountLinesOf(const accounts::Accounts& a, const std::string& maker,
                                                      Line&& line) {
  std::vector<ui::Account> out;
  for (const Config& c : accounts::ListOf<Config>(a, maker)) out.push_back(line(c));
  return out;
}

// One removable entry per entry of maker's list in a: entry(c).
template <typename Config, typename Entry>
[[nodiscard]] std::vector<savedEntry> savedEntriesOf(const accounts::Accounts& a, const std::string& maker,
                                                     Entry&& entry) {
  std::vector<savedEntry> out;
  for (const Config& c : accounts::ListOf<Config>(a, maker)) out.push_back(entry(c));
  return out;
}

// What "<maker> list" prints of the accounts saved in bridgeDir: text(entry)
// for each entry, one after the other (each ends its own lines).
template <typename Config, typename Text>
[[nodiscard]] platform::Result<std::string> listText(const std::string& bridgeDir, const std::string& maker,
                                                     Text&& text) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return platform::Fail(std::move(a.error()));
  auto list = accounts::DriverList<Config>(*a, maker);
  if (!list) return platform::Fail(std::move(list.error()));
  std::string out;
  for (const Config& c : *list) out += text(c);
  return out;
}

}  // namespace brivanta::driver
