// The companion app's Hue routes: the bridge's lamps with their rooms,
// renaming them in bulk, and switching a set of them on or off.
#include "internal/drivers/hue/glue/lamp_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/ui/api.h"
#include "internal/ui/api_devices.h"
#include "internal/ui/server.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue::glue {

using ui::PathValues;
using ui::Request;
using ui::Response;
using ui::Sender;

namespace {

using hueJSON = platform::json::OrderedJson;

// Exactly 200 entries pass and 201 answer 400. Both bulk routes check this after parsing the body
// and before asking the bridge for anything.
constexpr std::size_t kHueMaxEntries = 200;
// Bounds one listing or one switch call, on top of whatever limit the request's own context
// carries.
constexpr auto kHueListLimit = std::chrono::seconds(30);
// One budget for the whole rename request: the listing, the check, the pauses and the renames. At
// a pace of 150 ms, 200 renames spend 199 × 0.15, about 30 seconds, in pauses alone, so the
// listing's limit would be too short here.
constexpr auto kHueRenameLimit = std::chrono::seconds(120);
constexpr std::string_view kNoHue = "This helper has no Hue Bridge.";

struct hueEntry {
  std::string id;
  std::string name;
};

// The bindings point into e, so the entry must stay where it is while the body is being read.
platform::json::Bindings hueEntryFields(hueEntry& e) { return {{"id", &e.id}, {"name", &e.name}}; }

Response hueUnanswered(const platform::Error& err) {
  return ui::apiError(502, "The Hue Bridge didn't answer: " + err.Text());
}

// The id goes back as the app sent it, so the app can match the error to its own entry.
hueJSON hueFailure(const std::string& id, const std::string& err) { return {{"id", id}, {"error", err}}; }

// The routes' handlers over the provider (none: no Hue bridge is set up).
class lampPages {
 public:
  // The provider is shared, but cfg is only referred to, so the configuration must outlive this
  // object and the routes that hold it.
  lampPages(std::shared_ptr<const HueNames> names, const ui::Config& cfg) : names_(std::move(names)), cfg_(cfg) {}

  [[nodiscard]] Response apiHueNames(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiHueRename(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiHuePower(const Request& req, const PathValues& values, const Sender& app);

 private:
  // Fixed after construction.
  const std::shared_ptr<const HueNames> names_;
  const ui::Config& cfg_;
};

}  // namespace

Response lampPages::apiHueNames(const Request& req, const PathValues&, const Sender&) {
  // An empty std::function throws when called, so a provider without List is answered like no
  // provider at all.
  if (!names_ || !names_->List) return ui::apiError(404, kNoHue);
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kHueListLimit);
  auto lamps = names_->List(ctx);
  // Cancelled before the result is looked at, so the error return below needs no cancel of its
  // own.
  cancel();
  if (!lamps) return hueUnanswered(lamps.error());
  hueJSON devices = hueJSON::array();
  for (const HueName& l : *lamps) {
    hueJSON j = {{"id", l.ID}, {"name", l.Name}};
    // A lamp in no room has no "room" key at all, rather than an empty one.
    if (!l.Room.empty()) j["room"] = l.Room;
    devices.push_back(std::move(j));
  }
  return ui::writeAPI(200, hueJSON{{"devices", std::move(devices)}});
}

Response lampPages::apiHueRename(const Request& req, const PathValues&, const Sender& app) {
  const auto hue = names_;
  if (!hue || !hue->List || !hue->Rename) return ui::apiError(404, kNoHue);
  std::vector<hueEntry> names;
  // A body without "names" leaves the list empty and goes on, so {} ends in a 200 with nothing
  // renamed, provided the bridge answers the listing.
  if (auto bad = ui::readJSON(req, {{"names", platform::json::ListOf(names, &hueEntryFields, "a Hue name")}})) {
    return std::move(*bad);
  }
  if (names.size() > kHueMaxEntries) return ui::apiError(400, "Too many names at once.");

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
  // The order of the checks matters. An unknown id or a bad name doesn't claim the id, so a later
  // valid entry for the same lamp still counts.
  for (const hueEntry& e : names) {
    const auto it = current.find(e.id);
    if (it == current.end()) {
      failed.push_back(hueFailure(e.id, "The Hue Bridge has no such light."));
      continue;
    }
    auto [clean, ok] = ui::cleanHueName(e.name);
    if (!ok) {
      failed.push_back(hueFailure(e.id, "A Hue name is 1 to 32 characters."));
      continue;
    }
    // The id is claimed before the name is compared. An entry that repeats the present name
    // therefore uses up the lamp's turn, and a second entry with a new name fails.
    if (!handled.insert(e.id).second) {
      failed.push_back(hueFailure(e.id, "Named twice."));
      continue;
    }
    // A name the lamp already has costs no command and counts neither as renamed nor as failed.
    if (clean == it->second) continue;
    queue.emplace_back(e.id, std::move(clean));
  }

  int renamed = 0;
  if (!queue.empty()) {
    // Asked once, before the first rename, so a different bridge at that address has none of its
    // lamps renamed. The 502 replaces the whole reply, including the failures gathered so far.
    if (hue->Check) {
      if (auto r = hue->Check(ctx); !r) {
        cancel();
        return ui::apiError(502, "That isn't the Hue Bridge this helper was set up with: " + r.error().Text());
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
    // The failed count also includes entries turned down before the queue was built. A request
    // that queues nothing writes no log line.
    cfg_.Logf(fmt::format("ui: {} Hue lights renamed for {}, {} failed", renamed, platform::Quote(app.Name),
                          failed.size()));
  }
  cancel();
  hueJSON reply = hueJSON::object();
  reply["renamed"] = renamed;
  reply["failed"] = std::move(failed);
  return ui::writeAPI(200, reply);
}

Response lampPages::apiHuePower(const Request& req, const PathValues&, const Sender& app) {
  const auto hue = names_;
  if (!hue || !hue->Switch) return ui::apiError(404, kNoHue);
  std::vector<std::string> lights;
  // Optional, so that a missing or null "on" can be told from false, which would switch the lamps
  // off.
  std::optional<bool> on;
  if (auto bad = ui::readJSON(req, {{"lights", &lights}, {"on", &on}})) return std::move(*bad);
  if (!on) return ui::apiError(400, "Say on or off.");
  if (lights.size() > kHueMaxEntries) return ui::apiError(400, "Too many lights at once.");
  hueJSON reply = hueJSON::object();
  // Comes after the check of "on", so an empty list still has to say on or off. The bridge isn't
  // asked and nothing is logged.
  if (lights.empty()) {
    reply["rooms"] = 0;
    reply["lamps"] = 0;
    reply["failed"] = hueJSON::array();
    return ui::writeAPI(200, reply);
  }
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kHueListLimit);
  auto r = hue->Switch(ctx, lights, *on);
  cancel();
  if (!r) return hueUnanswered(r.error());
  hueJSON failed = hueJSON::array();
  std::set<std::string> listed;
  // Walks the request instead of the provider's map. This keeps the app's order, reports a
  // repeated id once and leaves out ids the app didn't send: lights c, a, c with failures for c
  // and z give one entry, for c.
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
  return ui::writeAPI(200, reply);
}

// A null provider still gets its routes, so the app reads a plain 404 message from the handlers.
ui::RouteAdder lampNamePages(std::shared_ptr<const HueNames> names) {
  return [names = std::move(names)](ui::Router& r, ui::Server& core) {
    // The server keeps its routes as long as it lives; the area lives in them.
    auto area = std::make_shared<lampPages>(names, core.config());
    r.App("GET /v1/home/hue/names", [area](const Request& req, const PathValues& v, const Sender& app) {
      return area->apiHueNames(req, v, app);
    });
    r.App("POST /v1/home/hue/names", [area](const Request& req, const PathValues& v, const Sender& app) {
      return area->apiHueRename(req, v, app);
    });
    r.App("POST /v1/home/hue/power", [area](const Request& req, const PathValues& v, const Sender& app) {
      return area->apiHuePower(req, v, app);
    });
  };
}

}  // namespace brivanta::drivers::hue::glue
