#pragma once
// What the program does with its state at start: the state file's record
// and writer (internal/state), the clean-up of saves a kill cut short, and
// the accessory counts a paired home keeps.
//
// Thread-safety: run on the main task while the program starts.
#include <string>
#include <vector>

#include "cmd/brivanta-server/options.h"
#include "internal/state/state.h"
#include "platform/log.h"

namespace brivanta {

// The state file's record, load, save and writer.
using state::encodeState;
using state::loadState;
using state::saveState;
using state::stateFile;
using state::stateSaver;

// Removes the temporaries that saves cut short by a kill left in the program
// directory dir and its bridge folder (they may hold the fabrics' keys or
// other secrets), logging how many went. Only at start, before any save.
// The makers' own files are the catalogue's (makerFiles); the rest is
// state::removeStaleTemps.
void removeStaleTemps(const std::string& dir, const platform::LogFunc& logf);

// Pins the accessory counts of a home that is already paired.
void keepPairedCounts(options& o, const platform::LogFunc& logf);

}  // namespace brivanta
