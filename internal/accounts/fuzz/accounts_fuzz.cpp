// Feeds arbitrary bytes to the reader of accounts.json, which a user may
// edit by hand or a restore may bring back from another machine. Beyond "no
// crash": whatever loads also saves (a record that loads but can't be
// written would block every later change), and what is saved loads again to
// a record that saves to the same text, so no key, known or not, is lost or
// altered by a save. Every driver's list that reads as raw elements writes
// back, joined, into a record that still saves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/accounts/accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace acc = brivanta::accounts;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  acc::Accounts a;
  if (!acc::Unmarshal(text, a)) return 0;

  const auto compact = acc::Marshal(a, 0);
  const auto indented = acc::Marshal(a, 2);
  if (!compact || !indented) std::abort();
  acc::Accounts again;
  if (!acc::Unmarshal(*indented, again)) std::abort();
  const auto compactAgain = acc::Marshal(again, 0);
  if (!compactAgain || *compactAgain != *compact) std::abort();

  for (const auto& [driver, raw] : a.Extra) {
    auto list = acc::DriverList<acc::RawJSON>(a, driver);
    if (!list) continue;
    acc::Accounts copy = a;
    if (!acc::SetDriverList<acc::RawJSON>(copy, driver, *list)) std::abort();
    if (!acc::Marshal(copy, 2)) std::abort();
    auto back = acc::DriverList<acc::RawJSON>(copy, driver);
    if (!back || back->size() != list->size()) std::abort();
  }
  return 0;
}
