#include "internal/drivers/rainbird/commands.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "platform/flag.h"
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

driver::twoWordCommands commands() {
  driver::twoWordCommands c;
  c.Words = {"probe", "add", "repin"};
  c.Flags = [](platform::FlagSet& fs) {
    const auto& addr = fs.String("addr", "", "the controller's IP address or host name");
    const auto& name = fs.String("name", "", "with add: the accessory's name in Home (default Sprinkler)");
    const auto& serial = fs.String("serial", "", "with repin: the controller's serial number (default: the only one)");
    const auto& scheme = fs.String("scheme", "", "with probe or add: http or https (default: try HTTPS, then HTTP)");
    const auto& zonesText = fs.String(
        "zones", "", "with add: the zones to show in Home, such as 1,2 (default: the ones saved before, or all)");
    // The set outlives the bound calls, and the values live in it.
    auto zones = std::make_shared<std::vector<int>>();
    driver::twoWordCommands::bound b;
    b.Check = [&scheme, &zonesText, zones](std::string_view command) -> platform::Result<void> {
      if (!scheme.empty() && scheme != "http" && scheme != "https") return platform::Fail("-scheme is http or https");
      auto parsed = parseZones(zonesText);
      if (!parsed) return platform::Fail(parsed.error());
      if (!parsed->empty() && command != "rainbird add") return platform::Fail("-zones goes with rainbird add");
      *zones = std::move(*parsed);
      return {};
    };
    b.Run = [&addr, &name, &serial, &scheme, zones](std::string_view word, const std::string& bridgeDir,
                                                    std::FILE* in, std::FILE* out) -> platform::Result<void> {
      if (word == "repin") return repin(out, bridgeDir, serial);
      if (addr.empty()) return platform::Fail("-addr is needed");
      auto password = driver::readPassword(in, out, "Rain Bird controller password: ");
      if (!password) return platform::Fail(password.error());
      rainbirdClient client{addr, *password, scheme};
      auto info = probe(out, client);
      if (!info) return platform::Fail(info.error());
      if (word == "probe") return {};
      return addRainBird(out, bridgeDir, client, name, *info, *zones);
    };
    return b;
  };
  return c;
}

}  // namespace brivanta::drivers::rainbird
