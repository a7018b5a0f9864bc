// The room switcher: switching lamps with room-wide commands where they fit.
#include "internal/drivers/hue/light/power.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/drivers/hue/light/decode.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What the bridge reported when the switch began. A lamp is the device that owns one or more
// lights, and commands go to lights, so both directions are kept.
struct Switcher::View {
  std::map<std::string, std::vector<std::string>> lights;  // lamp → its lights, in the bridge's order
  std::map<std::string, std::string> owner;                // light → lamp
  std::map<std::string, bool> on;                          // light → on
  struct Group {
    std::string grouped, name;
    std::vector<std::string> lights;
  };
  std::vector<Group> groups;
};

// How the lamps asked for will be switched. MakePlan puts each wanted lamp either in one group or
// in lamps, never in both; IDs the bridge does not know go to failed.
struct Switcher::Plan {
  bool on = false;
  std::vector<std::string> wanted;
  struct Group {
    std::string grouped, name;
    std::vector<std::string> devices;
  };
  std::vector<Group> groups;
  std::vector<std::string> lamps;
  std::map<std::string, platform::Error> failed;
};

namespace {

// Every light, without rooms.
Result<std::vector<Resource>> LightList(const platform::Context& ctx, const Hue& h) {
  auto data = h.do_(ctx, "GET", "/clip/v2/resource/light", "");
  if (!data) return Fail(data.error());
  auto l = decode::Lights(*data);
  if (!l) return Fail(platform::Wrap(l.error(), "hue: decoding lights"));
  return l;
}

// Reads the lights first, because the children of zones and rooms are resolved against them.
// Unlike AllZones, it fails when either kind cannot be read or decoded.
Result<Switcher::View> MakeView(const platform::Context& ctx, const Hue& h) {
  Switcher::View v;
  auto lights = LightList(ctx, h);
  if (!lights) return Fail(lights.error());
  for (const Resource& l : *lights) {
    if (l.ID.empty() || l.Owner.RID.empty()) continue;
    v.lights[l.Owner.RID].push_back(l.ID);
    v.owner[l.ID] = l.Owner.RID;
    v.on[l.ID] = l.On.On;
  }
  for (const char* kind : {"zone", "room"}) {
    auto data = h.do_(ctx, "GET", fmt::format("/clip/v2/resource/{}", kind), "");
    if (!data) return Fail(data.error());
    auto list = decode::List(*data);
    if (!list) return Fail(platform::Wrapf(list.error(), "hue: decoding {}s: {}", kind, list.error().Text()));
    for (const json::Json& e : *list) {
      // Each step passes on the error of the one before, so the single check on services below
      // covers all three.
      auto name = e.is_object() ? decode::MetaName(e) : Result<std::string>(Fail("json: a group is not an object"));
      auto children = name ? decode::Refs(e, "children") : Result<std::vector<Resource::Ref>>(Fail(name.error()));
      auto services =
          children ? decode::Refs(e, "services") : Result<std::vector<Resource::Ref>>(Fail(children.error()));
      if (!services) return Fail(Errorf("hue: decoding {}s: {}", kind, services.error().Text()));
      Switcher::View::Group g;
      g.name = *name;
      for (const auto& s : *services) {
        if (s.RType == "grouped_light") g.grouped = s.RID;
      }
      std::set<std::string> seen;
      auto take = [&](const std::string& light) {
        if (seen.insert(light).second) g.lights.push_back(light);
      };
      for (const auto& c : *children) {
        // A child that is a light is taken as it is, and one that is a lamp stands for all its
        // lights. Other children are ignored, and seen keeps a light named both ways from counting
        // twice.
        if (v.owner.contains(c.RID)) {
          take(c.RID);
        } else if (auto it = v.lights.find(c.RID); it != v.lights.end()) {
          for (const std::string& l : it->second) take(l);
        }
      }
      // A group without a grouped light cannot be commanded, and one without known lights has
      // nothing to switch.
      if (!g.grouped.empty() && !g.lights.empty()) v.groups.push_back(std::move(g));
    }
  }
  return v;
}

// Picks room-wide commands that change nothing beyond what was asked. Take Office with lamps d1
// and d2, and zone Reading with l1 and l3, where l3 belongs to d3 and is on. Switching d1 and d2
// off uses Office for both; Reading is ruled out because it would also switch l3 off.
Switcher::Plan MakePlan(const Switcher::View& v, const std::vector<std::string>& ids, bool on) {
  Switcher::Plan p;
  p.on = on;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    auto it = v.lights.find(id);
    if (it != v.lights.end() && !it->second.empty()) {
      p.wanted.push_back(id);
    } else {
      p.failed.emplace(id, platform::Error("hue: the bridge has no such light"));
    }
  }
  const std::set<std::string> wanted(p.wanted.begin(), p.wanted.end());
  std::vector<const Switcher::View::Group*> order;
  for (const auto& g : v.groups) order.push_back(&g);
  // Larger groups go first so that one command covers more lamps. Equal sizes keep the order of
  // the view, zones before rooms.
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->lights.size() > b->lights.size(); });
  std::set<std::string> taken;
  for (const auto* g : order) {
    const std::set<std::string> in(g->lights.begin(), g->lights.end());
    bool usable = true;
    for (const std::string& l : g->lights) {
      auto o = v.owner.find(l);
      const bool asked = o != v.owner.end() && wanted.contains(o->second);
      auto st = v.on.find(l);
      // A light nobody asked for is acceptable only if it is already in the wanted state. An
      // unknown state rules the group out.
      if (!asked && !(st != v.on.end() && st->second == on)) usable = false;
    }
    if (!usable) continue;
    std::vector<std::string> takes;
    for (const std::string& lamp : p.wanted) {
      if (taken.contains(lamp)) continue;
      const auto& ls = v.lights.at(lamp);
      // A lamp with only some of its lights in the group would be left half switched, so all of
      // them must be in it.
      if (std::all_of(ls.begin(), ls.end(), [&](const std::string& l) { return in.contains(l); }))
        takes.push_back(lamp);
    }
    // For a single lamp the group command is not used. The lamp is not marked as taken, so a later
    // group may still cover it, or it is sent on its own.
    if (takes.size() < 2) continue;
    taken.insert(takes.begin(), takes.end());
    p.groups.push_back({g->grouped, g->name, std::move(takes)});
  }
  for (const std::string& lamp : p.wanted) {
    if (!taken.contains(lamp)) p.lamps.push_back(lamp);
  }
  return p;
}

}  // namespace

// Plans the switch, starts a task for it and returns without waiting for the commands. Rooms and
// Lamps therefore count what is planned, not what has succeeded.
Result<SwitchResult> Switcher::Switch(const platform::Context& ctx, const std::vector<std::string>& ids, bool on) {
  SwitchResult res;
  if (ids.empty()) return res;
  if (!Bridge) return Fail("hue: no bridge");
  auto h = Bridge();
  if (!h) return Fail(h.error());
  auto view = MakeView(ctx, *h);
  if (!view) return Fail(view.error());
  auto plan = std::make_shared<Plan>(MakePlan(*view, ids, on));
  // Claimed before the task starts, so that an older switch still running gives up these lamps
  // from now on.
  const std::uint64_t gen = claim(plan->wanted);
  res.Failed = plan->failed;
  res.Rooms = static_cast<int>(plan->groups.size());
  // Counts lights, so a lamp with two adds 2. This has to come before the view is moved into the
  // task's copy below.
  for (const std::string& lamp : plan->lamps) res.Lamps += static_cast<int>(view->lights.at(lamp).size());
  if (!plan->wanted.empty()) {
    auto v = std::make_shared<const View>(std::move(*view));
    // The task keeps using this object, which must outlive it. The plan and view are shared, and
    // the task has its own context, so the end of the caller's request does not stop it; 60
    // seconds bound the sending and the checks together.
    const bool sending = tasks_.Go("hue switch", [this, gen, plan, v, hue = std::move(*h)] {
      auto [bctx, cancel] = platform::WithTimeout(platform::Context::Background(), seconds(60));
      run(bctx, hue, gen, plan, v);
      cancel();
    });
    if (!sending) {
      // Nothing will be sent: every lamp asked for is answered as failed.
      res.Rooms = 0;
      res.Lamps = 0;
      for (const std::string& lamp : plan->wanted) {
        res.Failed.emplace(lamp, platform::Error("hue: no task could be started to switch the lights"));
      }
    }
  }
  return res;
}

// Gives all lamps of one call the same new number. A later call overwrites it for the lamps it
// names, and current then turns false for the older one.
std::uint64_t Switcher::claim(const std::vector<std::string>& lamps) {
  std::lock_guard lk(mu_);
  ++next_;
  for (const std::string& l : lamps) gen_[l] = next_;
  return next_;
}

bool Switcher::current(const std::string& lamp, std::uint64_t gen) {
  std::lock_guard lk(mu_);
  auto it = gen_.find(lamp);
  return it != gen_.end() && it->second == gen;
}

// Waits until the pace allows the command, then sends it. It reads and writes lastSend_ and
// lastGroup_ without locking, so the caller must hold sending_, as send does.
Result<void> Switcher::sendOne(const platform::Context& ctx, const Hue& h, bool group, const std::string& id,
                               const std::string& body) {
  const Nanos gp = GroupPace.count() > 0 ? GroupPace : Nanos(seconds(1));
  const Nanos lp = LampPace.count() > 0 ? LampPace : Nanos(milliseconds(100));
  platform::Clock& clk = clock != nullptr ? *clock : platform::SystemClock();
  auto at = lastSend_ + lp;
  // A group command has to respect both paces. With the defaults, a group command at 0 s and a
  // light command at 0.95 s put the next group command at 1.05 s.
  if (group) at = std::max(at, lastGroup_ + gp);
  if (auto r = clk.SleepUntil(ctx, at); !r) return r;
  auto r = h.do_(ctx, "PUT", fmt::format("/clip/v2/resource/{}/{}", group ? "grouped_light" : "light", PathEscape(id)),
                 body);
  // Stamped after the answer and for failures too, so the pause runs from the end of each request.
  lastSend_ = clk.Now();
  if (group) lastGroup_ = lastSend_;
  if (!r) return Fail(r.error());
  return {};
}

// Sends a plan while holding sending_, so two switches never interleave their commands. claim
// takes a different lock, so a newer switch can still take lamps away while this one is sending.
Switcher::Sent Switcher::send(const platform::Context& ctx, const Hue& h, std::uint64_t gen, const std::string& body,
                              const Plan& plan, const View& view) {
  std::lock_guard lk(sending_);
  const Nanos gp = GroupPace.count() > 0 ? GroupPace : Nanos(seconds(1));
  Sent s;
  std::vector<const Plan::Group*> groups;
  for (const auto& g : plan.groups) groups.push_back(&g);
  std::vector<std::string> lights;
  for (const std::string& lamp : plan.lamps) {
    if (!current(lamp, gen)) continue;
    for (const std::string& l : view.lights.at(lamp)) lights.push_back(l);
  }
  platform::Clock& clk = clock != nullptr ? *clock : platform::SystemClock();
  std::size_t gi = 0, li = 0;
  while ((gi < groups.size() || li < lights.size()) && !ctx.Done()) {
    // Group commands go out when their pace allows; the wait between them is filled with commands
    // for single lights. Once no lights are left, the group takes its turn and sendOne does the
    // waiting.
    const bool groupTurn = gi < groups.size() && (li >= lights.size() || clk.Now() - lastGroup_ >= gp);
    if (groupTurn) {
      const Plan::Group& g = *groups[gi++];
      std::vector<std::string> cur;
      for (const std::string& d : g.devices) {
        if (current(d, gen)) cur.push_back(d);
      }
      if (cur.empty()) continue;
      // The group command is used only while every lamp it stands for still belongs to this
      // switch. If a newer one has claimed some, the rest are queued light by light.
      const bool all = cur.size() == g.devices.size();
      if (all) {
        if (sendOne(ctx, h, true, g.grouped, body)) {
          ++s.groups;
          continue;
        }
        // Counted as one failure, after which the group's lamps are queued one by one instead.
        ++s.failed;
      }
      for (const std::string& d : cur) {
        for (const std::string& l : view.lights.at(d)) lights.push_back(l);
      }
      continue;
    }
    const std::string& l = lights[li++];
    // Checked again just before sending, since a newer switch may have claimed the lamp after the
    // light was queued.
    if (!current(view.owner.at(l), gen)) continue;
    if (sendOne(ctx, h, false, l, body)) {
      ++s.lights;
    } else {
      ++s.failed;
    }
  }
  return s;
}

// Sends the plan, then reads the lamps back up to two times and sends again to those that missed
// it. It ends early when the context is done, the reading fails or nothing could be sent again.
void Switcher::run(const platform::Context& ctx, const Hue& hue, std::uint64_t gen, std::shared_ptr<const Plan> plan,
                   std::shared_ptr<const View> view) {
  const Hue* h = &hue;
  const std::string body = fmt::format(R"({{"on":{{"on":{}}}}})", plan->on ? "true" : "false");
  const char* word = plan->on ? "on" : "off";
  auto report = [&](const std::string& line) {
    if (Logf) Logf(line);
  };
  const Sent first = send(ctx, *h, gen, body, *plan, *view);
  if (first.failed > 0) report(fmt::format("hue: switch {}: {} of the commands failed", word, first.failed));
  const Nanos settle = Settle.count() > 0 ? Settle : Nanos(seconds(2));
  int oneByOne = first.lights;
  platform::Clock& clk = clock != nullptr ? *clock : platform::SystemClock();
  for (int pass = 0; pass < 2; ++pass) {
    if (ctx.Done()) return;
    // With the default the first check comes 2 s after sending and the second 4 s after the
    // resend.
    if (!clk.Sleep(ctx, pass == 0 ? settle : 2 * settle)) return;
    auto lights = LightList(ctx, *h);
    if (!lights) {
      report(fmt::format("hue: switch {}: reading the lamps back: {}", word, lights.error().Text()));
      return;
    }
    std::map<std::string, bool> state;
    for (const Resource& l : *lights) state[l.ID] = l.On.On;
    // Has no groups, so a repeat always goes light by light. A lamp is sent again with all its
    // lights even if only one of them missed the command.
    Plan again;
    again.on = plan->on;
    for (const std::string& lamp : plan->wanted) {
      const auto& ls = view->lights.at(lamp);
      if (std::any_of(ls.begin(), ls.end(), [&](const std::string& l) {
            auto it = state.find(l);
            // A light absent from the new list is not taken as missed.
            return it != state.end() && it->second != plan->on;
          })) {
        again.lamps.push_back(lamp);
      }
    }
    if (again.lamps.empty()) {
      // If no group command succeeded and the first check finds nothing missed, there is nothing
      // worth reporting.
      if (pass == 0 && first.groups == 0) return;
      report(fmt::format("hue: switch {}: every lamp got there ({} room-wide, {} one by one)", word, first.groups,
                         oneByOne));
      return;
    }
    const Sent re = send(ctx, *h, gen, body, again, *view);
    // Zero means that no repeat got through, for instance because newer switches have claimed
    // those lamps; another pass is then not tried.
    if (re.lights == 0) return;
    report(fmt::format("hue: switch {}: {} lamps missed it; sent again one by one", word, re.lights));
    oneByOne += re.lights;
  }
}

}  // namespace brivanta::drivers::hue::light
