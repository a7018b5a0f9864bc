// Hue dials: the list of dials, and their turns from the event stream.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/decode.h"
#include "internal/drivers/hue/light/hue.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrStreamQuiet = platform::Error::Sentinel("hue: event stream quiet");

namespace {

constexpr std::size_t kLineStart = 64u << 10;
constexpr std::size_t kLineMax = 1u << 20;

}  // namespace

Result<std::vector<Rotary>> Hue::Rotaries(const platform::Context& ctx) const {
  auto data = do_(ctx, "GET", "/clip/v2/resource/relative_rotary", "");
  if (!data) return Fail(data.error());
  struct Dial {
    std::string id, owner;
  };
  std::vector<Dial> dials;
  auto list = decode::List(*data);
  if (!list) return Fail(platform::Wrap(list.error(), "hue: decoding rotaries"));
  for (const json::Json& d : *list) {
    if (!d.is_object()) return Fail(Errorf("hue: decoding rotaries: json: cannot unmarshal {}", d.type_name()));
    auto id = decode::Text(d, "id");
    if (!id) return Fail(platform::Wrap(id.error(), "hue: decoding rotaries"));
    const json::Json* owner = json::Find(d, "owner");
    Resource::Ref ref;
    if (owner != nullptr && !owner->is_null()) {
      auto r = decode::Ref(*owner);
      if (!r) return Fail(platform::Wrap(r.error(), "hue: decoding rotaries"));
      ref = *r;
    }
    dials.push_back({*id, ref.RID});
  }
  if (dials.empty()) return std::vector<Rotary>();
  auto devs = do_(ctx, "GET", "/clip/v2/resource/device", "");
  if (!devs) return Fail(devs.error());
  std::map<std::string, std::string> names;
  auto dl = decode::List(*devs);
  if (!dl) return Fail(platform::Wrap(dl.error(), "hue: decoding devices"));
  for (const json::Json& d : *dl) {
    if (!d.is_object()) return Fail(Errorf("hue: decoding devices: json: cannot unmarshal {}", d.type_name()));
    auto id = decode::Text(d, "id");
    auto name = decode::MetaName(d);
    if (!id || !name) return Fail(platform::Wrap(!id ? id.error() : name.error(), "hue: decoding devices"));
    names[*id] = *name;
  }
  std::vector<Rotary> out;
  for (const Dial& d : dials) {
    if (d.id.empty() || d.owner.empty()) continue;
    auto it = names.find(d.owner);
    std::string name = it != names.end() ? platform::TrimSpace(it->second) : std::string();
    out.push_back({d.id, d.owner, name.empty() ? "Hue dial" : name});
  }
  std::stable_sort(out.begin(), out.end(), [](const Rotary& a, const Rotary& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.Device < b.Device;
  });
  return out;
}

std::vector<Turn> parseTurns(std::string_view data) {
  std::vector<Turn> out;
  auto doc = json::Parse(data);
  if (!doc || !doc->is_array()) return out;
  for (const json::Json& ev : *doc) {
    if (!ev.is_object()) continue;
    const json::Json* type = json::Find(ev, "type");
    const json::Json* items = json::Find(ev, "data");
    if (type == nullptr || !type->is_string() || type->get<std::string>() != "update") continue;
    if (items == nullptr || !items->is_array()) continue;
    for (const json::Json& el : *items) {
      if (!el.is_object()) continue;
      auto t = decode::Text(el, "type");
      auto id = decode::Text(el, "id");
      if (!t || !id || *t != "relative_rotary" || id->empty()) continue;
      const json::Json* rr = json::Find(el, "relative_rotary");
      if (rr == nullptr || !rr->is_object()) continue;
      const json::Json* report = json::Find(*rr, "rotary_report");
      if (report == nullptr || report->is_null()) report = json::Find(*rr, "last_event");
      if (report == nullptr || !report->is_object()) continue;
      auto action = decode::Text(*report, "action");
      const json::Json* rot = json::Find(*report, "rotation");
      if (!action || rot == nullptr || !rot->is_object()) continue;
      auto dir = decode::Text(*rot, "direction");
      const json::Json* steps = json::Find(*rot, "steps");
      if (!dir || (steps != nullptr && !steps->is_null() && !steps->is_number_integer())) continue;
      if (*dir != "clock_wise" && *dir != "counter_clock_wise") continue;
      const int n = steps != nullptr && steps->is_number_integer() ? steps->get<int>() : 0;
      out.push_back({*id, *dir == "clock_wise", n, *action == "start"});
    }
  }
  return out;
}

Result<void> Hue::Turns(const platform::Context& ctx, std::chrono::nanoseconds quiet, const std::function<void()>& open,
                        const std::function<void(const Turn&)>& turn) const {
  if (AppKey.empty()) return Fail("hue: app_key is not set; pair the bridge with the \"Make a Hue light fade\" card");
  if (BridgeIP.empty())
    return Fail("hue: bridge_ip is not set; find the bridge with the \"Make a Hue light fade\" card");
  auto [sctx, cancel] = platform::WithCancel(ctx);
  const BridgeTransport& t = *conn().transport;

  // The quiet watch cancels the stream, marking why, when no line came for
  // the quiet time; every line moves its deadline.
  platform::Clock& clk = clock != nullptr ? *clock : platform::SystemClock();
  std::atomic<bool> silent{false};
  std::mutex tmu;
  auto lastLine = clk.Now();  // guarded by tmu
  auto arm = [&] {
    std::lock_guard lk(tmu);
    lastLine = clk.Now();
  };
  // The watch sleeps on sctx, which disarm cancels.
  platform::TaskGroup watch;
  if (quiet.count() > 0) {
    watch.Go("hue quiet watch", [&, cancel = cancel, wctx = sctx] {
      for (;;) {
        std::chrono::steady_clock::time_point deadline;
        {
          std::lock_guard lk(tmu);
          deadline = lastLine + quiet;
        }
        const auto now = clk.Now();
        if (now >= deadline) {
          silent = true;
          cancel();
          return;
        }
        if (!clk.Sleep(wctx, deadline - now)) return;
      }
    });
  }
  auto disarm = [&] {
    cancel();
    watch.Wait();
  };

  platform::http::Request req;
  req.url = origin() + "/eventstream/clip/v2";
  req.headers = {{"Accept", "text/event-stream"}, {"hue-application-key", AppKey}};
  int status = 0;
  std::string statusText;
  bool opened = false;
  std::string readErr;
  std::string pending;  // bytes of a line not ended yet
  pending.reserve(kLineStart);
  std::string event;
  auto line = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    arm();
    if (l.starts_with("data:")) {
      if (!event.empty()) event += '\n';
      l.remove_prefix(5);
      if (l.starts_with(' ')) l.remove_prefix(1);
      event.append(l);
    } else if (l.empty() && !event.empty()) {
      for (const Turn& tn : parseTurns(event)) turn(tn);
      event.clear();
    }
  };
  req.stream = [&](const platform::http::Response& head, std::string_view piece) {
    if (!opened) {
      status = head.status;
      statusText = head.Status();
      if (status != 200) return false;
      opened = true;
      if (open) open();
      return true;
    }
    std::size_t from = 0;
    for (std::size_t nl; (nl = piece.find('\n', from)) != std::string_view::npos; from = nl + 1) {
      if (pending.empty()) {
        line(piece.substr(from, nl - from));
      } else {
        pending.append(piece.substr(from, nl - from));
        line(pending);
        pending.clear();
      }
    }
    pending.append(piece.substr(from));
    if (pending.size() > kLineMax) {
      readErr = "a line is longer than 1 MiB";
      return false;
    }
    return true;
  };
  arm();
  BridgeTransport::ClearRefusal();
  auto resp = t.Client().Do(sctx, req);
  disarm();
  cancel();
  if (!opened) {
    if (silent) return Fail(ErrStreamQuiet);
    if (!resp) {
      if (auto err = ctx.Err()) return Fail(*err);
      const std::string refused = BridgeTransport::Refusal();
      if (!refused.empty()) return Fail(Errorf("hue: event stream: {}", refused));
      return Fail(platform::Wrapf(resp.error(), "hue: event stream: {}", resp.error().Text()));
    }
    return Fail(Errorf("hue: event stream: {}", statusText));
  }
  if (silent) return Fail(ErrStreamQuiet);
  if (auto err = ctx.Err()) return Fail(*err);
  if (!readErr.empty()) return Fail(Errorf("hue: event stream: {}", readErr));
  if (!resp) return Fail(platform::Wrapf(resp.error(), "hue: event stream: {}", resp.error().Text()));
  return Fail("hue: event stream ended");
}

}  // namespace brivanta::drivers::hue::light
