// brivanta-fake-hue: a Hue bridge for end-to-end tests, in a process of its
// own. It serves the FakeBridge's HTTPS interface on a chosen address (443 in
// a test's network namespace, so the program reaches it as a LAN bridge)
// with a small household whose lamps keep what they are set to:
//   l1 "Desk"  (device d1 "Desk lamp", room Office): colour and white 153-454
//   l2 "Hall"  (device d2 "Hall light", room Office): white 153-500 only
//   l3 "Shelf" (device d3 "Shelf lamp", no room): dimmable only
//   zone z1 "Evening" (l1, l2); dial rr1 of device d9 "Sofa dial".
//
//   brivanta-fake-hue [-addr 127.0.0.1] [-port 443] [-link] [-control FILE]
//
// It prints "listening on ADDR:PORT" once it serves and "stream N" when the
// Nth event stream opens. Commands come one per line from standard input, or
// from FILE (read as it grows) with -control:
//   turn <rotary> cw|ccw [steps]  a dial turn on every open event stream
//   event <json>                  one event's data on every open stream
//   link                          presses the link button for 30 s
//   end                           ends the open event streams
//   quit                          stops
// Pairing (POST /api) gives the application key "app-key-secret" while the
// link button is pressed, or always with -link.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/drivers/hue/light/fake_bridge.h"

namespace {

using brivanta::drivers::hue::light::testing::Answer;
using brivanta::drivers::hue::light::testing::FakeBridge;
using brivanta::drivers::hue::light::testing::Request;
using nlohmann::json;

// A lamp's fixed abilities and its current state. color and ct decide both what lampJSON reports
// and which parts of a PUT body apply takes over, so the two must be read together.
struct Lamp {
  std::string id, device, deviceName, name;
  bool color = false, ct = false;
  int minMirek = 0, maxMirek = 0;
  bool on = false;
  double bri = 50;
  int mirek = 366;
  // False while the lamp shows a colour set by xy; lampJSON then reports mirek as null.
  bool mirekValid = true;
  double x = 0.4, y = 0.4;
};

// The household's state and its answers to requests. Handle takes mu_ and the private members rely
// on it being held, so none of them may lock it again. An empty optional means the request is not
// answered here.
class Household {
 public:
  Household() {
    lamps_ = {
        {"l1", "d1", "Desk lamp", "Desk", true, true, 153, 454, true, 60, 300, true, 0.45, 0.41},
        {"l2", "d2", "Hall light", "Hall", false, true, 153, 500, false, 40, 370, true, 0, 0},
        {"l3", "d3", "Shelf lamp", "Shelf", false, false, 0, 0, true, 80, 0, false, 0, 0},
    };
  }

  std::optional<Answer> Handle(const Request& r, bool linkPressed) {
    std::lock_guard lk(mu_);
    const std::string& t = r.target;
    // Pairing comes ahead of the key check, since a client that is pairing has no key yet.
    if (r.method == "POST" && t == "/api") {
      // The refusal is sent with status 200 and the error in the body, so a client has to read the
      // body to tell it from success.
      if (!linkPressed)
        return Answer{200, R"([{"error":{"type":101,"address":"","description":"link button not pressed"}}])"};
      return Answer{200, json::array({{{"success",
                                        {{"username", brivanta::drivers::hue::light::testing::kKey},
                                         {"clientkey", "00112233445566778899AABBCCDDEEFF"}}}}})
                             .dump()};
    }
    if (!t.starts_with("/clip/v2/resource/")) return std::nullopt;
    if (r.Header("hue-application-key") != brivanta::drivers::hue::light::testing::kKey) return std::nullopt;
    // Splits the rest of the target at its first slash: light/l1 gives kind light and id l1, while
    // light alone gives an empty id, which get takes as a request for the whole list.
    const std::string path = t.substr(std::string("/clip/v2/resource/").size());
    const auto slash = path.find('/');
    const std::string kind = path.substr(0, slash);
    const std::string id = slash == std::string::npos ? "" : path.substr(slash + 1);
    if (r.method == "GET") return get(kind, id);
    if (r.method == "PUT") return put(kind, id, r.body);
    return std::nullopt;
  }

 private:
  // Wraps a list in the errors and data envelope; even a single resource goes out as a list of
  // one.
  static Answer data(json list) { return {200, json{{"errors", json::array()}, {"data", std::move(list)}}.dump()}; }
  static Answer missing() { return {404, R"({"errors":[{"description":"Not Found"}],"data":[]})"}; }

  // Builds the light resource from the lamp's current state. The digits after the first letter of
  // the id make id_v1, so l2 becomes /lights/2; a new lamp's id needs the same form. Colour
  // temperature and colour are left out for lamps without them, so l3 shows on and dimming alone.
  json lampJSON(const Lamp& l) const {
    json j = {{"id", l.id},
              {"id_v1", "/lights/" + l.id.substr(1)},
              {"type", "light"},
              {"owner", {{"rid", l.device}, {"rtype", "device"}}},
              {"metadata", {{"name", l.name}, {"archetype", "classic_bulb"}}},
              {"on", {{"on", l.on}}},
              {"dimming", {{"brightness", l.bri}, {"min_dim_level", 0.2}}}};
    if (l.ct) {
      json c = {{"mirek_valid", l.mirekValid},
                {"mirek_schema", {{"mirek_minimum", l.minMirek}, {"mirek_maximum", l.maxMirek}}}};
      c["mirek"] = l.mirekValid ? json(l.mirek) : json(nullptr);
      j["color_temperature"] = c;
    }
    if (l.color) {
      j["color"] = {{"xy", {{"x", l.x}, {"y", l.y}}},
                    {"gamut",
                     {{"red", {{"x", 0.6915}, {"y", 0.3083}}},
                      {"green", {{"x", 0.17}, {"y", 0.7}}},
                      {"blue", {{"x", 0.1532}, {"y", 0.0475}}}}},
                    {"gamut_type", "C"}};
    }
    return j;
  }

  // The pointer stays good because lamps_ is filled in the constructor and its size does not
  // change afterwards. Null for an unknown id.
  Lamp* lamp(const std::string& id) {
    for (Lamp& l : lamps_) {
      if (l.id == id) return &l;
    }
    return nullptr;
  }

  // The ids here must match the grouped_light services named in rooms and zones. An unknown id
  // gives no lamps, so a PUT to it changes nothing and a GET reports it as off.
  std::vector<std::string> groupLamps(const std::string& grouped) const {
    if (grouped == "g-office") return {"l1", "l2"};
    if (grouped == "g-evening") return {"l1", "l2"};
    if (grouped == "g-all") return {"l1", "l2", "l3"};
    return {};
  }

  // A room's children are devices, whereas a zone's are lights, so a client has to go through the
  // device list to find the lamps of a room.
  json rooms() const {
    return json::array(
        {{{"id", "r1"},
          {"type", "room"},
          {"metadata", {{"name", "Office"}}},
          {"children", json::array({{{"rid", "d1"}, {"rtype", "device"}}, {{"rid", "d2"}, {"rtype", "device"}}})},
          {"services", json::array({{{"rid", "g-office"}, {"rtype", "grouped_light"}}})}}});
  }

  json zones() const {
    return json::array(
        {{{"id", "z1"},
          {"type", "zone"},
          {"metadata", {{"name", "Evening"}}},
          {"children", json::array({{{"rid", "l1"}, {"rtype", "light"}}, {{"rid", "l2"}, {"rtype", "light"}}})},
          {"services", json::array({{{"rid", "g-evening"}, {"rtype", "grouped_light"}}})}}});
  }

  // Built anew from lamps_ for each request, so a name set by a PUT shows in the next GET. The
  // dial has no Lamp and is added by hand after the loop.
  json devices() const {
    json out = json::array();
    for (const Lamp& l : lamps_) {
      out.push_back({{"id", l.device},
                     {"type", "device"},
                     {"metadata", {{"name", l.deviceName}}},
                     {"services", json::array({{{"rid", l.id}, {"rtype", "light"}}})}});
    }
    out.push_back({{"id", "d9"},
                   {"type", "device"},
                   {"metadata", {{"name", dialName_}}},
                   {"services", json::array({{{"rid", "rr1"}, {"rtype", "relative_rotary"}},
                                             {{"rid", "b9"}, {"rtype", "button"}}})}});
    return out;
  }

  // Filters a list down to one id. An unknown id gives an empty list with status 200, while get
  // answers 404 for an unknown light.
  static json pick(const json& list, const std::string& id) {
    json out = json::array();
    for (const json& e : list) {
      if (e.value("id", "") == id) out.push_back(e);
    }
    return out;
  }

  // The resources this household keeps; others (the Zigbee network) fall
  // through to the fake bridge's own answers.
  std::optional<Answer> get(const std::string& kind, const std::string& id) {
    if (kind == "light") {
      json out = json::array();
      for (const Lamp& l : lamps_) {
        if (id.empty() || l.id == id) out.push_back(lampJSON(l));
      }
      if (!id.empty() && out.empty()) return missing();
      return data(out);
    }
    if (kind == "room") return data(id.empty() ? rooms() : pick(rooms(), id));
    if (kind == "zone") return data(id.empty() ? zones() : pick(zones(), id));
    if (kind == "device") return data(id.empty() ? devices() : pick(devices(), id));
    if (kind == "relative_rotary") {
      return data(
          json::array({{{"id", "rr1"}, {"type", "relative_rotary"}, {"owner", {{"rid", "d9"}, {"rtype", "device"}}}}}));
    }
    if (kind == "grouped_light") {
      // A group counts as on when at least one of its lamps is. At the start g-office is on,
      // because l1 is on though l2 is off; once l1 is switched off it reports off.
      bool any = false;
      for (const auto& lid : groupLamps(id)) {
        if (Lamp* l = lamp(lid); l != nullptr && l->on) any = true;
      }
      return data(json::array({{{"id", id}, {"type", "grouped_light"}, {"on", {{"on", any}}}}}));
    }
    return std::nullopt;
  }

  // Takes over the parts of a PUT body that are present and leaves the rest of the lamp as it was.
  // A part the lamp has no ability for is skipped without an error: a colour sent to l2 changes
  // nothing, and the PUT still succeeds.
  static void apply(Lamp& l, const json& b) {
    if (auto it = b.find("on"); it != b.end() && it->is_object()) l.on = it->value("on", l.on);
    if (auto it = b.find("dimming"); it != b.end() && it->is_object()) l.bri = it->value("brightness", l.bri);
    if (auto it = b.find("color_temperature"); it != b.end() && it->is_object() && l.ct && it->contains("mirek")) {
      l.mirek = (*it)["mirek"].get<int>();
      l.mirekValid = true;
    }
    // Handled after the colour temperature, so when a body holds both for a colour lamp, the
    // colour wins: mirek is stored but marked invalid. A later body with mirek alone makes it
    // valid again.
    if (auto it = b.find("color"); it != b.end() && it->is_object() && l.color && it->contains("xy")) {
      l.x = (*it)["xy"].value("x", l.x);
      l.y = (*it)["xy"].value("y", l.y);
      l.mirekValid = false;
    }
  }

  std::optional<Answer> put(const std::string& kind, const std::string& id, const std::string& body) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // line turns into a 400.
    const json b = json::parse(body, nullptr, false);
    if (b.is_discarded() || !b.is_object()) {
      return Answer{400, R"({"errors":[{"description":"invalid body"}],"data":[]})"};
    }
    // The success answer names the resource that was addressed, not its new state; a client has to
    // GET it to see the change.
    json ok = json::array({{{"rid", id}, {"rtype", kind}}});
    if (kind == "light") {
      Lamp* l = lamp(id);
      if (l == nullptr) return missing();
      apply(*l, b);
      return data(ok);
    }
    if (kind == "grouped_light") {
      // The same body goes to each lamp in the group, and apply sorts out what fits: a colour sent
      // to g-evening changes l1 and leaves l2 alone.
      for (const auto& lid : groupLamps(id)) {
        if (Lamp* l = lamp(lid)) apply(*l, b);
      }
      return data(ok);
    }
    if (kind == "device") {
      const std::string name = b.contains("metadata") ? b["metadata"].value("name", "") : "";
      // The dial is not in lamps_, so its name is kept apart and has to be handled before the
      // search below, which would end in a 404.
      if (id == "d9") {
        dialName_ = name;
        return data(ok);
      }
      for (Lamp& l : lamps_) {
        if (l.device == id) {
          l.deviceName = name;
          return data(ok);
        }
      }
      return missing();
    }
    return std::nullopt;
  }

  std::mutex mu_;
  std::vector<Lamp> lamps_;  // guarded by mu_
  // Guarded by mu_ as well: devices reads it and put writes it, both under Handle's lock.
  std::string dialName_ = "Sofa dial";
};

// One dial turn as the JSON text of an event: a list of one event whose data is a list of one
// resource. The sense of the turn is carried by direction, not by the sign of steps.
std::string turnEvent(const std::string& rotary, bool cw, int steps) {
  // Shared by all calls, so ids run ev-1, ev-2 and on, and two turns with the same content still
  // differ.
  static std::atomic<int> n{0};
  const json ev = json::array({{{"creationtime", "2026-01-01T00:00:00Z"},
                                {"id", fmt::format("ev-{}", ++n)},
                                {"type", "update"},
                                {"data", json::array({{{"id", rotary},
                                                       {"type", "relative_rotary"},
                                                       {"owner", {{"rid", "d9"}, {"rtype", "device"}}},
                                                       {"relative_rotary",
                                                        {{"rotary_report",
                                                          {{"action", "start"},
                                                           {"rotation",
                                                            {{"direction", cw ? "clock_wise" : "counter_clock_wise"},
                                                             {"steps", steps},
                                                             {"duration", 400}}}}}}}}})}}});
  return ev.dump();
}

// Flushes after the line because stdout into a pipe is normally buffered in blocks, and a test
// waiting for the line would otherwise not see it.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int usage() {
  std::fputs("usage: brivanta-fake-hue [-addr ADDR] [-port N] [-link] [-control FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1", control;
  int port = 443;
  bool alwaysLinked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-link") {
      alwaysLinked = true;
    } else if ((a == "-addr" || a == "-port" || a == "-control") && i + 1 < argc) {
      // Takes the next argument as the value and steps past it. A value flag that comes last has
      // nothing to take and ends in usage.
      const std::string v = argv[++i];
      if (a == "-addr") addr = v;
      if (a == "-port") port = std::atoi(v.c_str());
      if (a == "-control") control = v;
    } else {
      return usage();
    }
  }

  Household house;
  // The steady-clock second at which the link button is released; 0 means it was not pressed.
  // Atomic because the command loop writes it while the request handler reads it.
  std::atomic<std::int64_t> linkUntil{0};
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::unique_ptr<FakeBridge> bridge;
  // An exception from the constructor ends the program with its message and status 1, before
  // anything is printed on stdout.
  try {
    bridge = std::make_unique<FakeBridge>("001788fffe000001", addr, port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brivanta-fake-hue: %s\n", e.what());
    return 1;
  }
  // Set before the listening line is printed, so a test that waits for that line meets the
  // household and not a bridge without a handler. It refers to locals of main, which holds because
  // main does not return from here on.
  bridge->handler = [&](const Request& r) { return house.Handle(r, alwaysLinked || now() < linkUntil.load()); };
  say(fmt::format("listening on {}:{}", addr, bridge->Port()));

  // Reports streams beside the command loop. n moves on only when WaitStreams returns true, so a
  // false return waits for the same stream again and no number is skipped.
  std::thread([&] {
    for (int n = 1;;) {
      if (bridge->WaitStreams(n)) say(fmt::format("stream {}", n++));
    }
  }).detach();

  std::ifstream file;
  std::istream* in = &std::cin;
  if (!control.empty()) {
    file.open(control);
    if (!file) {
      std::fprintf(stderr, "brivanta-fake-hue: cannot read %s\n", control.c_str());
      // Leaves without running destructors: the detached thread is still using bridge, which a
      // return from main would destroy under it.
      std::_Exit(1);
    }
    in = &file;
  }
  std::string line;
  for (;;) {  // ends by "quit" or a signal
    if (!std::getline(*in, line)) {
      // Standard input closed (a background job's): serve until killed.
      if (control.empty()) {
        // pause returns after a handled signal, hence the loop around it.
        for (;;) ::pause();
      }
      // The control file may still grow.
      in->clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    if (cmd == "turn") {
      std::string rotary, dir;
      // Used when the command gives no count: for turn rr1 cw the last extraction finds the line
      // at its end and leaves 30 in place.
      int steps = 30;
      words >> rotary >> dir >> steps;
      // The blank line ends the event in the event-stream format; without it a client would keep
      // waiting for more data.
      bridge->Push("data: " + turnEvent(rotary, dir == "cw", steps) + "\n\n");
    } else if (cmd == "event") {
      std::string rest;
      // Skips the blanks after the command and takes the rest of the line whole, so blanks inside
      // the JSON survive.
      std::getline(words >> std::ws, rest);
      bridge->Push("data: " + rest + "\n\n");
    } else if (cmd == "link") {
      // A second press starts the 30 seconds afresh instead of adding to what is left.
      linkUntil = now() + 30;
    } else if (cmd == "end") {
      bridge->EndStreams();
    } else if (cmd == "quit") {
      std::_Exit(0);
    } else if (!cmd.empty()) {
      std::fprintf(stderr, "brivanta-fake-hue: unknown command %s\n", cmd.c_str());
    }
  }
}
