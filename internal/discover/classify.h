#pragma once
// Classification turns one look at the network (DNS-SD instances, SSDP
// answers, neighbour-table rows) into one list of devices, each with what
// the helper can do with it, those the user can act on first.
//
// Everything here is a function of its inputs and the brand tables; network
// input is untrusted and only ever copied into the entries as text.
//
// Thread-safety: the functions keep their working state in local values;
// any number may run at once while the tables are only read.
#include <string>
#include <string_view>
#include <vector>

#include "internal/discover/entry.h"
#include "internal/discover/tables.h"
#include "tandrel/mdns/browse.h"

namespace brivanta::discover {

// A hardware address in the form "aa:bb:cc:dd:ee:ff" (from any of the usual
// spellings), or "" when the text is not one.
[[nodiscard]] std::string MAC(std::string_view text);

// The sorted device list; never fails.
[[nodiscard]] std::vector<Entry> Classify(const std::vector<tandrel::mdns::Instance>& instances,
                                          const std::vector<Answer>& answers, const std::vector<Neighbor>& neighbors,
                                          const Ours& ours, const Tables& tables = DefaultTables());

// The text table: a head line, then one line an entry. Control characters
// in what devices announced are shown escaped.
[[nodiscard]] std::string Table(const std::vector<Entry>& entries);

// The list as JSON: compact for indent 0, else indented; "[]" when empty.
[[nodiscard]] std::string MarshalEntries(const std::vector<Entry>& entries, int indent);

}  // namespace brivanta::discover
