#pragma once
// The attribute IDs one cluster operation reports: each once, in the order of
// first marking, so one Notifier call raises the data version once.
//
// Thread-safety: none; a list belongs to the operation that fills it.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace tandrel::cluster {

inline void addOnce(std::vector<std::uint32_t>& ids, std::uint32_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace tandrel::cluster
