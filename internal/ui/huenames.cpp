// The companion app's Hue routes: the bridge's lamps with their rooms,
// renaming them in bulk, and switching a set of them on or off.
#include "internal/ui/huenames.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/ui/api.h"
#include "internal/ui/api_devices.h"
#include "internal/ui/app_huenames.h"
#include "internal/ui/store.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/unicode_space.h"

namespace brivanta::ui {

namespace {

using hueJSON = platform::json::OrderedJson;

constexpr std::size_t kHueMaxEntries = 200;
constexpr std::size_t kHueMaxName = 32;
constexpr auto kHueListLimit = std::chrono::seconds(30);
constexpr auto kHueRenameLimit = std::chrono::seconds(120);
constexpr std::string_view kNoHue = "This helper has no Hue Bridge.";

struct hueEntry {
  std::string id;
  std::string name;
};

platform::json::Bindings hueEntryFields(hueEntry& e) { return {{"id", &e.id}, {"name", &e.name}}; }

Response hueUnanswered(const platform::Error& err) {
  return apiError(502, "The Hue Bridge didn't answer: " + err.Text());
}

hueJSON hueFailure(const std::string& id, const std::string& err) { return {{"id", id}, {"error", err}}; }

}  // namespace

std::pair<std::string, bool> cleanHueName(std::string_view name) {
  // A byte that is no UTF-8 is no space, and makes the name invalid below.
  const auto spaceAt = [name](std::size_t i) { return platform::UnicodeSpaceAt(name, i); };
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    if (const std::size_t n = spaceAt(i); n > 0) {
      i += n;
      continue;
    }
    const std::size_t from = i;
    while (i < name.size() && spaceAt(i) == 0) ++i;
    if (!out.empty()) out += ' ';
    out.append(name.substr(from, i - from));
  }
  const bool ok = !out.empty() && out.size() <= kHueMaxName && platform::ValidUTF8(out);
  return {std::move(out), ok};
}

Response hueNamePages::apiHueNames(const Request& req, const PathValues&, const Sender&) {
  if (!cfg_.HueNames || !cfg_.HueNames->List) return apiError(404, kNoHue);
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kHueListLimit);
  auto lamps = cfg_.HueNames->List(ctx);
  cancel();
  if (!lamps) return hueUnanswered(lamps.error());
  hueJSON devices = hueJSON::array();
  for (const HueName& l : *lamps) {
    hueJSON j = {{"id", l.ID}, {"name", l.Name}};
    if (!l.Room.empty()) j["room"] = l.Room;
    devices.push_back(std::move(j));
  }
  return writeAPI(200, hueJSON{{"devices", std::move(devices)}});
}

Response hueNamePages::apiHueRename(const Request& req, const PathValues&, const Sender& app) {
  const auto hue = cfg_.HueNames;
  if (!hue || !hue->List || !hue->Rename) return apiError(404, kNoHue);
  std::vector<hueEntry> names;
  if (auto bad = readJSON(req, {{"names", platform::json::ListOf(names, &hueEntryFields, "a Hue name")}})) {
    return std::move(*bad);
  }
  if (names.size() > kHueMaxEntries) return apiError(400, "Too many names at once.");

  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kHueRenameLimit);
  auto lamps = hue->List(ctx);
  if (!lamps) {
    cancel();
    return hueUnanswered(lamps.error());
  }
  std::map<std::string, std::string> current;
  for (const HueName& l : *lamps) current.emplace(l.ID, l.Name);

  hueJSON failed = hueJSON::array();
  std::set<std::string> handled;
  std::vector<std::pair<std::string, std::string>> queue;
  for (const hueEntry& e : names) {
    const auto it = current.find(e.id);
    if (it == current.end()) {
      failed.push_back(hueFailure(e.id, "The Hue Bridge has no such light."));
      continue;
    }
    auto [clean, ok] = cleanHueName(e.name);
    if (!ok) {
      failed.push_back(hueFailure(e.id, "A Hue name is 1 to 32 characters."));
      continue;
    }
    if (!handled.insert(e.id).second) {
      failed.push_back(hueFailure(e.id, "Named twice."));
      continue;
    }
    if (clean == it->second) continue;
    queue.emplace_back(e.id, std::move(clean));
  }

  int renamed = 0;
  if (!queue.empty()) {
    if (hue->Check) {
      if (auto r = hue->Check(ctx); !r) {
        cancel();
        return apiError(502, "That isn't the Hue Bridge this helper was set up with: " + r.error().Text());
      }
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
      // The bridge drops commands that come too fast; a request that runs
      // out of time still tries the rest, each failing on its own.
      if (i > 0 && hue->Pace.count() > 0) (void)platform::Sleep(ctx, hue->Pace);
      if (auto r = hue->Rename(ctx, queue[i].first, queue[i].second); r) {
        ++renamed;
      } else {
        failed.push_back(hueFailure(queue[i].first, r.error().Text()));
      }
    }
    cfg_.Logf(fmt::format("ui: {} Hue lights renamed for {}, {} failed", renamed, platform::Quote(app.Name),
                          failed.size()));
  }
  cancel();
  hueJSON reply = hueJSON::object();
  reply["renamed"] = renamed;
  reply["failed"] = std::move(failed);
  return writeAPI(200, reply);
}

Response hueNamePages::apiHuePower(const Request& req, const PathValues&, const Sender& app) {
  const auto hue = cfg_.HueNames;
  if (!hue || !hue->Switch) return apiError(404, kNoHue);
  std::vector<std::string> lights;
  std::optional<bool> on;
  if (auto bad = readJSON(req, {{"lights", &lights}, {"on", &on}})) return std::move(*bad);
  if (!on) return apiError(400, "Say on or off.");
  if (lights.size() > kHueMaxEntries) return apiError(400, "Too many lights at once.");
  hueJSON reply = hueJSON::object();
  if (lights.empty()) {
    reply["rooms"] = 0;
    reply["lamps"] = 0;
    reply["failed"] = hueJSON::array();
    return writeAPI(200, reply);
  }
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kHueListLimit);
  auto r = hue->Switch(ctx, lights, *on);
  cancel();
  if (!r) return hueUnanswered(r.error());
  hueJSON failed = hueJSON::array();
  std::set<std::string> listed;
  for (const std::string& id : lights) {
    const auto it = r->Failed.find(id);
    if (it == r->Failed.end() || !listed.insert(id).second) continue;
    failed.push_back(hueFailure(id, it->second));
  }
  cfg_.Logf(fmt::format("ui: Hue lights switched {} for {}: {} room-wide, {} one by one, {} failed", *on ? "on" : "off",
                        platform::Quote(app.Name), r->Rooms, r->Lamps, failed.size()));
  reply["rooms"] = r->Rooms;
  reply["lamps"] = r->Lamps;
  reply["failed"] = std::move(failed);
  return writeAPI(200, reply);
}

void hueNamePages::Routes(Router& r) {
  r.App("GET /v1/home/hue/names", handle(this, &hueNamePages::apiHueNames));
  r.App("POST /v1/home/hue/names", handle(this, &hueNamePages::apiHueRename));
  r.App("POST /v1/home/hue/power", handle(this, &hueNamePages::apiHuePower));
}

}  // namespace brivanta::ui
