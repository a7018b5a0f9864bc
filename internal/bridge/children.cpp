/*
 * Turns the text of bridges.json into a checked list of child bridges and finds the child that
 * carries a driver. LoadChildren reads the file and passes its bytes to ParseChildren, which
 * decodes the JSON and then walks the children once, comparing each with what earlier ones have
 * claimed. Lookups can stop at the first match because a driver is accepted on one child only. A
 * failed check returns an error in place of the list, so no partly checked list gets out.
 */
#include "internal/bridge/children.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/bridge.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::bridge {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kChildrenFile = "bridges.json";

// The bindings hold pointers into c, so they are usable only while that child stays in place.
platform::json::Bindings childFields(Child& c) {
  return {{"name", &c.Name}, {"port", &c.Port}, {"drivers", &c.Drivers}};
}

bool sameName(std::string_view a, std::string_view b) {
  return platform::json::KeyMatches(a, b, platform::json::Fold::kSimple);
}

}  // namespace

// The result points into Bridges: changing that vector or destroying the Children can leave it
// dangling.
const Child* Children::For(std::string_view driver) const {
  for (const Child& c : Bridges) {
    if (std::find(c.Drivers.begin(), c.Drivers.end(), driver) != c.Drivers.end()) return &c;
  }
  return nullptr;
}

const Child* For(const std::optional<Children>& c, std::string_view driver) {
  return c ? c->For(driver) : nullptr;
}

Result<Children> ParseChildren(std::string_view data, const std::vector<std::string>& known) {
  const std::string_view file = kChildrenFile;
  Children out;
  auto doc = platform::json::ParseFirst(data);
  if (!doc) return Fail(platform::Wrap(doc.error(), file));
  platform::json::Options o;
  o.unknown = platform::json::Unknown::kRefuse;
  o.report = platform::json::Report::kFirstMember;
  if (auto r = platform::json::Decode(
          *doc, {{"bridges", platform::json::ListOf(out.Bridges, childFields, "a bridge")}}, o);
      !r) {
    return Fail(platform::Wrap(r.error(), file));
  }

  const std::string mainSafe = safeName(kMainName);
  std::vector<std::string> names;  // earlier children's names, compared without regard to case
  std::vector<std::string> safe;
  std::vector<std::int64_t> ports;
  std::map<std::string, std::string, std::less<>> holder;  // driver → the child holding it
  for (std::size_t i = 0; i < out.Bridges.size(); ++i) {
    Child& c = out.Bridges[i];
    std::string name = platform::TrimSpace(c.Name);
    // size() counts bytes after trimming. The message gives the position, counted from 1, as there
    // may be no name to show.
    if (name.empty() || name.size() > 64) {
      return Fail(Errorf("{}: bridge {}: name is empty or over 64 characters", file, i + 1));
    }
    const std::string sn = safeName(name);
    if (sameName(name, kMainName) || sn == mainSafe) {
      return Fail(Errorf("{}: {} is the main bridge's name; rename the child bridge", file, platform::Quote(name)));
    }
    // The safe name is compared too because it names the child's directory: "Living room" and
    // "living-room" both give living-room.
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, name); }) ||
        std::find(safe.begin(), safe.end(), sn) != safe.end()) {
      return Fail(Errorf("{}: two bridges named {}", file, platform::Quote(name)));
    }
    // Port 0 skips both the range and the duplicate check, so several children may use it.
    if (c.Port != 0) {
      if (c.Port < 1024 || c.Port > 65535) {
        return Fail(Errorf("{}: {}: port {} isn't 1024 to 65535 (or 0 for any)", file, name, c.Port));
      }
      if (std::find(ports.begin(), ports.end(), c.Port) != ports.end()) {
        return Fail(Errorf("{}: two bridges on port {}", file, c.Port));
      }
    }
    if (c.Drivers.empty()) return Fail(Errorf("{}: {}: no drivers", file, name));
    names.push_back(name);
    safe.push_back(sn);
    if (c.Port != 0) ports.push_back(c.Port);
    for (const std::string& d : c.Drivers) {
      if (std::find(known.begin(), known.end(), d) == known.end()) {
        return Fail(
            Errorf("{}: {}: no driver {} (have {})", file, name, platform::Quote(d), fmt::join(known, ", ")));
      }
      // The map is filled inside this loop, so a repeat within one child is caught as well:
      // ["lifx","lifx"] on A reads "on both A and A".
      if (auto it = holder.find(d); it != holder.end()) {
        return Fail(Errorf("{}: {} is on both {} and {}", file, d, it->second, name));
      }
      holder.emplace(d, name);
    }
    c.Name = std::move(name);
  }
  return out;
}

Result<std::optional<Children>> LoadChildren(const std::filesystem::path& dir, const std::vector<std::string>& known) {
  auto data = platform::ReadFile((dir / kChildrenFile).string());
  if (!data) {
    // Only a missing file gives an empty optional; a file without bridges gives a Children with an
    // empty list.
    if (platform::Is(data.error(), platform::ErrNotExist)) return std::optional<Children>{};
    return Fail(data.error());
  }
  auto c = ParseChildren(*data, known);
  if (!c) return Fail(c.error());
  return std::optional<Children>(std::move(*c));
}

}  // namespace brivanta::bridge
