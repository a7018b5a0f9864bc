#pragma once
// The Hue provider of the companion app: the lamps of the bridge set up in
// hue.json, listed, renamed and switched. Every function of the record reads
// hue.json again and makes a fresh bridge client, so an address or key
// written by the web pages is used by the next call; the bridge clients log
// nothing.
//
// Thread-safety: the record's functions may be called from several request
// tasks at once; the one room switcher they share serialises its own work.
// Lifetime: the record owns the room switcher; the switcher's background
// tasks end before the record goes.
// Errors: "no Hue Bridge is set up" once hue.json is gone, the file's
// validation error, and the bridge client's errors.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/drivers/hue/glue/lamp_provider.h"
#include "platform/log.h"

namespace brivanta::drivers::hue::light {
class BridgeTransport;
}

namespace brivanta::drivers::hue::glue {

// The connection for a client of (address, bridge ID); none: the client's
// own, pinned through the pin file beside hue.json. Tests route it.
using hueTransportFor = std::function<std::shared_ptr<const drivers::hue::light::BridgeTransport>(
    const std::string& addr, const std::string& bridgeID)>;

// The provider for the bridge folder dir; none when hue.json is missing or
// isn't valid now. logf: the room switcher's report lines. requestLimit:
// each bridge request's limit; zero: the one hue.json sets (10 s unless it says).
[[nodiscard]] std::shared_ptr<HueNames> hueLampNames(const std::string& dir, platform::LogFunc logf,
                                                         hueTransportFor transport = {},
                                                         std::chrono::nanoseconds requestLimit = {});

}  // namespace brivanta::drivers::hue::glue
