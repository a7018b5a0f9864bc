#pragma once
// Short model names from what a TV reports of itself, and whether a device
// name is the one it carries from the factory.
//
// Thread-safety: pure functions.
#include <string>
#include <string_view>

namespace brivanta::drivers::androidtv {

// Lower case, each run of other characters than a-z and 0-9 one hyphen, no
// hyphens at the ends.
[[nodiscard]] std::string slug(std::string_view text);

// "google-chromecast", "epson-ls670": the maker's slug before the model's
// unless the model already begins with it.
[[nodiscard]] std::string ModelName(std::string_view maker, std::string_view model);

// "Android TV", "Google TV 3F2A", "Chromecast-1a2b": a name nobody chose.
[[nodiscard]] bool StockName(std::string_view name);

}  // namespace brivanta::drivers::androidtv
