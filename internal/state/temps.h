#pragma once
// The clean-up, at start, of the saves a kill cut short in the state
// directory: every file the program writes whole leaves a temporary under a
// prefix of its own until the rename, and such a temporary may hold the
// fabrics' keys or other secrets.
//
// Thread-safety: run on the main task while the program starts, before any
// save.
#include <string>
#include <vector>

#include "platform/log.h"

namespace brivanta::state {

// Removes the temporaries left in the state directory dir, its bridge folder
// and each child bridge's and camera's folder, logging how many went from
// each (or why a folder could not be read). makerPrefixes are the
// temporary-name prefixes of the files the makers own in the bridge folder.
// A link in the bridge folder is never followed.
void removeStaleTemps(const std::string& dir, const platform::LogFunc& logf,
                      const std::vector<std::string>& makerPrefixes);

}  // namespace brivanta::state
