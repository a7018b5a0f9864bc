#pragma once
// Checks of what a maker lists of its saved list and of its add card, which
// every address maker's glue test makes alike: the account line and the
// removable entry of each saved entry (the row's Accounts and Saved), and
// the card's two optional fields.
//
//   EXPECT_TRUE(driver::testing::listsAs(kName, R"([{"id":"A1","name":"Desk","ip":"10.0.0.2"}])", "{}",
//                                        accountLines, savedEntries,
//                                        {{"Acme light", "Desk", "10.0.0.2", "A1", "Acme Desk"}}));
//   EXPECT_TRUE(driver::testing::isAddressCard(card, {"acme", "Acme", "The light's IP address", ...}));
//
// Thread-safety: none; one test owns each call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/ui/integration.h"

namespace brivanta::driver::testing {

// What a maker shows of one saved entry.
struct listedEntry {
  std::string kind, name, detail;  // its account line
  std::string ident, label;        // its removable entry
};

// Whether accountLines(a) and savedEntries(a), with maker's list in a being
// listJSON, give want, one line and one entry per element in order; and
// give none when the list is badJSON, which doesn't decode as one.
template <typename Lines, typename Entries>
::testing::AssertionResult listsAs(const std::string& maker, const std::string& listJSON, const std::string& badJSON,
                                   Lines&& accountLines, Entries&& savedEntries,
                                   const std::vector<listedEntry>& want) {
  accounts::Accounts a;
  a.Extra[maker] = listJSON;
  const auto lines = accountLines(a);
  const auto entries = savedEntries(a);
  if (lines.size() != want.size() || entries.size() != want.size()) {
    return ::testing::AssertionFailure() << lines.size() << " account lines and " << entries.size()
                                         << " entries, want " << want.size();
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    const listedEntry got{lines[i].Kind, lines[i].Name, lines[i].Detail, entries[i].Ident, entries[i].Label};
    const listedEntry& w = want[i];
    if (got.kind != w.kind || got.name != w.name || got.detail != w.detail || got.ident != w.ident ||
        got.label != w.label) {
      return ::testing::AssertionFailure() << "entry " << i << ": {" << got.kind << ", " << got.name << ", "
                                           << got.detail << ", " << got.ident << ", " << got.label << "}, want {"
                                           << w.kind << ", " << w.name << ", " << w.detail << ", " << w.ident
                                           << ", " << w.label << "}";
    }
  }
  a.Extra[maker] = badJSON;
  if (!accountLines(a).empty() || !savedEntries(a).empty()) {
    return ::testing::AssertionFailure() << "a list of " << badJSON << " still lists";
  }
  return ::testing::AssertionSuccess();
}

// The add card of a maker found by address (driver::addressIntegration).
struct addressCardWant {
  std::string id, name, ipLabel, ipHelp, nameHelp;
};

// Whether card is want's: local, its fields "ip" and "name", both optional
// (an empty form looks on the network), with want's labels and helps.
inline ::testing::AssertionResult isAddressCard(const ui::Integration& card, const addressCardWant& want) {
  if (card.ID != want.id || card.Name != want.name) {
    return ::testing::AssertionFailure() << "card " << card.ID << " \"" << card.Name << "\", want " << want.id
                                         << " \"" << want.name << "\"";
  }
  if (!card.Local) return ::testing::AssertionFailure() << "not local";
  if (card.Fields.size() != 2) return ::testing::AssertionFailure() << card.Fields.size() << " fields, want 2";
  const ui::AddField &ip = card.Fields[0], &name = card.Fields[1];
  if (ip.Name != "ip" || ip.Label != want.ipLabel || ip.Help != want.ipHelp) {
    return ::testing::AssertionFailure() << "ip field " << ip.Name << " \"" << ip.Label << "\" \"" << ip.Help << "\"";
  }
  if (name.Name != "name" || name.Label != "Name" || name.Help != want.nameHelp) {
    return ::testing::AssertionFailure() << "name field " << name.Name << " \"" << name.Help << "\"";
  }
  if (!ip.Optional || !name.Optional) return ::testing::AssertionFailure() << "a field must be filled";
  return ::testing::AssertionSuccess();
}

}  // namespace brivanta::driver::testing
