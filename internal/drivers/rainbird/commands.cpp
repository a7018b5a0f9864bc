#include "internal/drivers/rainbird/commands.h"

#include <algorithm>
#include <charconv>

#include "platform/strings.h"

namespace brivanta::drivers::rainbird {

using driver::notBuilt;

platform::Result<std::vector<int>> parseZones(std::string_view text) {
  std::vector<int> zones;
  if (platform::TrimSpace(text).empty()) return zones;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string piece = platform::TrimSpace(text.substr(start, comma == text.npos ? text.npos : comma - start));
    int z = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), z);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || piece[0] == '+' || z < 1 ||
        z > 32) {
      return platform::Fail(platform::Errorf("-zones: {} is not a zone number", platform::Quote(piece)));
    }
    zones.push_back(z);
    if (comma == text.npos) break;
    start = comma + 1;
  }
  std::sort(zones.begin(), zones.end());
  zones.erase(std::unique(zones.begin(), zones.end()), zones.end());
  return zones;
}

platform::Result<rainbirdInfo> probe(std::FILE*, rainbirdClient&) { return platform::Fail(notBuilt("rainbird")); }

platform::Result<void> addRainBird(std::FILE*, const std::string&, rainbirdClient&, const std::string&,
                                   const rainbirdInfo&, const std::vector<int>&) {
  return platform::Fail(notBuilt("rainbird"));
}

platform::Result<void> repin(std::FILE*, const std::string&, const std::string&) {
  return platform::Fail(notBuilt("rainbird"));
}

}  // namespace brivanta::drivers::rainbird
