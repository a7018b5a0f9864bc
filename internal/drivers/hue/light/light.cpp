// Lamp commands, and the lists of lights, rooms and zones.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/drivers/hue/light/decode.h"
#include "internal/drivers/hue/light/hue.h"
#include "internal/drivers/hue/light/light_body.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// Writes only the members that are set, in the fixed order on, dimming, color, color_temperature,
// dynamics. Starting from object() makes a command with nothing set come out as "{}" and not as
// null.
std::string LightBody(const LightCommand& c) {
  json::OrderedJson b = json::OrderedJson::object();
  if (c.on) b["on"]["on"] = *c.on;
  if (c.brightness) b["dimming"]["brightness"] = *c.brightness;
  if (c.xy) {
    b["color"]["xy"]["x"] = c.xy->X;
    b["color"]["xy"]["y"] = c.xy->Y;
  }
  if (c.mirek) b["color_temperature"]["mirek"] = *c.mirek;
  if (c.transition.count() > 0) {
    // The cap is applied before the cast. 2 s is sent as 2000, two hours as 6000000, and a
    // transition of 0.4 ms passes the test above but is cut to a duration of 0.
    const auto d = std::min<std::chrono::nanoseconds>(c.transition, std::chrono::seconds(6000));
    b["dynamics"]["duration"] = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }
  return json::Marshal(b);
}

namespace {

// Shared by On and Set. It leaves c.on unset, so only the caller decides whether the command
// switches the lamp.
LightCommand TargetCommand(const Hue& h, const platform::Context& ctx, const Target& t,
                           std::chrono::nanoseconds transition) {
  LightCommand c;
  // There is an upper bound but no lower one: 150 becomes 100, 0.5 stays 0.5, and 0 leaves the
  // member out.
  if (t.Brightness > 0) c.brightness = std::min(t.Brightness, 100.0);
  if (t.XY) c.xy = h.gamut(ctx).Clamp(*t.XY);
  c.transition = transition;
  return c;
}

// The zone or room fields every kind shares: ID, name, grouped light.
struct GroupDoc {
  std::string id;
  std::string name;
  std::vector<Resource::Ref> children;
  std::string grouped;
};

// The first member that fails to decode ends the group with that error; a half-filled GroupDoc is
// never returned.
Result<GroupDoc> DecodeGroup(const json::Json& v) {
  if (!v.is_object()) return Fail(Errorf("json: cannot unmarshal {} into a group", v.type_name()));
  GroupDoc g;
  auto id = decode::Text(v, "id");
  if (!id) return Fail(id.error());
  auto name = decode::MetaName(v);
  if (!name) return Fail(name.error());
  auto children = decode::Refs(v, "children");
  if (!children) return Fail(children.error());
  auto services = decode::Refs(v, "services");
  if (!services) return Fail(services.error());
  g.id = *id;
  g.name = *name;
  g.children = std::move(*children);
  for (const auto& s : *services) {
    // Later services overwrite earlier ones, so with gz0 and then gz1 the group keeps gz1. With no
    // grouped light the field stays empty, which GroupOff refuses as an id.
    if (s.RType == "grouped_light") g.grouped = s.RID;
  }
  return g;
}

// One group that does not decode fails the whole list.
Result<std::vector<GroupDoc>> DecodeGroups(const json::Json& data) {
  auto l = decode::List(data);
  if (!l) return Fail(l.error());
  std::vector<GroupDoc> out;
  for (const json::Json& e : *l) {
    auto g = DecodeGroup(e);
    if (!g) return Fail(g.error());
    out.push_back(std::move(*g));
  }
  return out;
}

// Finds the group's lights by going through the light list, so LightIDs follows that list's order
// and not the order of the children. A light named both directly and through its device is still
// added once.
Zone MakeZone(const GroupDoc& g, const std::vector<Resource>& lights) {
  std::set<std::string> kids;
  for (const auto& c : g.children) kids.insert(c.RID);
  Zone z{g.id, g.name, {}, g.grouped};
  for (const Resource& l : lights) {
    // A child may be a light or the device that owns it. Children l1 and l3 match on the light's
    // own ID, while child d2 matches its lights l2a and l2b through their owner.
    if (kids.contains(l.ID) || kids.contains(l.Owner.RID)) z.LightIDs.push_back(l.ID);
  }
  return z;
}

}  // namespace

Result<void> Hue::On(const platform::Context& ctx, const Target& t, std::chrono::nanoseconds transition) const {
  LightCommand c = TargetCommand(*this, ctx, t, transition);
  c.on = true;
  return putLight(ctx, LightBody(c));
}

// The body carries no "on" member, so this changes brightness and colour without asking for a
// switch. An empty target with no transition still sends a PUT with "{}".
Result<void> Hue::Set(const platform::Context& ctx, const Target& t, std::chrono::nanoseconds transition) const {
  return putLight(ctx, LightBody(TargetCommand(*this, ctx, t, transition)));
}

Result<void> Hue::Off(const platform::Context& ctx, std::chrono::nanoseconds transition) const {
  return putLight(ctx, LightBody({.on = false, .transition = transition}));
}

Result<void> Hue::Apply(const platform::Context& ctx, const Change& ch, std::chrono::nanoseconds transition) const {
  LightCommand c;
  c.on = ch.On;
  // Unlike a Target, a brightness given here is always sent and is raised to at least 1: 0.2 goes
  // out as 1, and 0 does too, where TargetCommand would leave it out.
  if (ch.Brightness) c.brightness = std::clamp(*ch.Brightness, 1.0, 100.0);
  c.mirek = ch.Mirek;
  if (ch.XY) c.xy = gamut(ctx).Clamp(*ch.XY);
  c.transition = transition;
  return putLight(ctx, LightBody(c));
}

Result<LightState> Hue::State(const platform::Context& ctx) const {
  auto r = Resource(ctx);
  if (!r) return Fail(r.error());
  return LightState{r->On.On, r->Dimming.Brightness};
}

// Maps each child's ID to the name of its room. Lights looks it up by the owner of a light and
// LightDevices by device ID. A child listed in two rooms gets the later one.
Result<std::map<std::string, std::string>> Hue::rooms(const platform::Context& ctx) const {
  auto data = do_(ctx, "GET", "/clip/v2/resource/room", "");
  if (!data) return Fail(data.error());
  auto groups = DecodeGroups(*data);
  if (!groups) return Fail(platform::Wrap(groups.error(), "hue: decoding rooms"));
  std::map<std::string, std::string> out;
  for (const GroupDoc& g : *groups) {
    for (const auto& c : g.children) out[c.RID] = g.name;
  }
  return out;
}

Result<std::vector<Resource>> Hue::Lights(const platform::Context& ctx) const {
  auto data = do_(ctx, "GET", "/clip/v2/resource/light", "");
  if (!data) return Fail(data.error());
  auto lights = decode::Lights(*data);
  if (!lights) return Fail(platform::Wrap(lights.error(), "hue: decoding lights"));
  auto rm = rooms(ctx);
  if (!rm) {
    // Room names are an extra: the lights are already decoded, so a failed room request is logged
    // and the list is still returned.
    Log.Debug("could not read rooms, listing lights without them", {{"err", rm.error()}});
    return lights;
  }
  // Inside Hue the plain names Resource and Zone mean the methods, so the types need the light::
  // prefix here and below.
  for (light::Resource& l : *lights) {
    auto it = rm->find(l.Owner.RID);
    l.Room = it != rm->end() ? it->second : std::string();
  }
  return lights;
}

// Tries the ID as a zone first and then as a room. A failed request, a body that does not decode
// and an empty list all just move on to the next kind, so the final error names the ID and not the
// cause. The lights are read only once a group is found.
Result<Zone> Hue::Zone(const platform::Context& ctx, const std::string& id) const {
  std::optional<GroupDoc> found;
  for (const char* kind : {"zone", "room"}) {
    auto data = do_(ctx, "GET", fmt::format("/clip/v2/resource/{}/{}", kind, PathEscape(id)), "");
    if (!data) continue;
    auto groups = DecodeGroups(*data);
    if (!groups || groups->empty()) continue;
    found = std::move(groups->front());
    break;
  }
  if (!found) return Fail(Errorf("hue: no zone or room with id {}", id));
  auto lights = Lights(ctx);
  if (!lights) return Fail(lights.error());
  light::Zone z = MakeZone(*found, *lights);
  // A group without lights is an error here, whereas AllZones lists it with empty LightIDs.
  if (z.LightIDs.empty()) return Fail(Errorf("hue: zone {} has no lights", platform::Quote(z.Name)));
  return z;
}

// Without the lights nothing can be listed, so that error is returned. A kind that cannot be read
// or decoded is skipped, and the other is still listed.
Result<std::vector<Zone>> Hue::AllZones(const platform::Context& ctx) const {
  auto lights = Lights(ctx);
  if (!lights) return Fail(lights.error());
  std::vector<light::Zone> out;
  for (const char* kind : {"zone", "room"}) {
    auto data = do_(ctx, "GET", fmt::format("/clip/v2/resource/{}", kind), "");
    if (!data) continue;
    auto groups = DecodeGroups(*data);
    if (!groups) continue;
    for (const GroupDoc& g : *groups) out.push_back(MakeZone(g, *lights));
  }
  // The stable sort keeps a zone ahead of a room of the same name, since zones are appended first.
  std::stable_sort(out.begin(), out.end(), [](const light::Zone& a, const light::Zone& b) { return a.Name < b.Name; });
  return out;
}

Result<bool> Hue::GroupState(const platform::Context& ctx, const std::string& id) const {
  auto data = do_(ctx, "GET", "/clip/v2/resource/grouped_light/" + PathEscape(id), "");
  if (!data) return Fail(data.error());
  auto list = decode::Lights(*data);  // a grouped light reads like a light: on.on
  if (!list) return Fail(platform::Wrap(list.error(), "hue: decoding grouped light"));
  if (list->empty()) return Fail(Errorf("hue: no grouped light {}", id));
  return list->front().On.On;
}

Result<void> Hue::GroupOff(const platform::Context& ctx, const std::string& id) const {
  // Checked before the path is built, because an empty ID would leave the path without a resource
  // to address.
  if (id.empty()) return Fail("hue: no grouped light");
  auto r = do_(ctx, "PUT", "/clip/v2/resource/grouped_light/" + PathEscape(id), R"({"on":{"on":false}})");
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace brivanta::drivers::hue::light
