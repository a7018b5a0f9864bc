#include "internal/drivers/rainbird/commands.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/accounts/accounts.h"
#include "internal/drivers/rainbird/account.h"
#include "platform/context.h"
#include "platform/flag.h"
#include "platform/strings.h"

namespace brivanta::drivers::rainbird {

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

platform::Result<std::string> commandAddress(std::string_view text) {
  const std::string trimmed = platform::TrimSpace(text);
  std::string_view a = platform::WithoutHTTPScheme(trimmed);
  while (!a.empty() && a.back() == '/') a.remove_suffix(1);
  if (a.empty()) return platform::Fail("-addr is needed");
  if (std::any_of(a.begin(), a.end(), [](char c) { return c == '/' || static_cast<unsigned char>(c) <= ' '; })) {
    return platform::Fail(platform::Errorf("-addr {} is not an address", platform::Quote(text)));
  }
  return std::string(a);
}

std::function<std::string(const std::string& addr)> macOf = [](const std::string&) { return std::string(); };

namespace {

std::string zonesText(const std::vector<int>& zones) { return fmt::format("[{}]", fmt::join(zones, " ")); }

platform::Result<void> say(std::FILE* out, const std::string& raw) {
  // The controller's own texts are printed without their control characters.
  const std::string text = platform::Printable(raw, platform::LineEnds::kKeep);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return platform::Fail("rainbird: writing the output failed");
  }
  return {};
}

std::vector<std::int64_t> wide(const std::vector<int>& v) { return {v.begin(), v.end()}; }

}  // namespace

platform::Result<Info> probe(std::FILE* out, Client& client) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::minutes(2));
  auto info = client.GetInfo(ctx);
  if (!info) return platform::Fail(info.error());
  auto st = client.GetState(ctx, info->Supports);
  if (!st) return platform::Fail(st.error());
  std::string supports;
  for (std::uint8_t code : {0x4B, 0x42, 0x4C, 0x3B, 0x0B}) {
    if (info->Supported(code)) supports += fmt::format("{}{:02X}", supports.empty() ? "" : " ", code);
  }
  std::string delay;
  if (info->Supported(0x4C)) {
    delay = fmt::format("{} days", st->DelayDays);
  } else if (auto d = client.RainDelay(ctx)) {
    delay = fmt::format("{} days", *d);
  } else {
    delay = "unknown";
  }
  const std::string pin = client.CurrentPin();
  std::string text = fmt::format("Model:       {} ({:04X}, protocol {}.{})\n", info->Model.Name(), info->Model.ID,
                                 info->Model.Major, info->Model.Minor);
  text += fmt::format("Firmware:    {}\nSerial:      {}\nZones:       {}\nSupports:    {}\n",
                      info->Firmware.empty() ? "unknown" : info->Firmware, info->Serial, zonesText(info->Zones),
                      supports);
  text += fmt::format("Transport:   {}\nCertificate: {}\n", client.CurrentScheme(),
                      pin.empty() ? "none (plain HTTP)" : pin);
  text += fmt::format("Watering:    {}; rain sensor {}; delay {}\n", st->IrrigationOn ? "on" : "off",
                      st->RainSensor ? "tripped" : "dry", delay);
  text += st->ActiveZone != 0 ? fmt::format("Running:     zone {}, {} s left\n", st->ActiveZone, st->Remaining)
                              : std::string("Running:     nothing\n");
  if (auto r = say(out, text); !r) return platform::Fail(r.error());
  return info;
}

platform::Result<void> addRainBird(std::FILE* out, const std::string& bridgeDir, Client& client,
                                   const std::string& name, const Info& info,
                                   const std::optional<std::vector<int>>& show) {
  if (show) {
    for (int z : *show) {
      if (std::find(info.Zones.begin(), info.Zones.end(), z) == info.Zones.end()) {
        return platform::Fail(
            platform::Errorf("-zones: the controller has no zone {}; it has {}", z, zonesText(info.Zones)));
      }
    }
  }
  RainBirdAccount e;
  e.Serial = info.Serial;
  e.Address = client.address();
  e.MAC = macOf ? macOf(e.Address) : std::string();
  e.Password = client.Password;
  e.CertSHA256 = client.CurrentPin();
  e.Scheme = client.CurrentScheme();
  e.Name = name;
  e.Model = info.Model.ID;
  e.Zones = wide(info.Zones);
  if (show) e.ShowZones = wide(*show);
  RainBirdAccount saved;
  auto r = accounts::UpdateDriverList<RainBirdAccount>(
      bridgeDir, "rainbird",
      [&](std::vector<RainBirdAccount> list) -> platform::Result<std::vector<RainBirdAccount>> {
        for (auto& old : list) {
          if (old.Serial != e.Serial) continue;
          if (e.Name.empty()) e.Name = old.Name;
          if (!show) e.ShowZones = old.ShowZones;
          old = e;
          saved = e;
          return list;
        }
        list.push_back(e);
        saved = e;
        return list;
      });
  if (!r) return r;
  const std::string showing = saved.ShowZones.empty() ? std::string("every zone")
                                                      : fmt::format("zones [{}]", fmt::join(saved.ShowZones, " "));
  const std::string restart = driver::restartHint(bridgeDir, "show it in Home");
  return say(out, fmt::format("\nSaved Rain Bird {} in {}, showing {}; {}.\n", saved.Serial, bridgeDir + "/accounts.json",
                              showing, restart));
}

platform::Result<void> repin(std::FILE* out, const std::string& bridgeDir, const std::string& serial) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return platform::Fail(a.error());
  const std::vector<RainBirdAccount> list = savedList(*a);
  const RainBirdAccount* entry = nullptr;
  for (const auto& e : list) {
    if (e.Serial == serial) entry = &e;
  }
  if (serial.empty() && list.size() == 1) entry = &list[0];
  if (entry == nullptr) return platform::Fail("no such Rain Bird; pass -serial");
  Client c;
  c.Addr = entry->Address;
  c.Password = entry->Password;
  c.Scheme = entry->Scheme;
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::minutes(1));
  auto info = c.GetInfo(ctx);
  if (!info) return platform::Fail(info.error());
  if (info->Serial != entry->Serial) {
    return platform::Fail(platform::Errorf("{} is serial {}, not {}", entry->Address, info->Serial, entry->Serial));
  }
  const std::string pin = c.CurrentPin();
  if (auto r = UpdateRainBird(bridgeDir, entry->Serial, [&](RainBirdAccount& e) { e.CertSHA256 = pin; }); !r) return r;
  return say(out, fmt::format("Rain Bird {}: certificate {} trusted.\n", entry->Serial,
                                 pin.empty() ? "none (plain HTTP)" : pin));
}

driver::twoWordCommands commands() {
  driver::twoWordCommands c;
  c.Words = {"probe", "add", "repin"};
  c.Flags = [](platform::FlagSet& fs, std::string_view word) {
    // Each command takes only its own options. The set outlives the bound
    // calls, and the values live in it or, for another command's, in own.
    auto own = std::make_shared<driver::commandFlags>(
        fs, std::vector<std::string>{word.empty() ? std::string("-h") : std::string(word)});
    const auto& addr = own->String("probe|add", "addr", "", "the controller's IP address or host name");
    const auto& name = own->String("add", "name", "", "the accessory's name in Home (default Sprinkler)");
    const auto& serial = own->String("repin", "serial", "", "the controller's serial number (default: the only one)");
    const auto& scheme = own->String("probe|add", "scheme", "", "http or https (default: try HTTPS, then HTTP)");
    const auto& zonesText = own->String(
        "add", "zones", "", "the zones to show in Home, such as 1,2 (default: the ones saved before, or all)");
    auto zones = std::make_shared<std::optional<std::vector<int>>>();
    driver::twoWordCommands::bound b;
    b.Check = [own, &scheme, &zonesText, zones](std::string_view) -> platform::Result<void> {
      if (!scheme.empty() && scheme != "http" && scheme != "https") return platform::Fail("-scheme is http or https");
      auto parsed = parseZones(zonesText);
      if (!parsed) return platform::Fail(parsed.error());
      if (!parsed->empty()) *zones = std::move(*parsed);
      return {};
    };
    b.Run = [own, &addr, &name, &serial, &scheme, zones](std::string_view word, const std::string& bridgeDir,
                                                         std::FILE* in, std::FILE* out) -> platform::Result<void> {
      if (word == "repin") return repin(out, bridgeDir, serial);
      auto at = commandAddress(addr);
      if (!at) return platform::Fail(at.error());
      auto password = driver::readPassword(in, out, "Rain Bird controller password: ");
      if (!password) return platform::Fail(password.error());
      Client client;
      client.Addr = *at;
      client.Password = *password;
      client.Scheme = scheme;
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
