#pragma once
// The pieces of discovery that run against a helper's state: the Matter
// fabrics and nodes it is (from state.json), the HomeKit servers it already
// has (their hap.json IDs), a one-off scan printed as a
// table or JSON, and the background discoverer, each told what is ours by a
// function of the caller's.
//
// Thread-safety: AddMatter, AddHomeKit and PrintScan keep no state; own is called on
// the calling task (PrintScan) or the discoverer's (NewDiscoverer).
// Errors: PrintScan gives the scan's error or "discover: writing the list
// failed".
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "internal/discover/discoverer.h"
#include "internal/discover/entry.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/interfaces.h"

namespace brivanta::discover {

// Adds the compressed fabric ID and the operational instance name of each
// fabric in dir/state.json; a fabric whose certificates don't parse adds
// nothing, and so does a file that can't be read.
void AddMatter(const std::string& dir, Ours& o);

// Adds the IDs of the HomeKit servers under dir/bridge (the main bridge, its
// accessories and child bridges, in path order); what can't be read adds
// nothing.
void AddHomeKit(const std::string& dir, Ours& o);

// Listens on ifi for kWait and writes what it saw, classified against own(),
// to out as a table or as JSON; the interface and the wait go to stderr.
[[nodiscard]] platform::Result<void> PrintScan(std::FILE* out, const platform::net::Interface& ifi,
                                               const std::function<Ours()>& own, bool json);

// The background discoverer: scans listen on ifi for kWait, and own is read
// at each scan.
[[nodiscard]] std::unique_ptr<Discoverer> NewDiscoverer(platform::net::Interface ifi, std::function<Ours()> own,
                                                        platform::LogFunc logf);

}  // namespace brivanta::discover
