#pragma once
// Pairings handles a pairings request of a verified admin controller: add a
// pairing (method 3), remove one (method 4) or list them all (method 5).
//
// Removing the last admin removes every remaining pairing too, so the
// accessory is never left with controllers that nobody can manage. Every
// identifier whose pairing went away is reported, so the server can close
// their connections, also when the answer is an error: should removing the
// remaining pairings fail part-way, the answer is an error (state 2, error 1)
// and the list holds what was removed before and after the failure.
//
// Thread-safety: runs in the requesting connection's loop; several may run at
// once. Only the single store calls are atomic.
// Errors: only as pairing error codes inside the answer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pellow/pair/store.h"

namespace pellow::pair {

struct PairingsAnswer {
  std::vector<std::uint8_t> Body;
  std::vector<std::string> Removed;  // identifiers whose pairings were removed
};

// requester is the requesting controller's pairing as the store holds it now,
// with Admin clear when it is no longer stored.
[[nodiscard]] PairingsAnswer Pairings(Store& store, const Pairing& requester, std::span<const std::uint8_t> body);

}  // namespace pellow::pair
