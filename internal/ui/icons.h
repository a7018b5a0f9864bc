#pragma once
// The add cards' maker icons. A card names its icon as one of the program's
// static files ("brands/ring.png"); where the program carries no such file,
// the card shows a monogram drawn here instead: the maker's initials in white
// on a colour taken from its name. So every maker card has an icon of its
// own, and none copies or imitates a maker's logo. The monograms are served
// at /icons/<card id>.svg, and the demo site writes them as files.
//
// Thread-safety: plain functions over constant data.
#include <string>
#include <string_view>
#include <vector>

#include "internal/ui/integration.h"
#include "internal/ui/router.h"

namespace brivanta::ui {

// The address of a card's icon: the static file it names when the program
// has it, else its monogram's; empty for a card that names no icon.
[[nodiscard]] std::string cardIconURL(const Integration& in);
// The one or two letters of a name's monogram: the first letters of its
// first two words ("Moen Flo" → "MF", "Levoit (VeSync)" → "LV"), or the
// first two letters of a name of one word ("Ring" → "Ri"); "?" when the name
// has no letter or digit.
[[nodiscard]] std::string monogramLetters(std::string_view name);
// The colour of a name's monogram, "#rrggbb": a hue picked by the name's
// hash, dark enough that white letters read well on it.
[[nodiscard]] std::string monogramColour(std::string_view name);
// A 64×64 SVG of name's monogram.
[[nodiscard]] std::string monogramSVG(std::string_view name);
// The answer to GET /icons/<file>: the monogram of the card whose icon the
// program has no file for and whose ID is file less ".svg"; 404 for any
// other file.
[[nodiscard]] Response cardIcon(const std::vector<Integration>& cards, std::string_view file);

}  // namespace brivanta::ui
