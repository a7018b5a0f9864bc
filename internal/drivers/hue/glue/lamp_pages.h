#pragma once
// The companion app's Hue lamp routes: GET /v1/home/hue/names lists the
// bridge's lamps with their rooms, POST /v1/home/hue/names renames them in
// bulk, POST /v1/home/hue/power switches a set of them on or off. They are
// app routes (a paired app's bearer token), added through ui::Config::Pages.
//
// Thread-safety: the handlers run concurrently; they keep no state of their
// own beyond the provider, whose functions may be called at once.
// Errors: with no provider (no Hue bridge set up when the program started)
// every route answers 404 with the JSON error "This helper has no Hue
// Bridge."; a bridge that doesn't answer gives 502.
#include <memory>

#include "internal/drivers/hue/glue/lamp_provider.h"
#include "internal/ui/config.h"

namespace brivanta::drivers::hue::glue {

// The routes over names (null: none set up).
[[nodiscard]] ui::RouteAdder lampNamePages(std::shared_ptr<const HueNames> names);

}  // namespace brivanta::drivers::hue::glue
