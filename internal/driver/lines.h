#pragma once
// The lines a maker's glue shows of its entries, one line an entry in the
// list's order: what "<maker> add" prints and the card's Submit shows of
// the entries a link saved, and what "<maker> list" prints of the saved
// list (addListCommand's Add and List, addressCard's Link; maker.h).
//
//   .List = [](const accounts::Accounts& a) {
//     return driver::listLinesOf<Config>(a, kName, [](const Config& c) { return c.Name + "  " + c.IP; });
//   }
//   return driver::linesOf(linkAcme(ctx, bridgeDir, name, ip), [](const Config& c) { return "saved " + c.Name; });
//
// Thread-safety: none kept; each call reads only what it is given.
// Errors: the link's, or the list's when it doesn't decode.
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "platform/error.h"

namespace brivanta::driver {

// line(entry) for each entry a link saved, or the link's error.
template <typename Config, typename Line>
[[nodiscard]] platform::Result<std::vector<std::string>> linesOf(const platform::Result<std::vector<Config>>& saved,
                                                                 Line&& line) {
  if (!saved) return platform::Fail(saved.error());
  std::vector<std::string> lines;
  for (const Config& c : *saved) lines.push_back(line(c));
  return lines;
}

// line(entry) for each entry of maker's list in a, or the list's error.
template <typename Config, typename Line>
[[nodiscard]] platform::Result<std::vector<std::string>> listLinesOf(const accounts::Accounts& a,
                                                                     const std::string& maker, Line&& line) {
  return linesOf(accounts::DriverList<Config>(a, maker), std::forward<Line>(line));
}

}  // namespace brivanta::driver
