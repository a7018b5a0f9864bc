#pragma once
// The program's update wiring: the `update` subcommand and the updater of the
// web page's update card (internal/update), set from the options.
//
// Thread-safety: as internal/update/updater.h.
// Errors: runUpdate gives update::Run's.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd/brivanta-server/options.h"
#include "internal/update/updater.h"
#include "platform/log.h"

namespace brivanta {

// Whether the daily check is wanted now: the check-updates setting of
// config.json unless -check-updates was given; the option when the file
// can't be read.
[[nodiscard]] bool checksWanted(const options& o);

// None with -group (the app updates its helper).
[[nodiscard]] std::unique_ptr<update::Updater> newUpdater(const options& o, platform::LogFunc logf);

[[nodiscard]] platform::Result<void> runUpdate(const std::vector<std::string>& args, std::FILE* out);

}  // namespace brivanta
