#pragma once
// The glue between the options and the web settings kept in config.json.
#include "cmd/brivanta-server/options.h"
#include "internal/ui/settings.h"
#include "platform/log.h"

namespace brivanta {

// Lays config.json over the options not given on the command line; a file
// that can't be read, or values that fail the checks, leave the options as
// they were and only log why.
void applySettings(options& o, const platform::LogFunc& logf);

// The options' values that config.json may change, before it does.
[[nodiscard]] ui::Values settingsValues(const options& o);

}  // namespace brivanta
