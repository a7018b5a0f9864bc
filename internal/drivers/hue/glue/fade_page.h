#pragma once
// The device pages of the Hue light fades of hue.json in the bridge folder:
// the list of fades, a fade's page (its timing and brightness fields, and the
// lamp it runs on when the file names two or more) and the page's save.
//
// A fade's key is "hue:<bridge ID>:fade:<name>". Every function reads
// hue.json afresh; a save takes effect at the next start.
//
// Thread-safety: any task, at the same time; saves go through hueUpdate's
// lock, shared with the Hue card, and replace the file whole.
// Errors: "no light fade <key> in hue.json", "hue.json isn't readable; fix it
// under Settings, Light fades", and hue.json's own check ("hue.json: <cause>").
#include <string>
#include <utility>
#include <vector>

#include "internal/ui/integration.h"
#include "platform/error.h"

namespace brivanta::drivers::hue::glue {

// The light fades of dir's hue.json, a fade's page and its save.
[[nodiscard]] std::vector<ui::DeviceRef> hueFadeRefs(const std::string& dir);
[[nodiscard]] std::pair<ui::DevicePage, bool> hueFadePage(const std::string& dir, const std::string& key);
[[nodiscard]] platform::Result<void> hueFadeSave(const std::string& dir, const std::string& key,
                                                 const ui::Object& values);

}  // namespace brivanta::drivers::hue::glue
