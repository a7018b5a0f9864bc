#include "internal/driver/pin.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/bridge/bridge.h"
#include "internal/bridge/children.h"
#include "internal/driver/commands.h"
#include "internal/setupcode/show.h"

namespace brivanta::driver {

namespace {

platform::Result<void> childParagraph(std::FILE* out, const std::string& dir, const std::vector<std::string>& known) {
  using setupcode::writeAll;
  auto kids = bridge::LoadChildren(dir, known);
  if (!kids) return writeAll(out, fmt::format("\n{}\n", kids.error().Text()));
  if (!*kids || (*kids)->Bridges.empty()) return {};
  std::vector<std::string> parts;
  for (const auto& c : (*kids)->Bridges) {
    auto b = bridge::Bridge::Open(bridge::ChildDir(dir, c.Name), c.Name);
    const bool paired = b && (*b)->Paired();
    parts.push_back(fmt::format("{} ({}, {})", c.Name, fmt::join(c.Drivers, ", "), paired ? "paired" : "not paired"));
  }
  return writeAll(out, fmt::format("\nThe child bridges take this code too: {}. In the Home app, tap + then Add "
                                   "Accessory, then More options, and pick each by name; the web page's Pairing tab "
                                   "shows their QR codes.\n",
                                   fmt::join(parts, "; ")));
}

}  // namespace

platform::Result<void> bridgePin(std::FILE* out, const std::string& bridgeDir, const std::vector<std::string>& known,
                                 const std::vector<builtinMaker>& builtins, const std::string& runLine) {
  auto mainBridge = bridge::Bridge::Open(bridgeDir, std::string(bridge::kMainName));
  if (!mainBridge) return platform::Fail(mainBridge.error());
  if (auto r = showPin(out, **mainBridge, "HomeKit bridge", "the bridge", runLine); !r) return r;
  if (auto r = childParagraph(out, bridgeDir, known); !r) return r;
  for (const auto& m : builtins) {
    if (!m.Commands.PinMore) continue;
    if (auto r = m.Commands.PinMore(bridgeDir, (*mainBridge)->Server().Code, out); !r) return r;
  }
  return {};
}

}  // namespace brivanta::driver
