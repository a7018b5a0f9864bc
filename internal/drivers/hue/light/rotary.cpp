// Hue dials: the list of dials, and their turns from the event stream.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/decode.h"
#include "internal/drivers/hue/light/hue.h"
#include "platform/http/event_stream.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrStreamQuiet = platform::Error::Sentinel("hue: event stream quiet");

namespace {

// A line of the stream, and one event's data: far more than a bridge's
// busiest event holds, and all one stream may keep.
constexpr std::size_t kLineMax = 1u << 20;
constexpr std::size_t kEventMax = 1u << 20;

}  // namespace

namespace {

// A list of the bridge's records of one kind, each read by fields; a record
// that is no object is "json: cannot unmarshal <kind>".
template <typename T>
Result<void> readRecords(const json::Json& data, std::vector<T>& out, std::function<json::Bindings(T&)> fields) {
  auto item = [fields](T& rec) -> json::Target {
    return json::Nested{json::Nested::Shape::kOne, {}, [&rec, fields] { return fields(rec); }, {},
                        "json: cannot unmarshal {kind}"};
  };
  const json::Binding list{{}, json::EachOf(out, item, json::NullItem::kRefuse), {}, json::Null::kKeep,
                           decode::kNotList};
  return json::DecodeValue(data, list, decode::AnswerOptions());
}

}  // namespace

Result<std::vector<Rotary>> Hue::Rotaries(const platform::Context& ctx) const {
  auto data = do_(ctx, "GET", "/clip/v2/resource/relative_rotary", "");
  if (!data) return Fail(data.error());
  struct Dial {
    std::string id;
    Resource::Ref owner;
  };
  std::vector<Dial> dials;
  auto read = readRecords<Dial>(*data, dials, [](Dial& d) {
    return json::Bindings{
        {"id", &d.id},
        {"owner", json::Nested{json::Nested::Shape::kOne, "a reference",
                               [&d] { return json::Bindings{{"rid", &d.owner.RID}, {"rtype", &d.owner.RType}}; }, {}}},
    };
  });
  if (!read) return Fail(platform::Wrap(read.error(), "hue: decoding rotaries"));
  if (dials.empty()) return std::vector<Rotary>();
  auto devs = do_(ctx, "GET", "/clip/v2/resource/device", "");
  if (!devs) return Fail(devs.error());
  struct Named {
    std::string id, name;
  };
  std::vector<Named> devices;
  read = readRecords<Named>(*devs, devices, [](Named& d) {
    return json::Bindings{
        {"id", &d.id},
        {"metadata", json::Nested{json::Nested::Shape::kOne, "field metadata",
                                  [&d] { return json::Bindings{{"name", &d.name}}; }, {}}},
    };
  });
  if (!read) return Fail(platform::Wrap(read.error(), "hue: decoding devices"));
  std::map<std::string, std::string> names;
  for (Named& d : devices) names[d.id] = std::move(d.name);
  std::vector<Rotary> out;
  for (const Dial& d : dials) {
    if (d.id.empty() || d.owner.RID.empty()) continue;
    auto it = names.find(d.owner.RID);
    std::string name = it != names.end() ? platform::TrimSpace(it->second) : std::string();
    out.push_back({d.id, d.owner.RID, name.empty() ? "Hue dial" : name});
  }
  std::stable_sort(out.begin(), out.end(), [](const Rotary& a, const Rotary& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.Device < b.Device;
  });
  return out;
}

namespace {

// One dial's turn in an event of the stream, read leniently: anything not
// shaped as a turn is passed over.
std::optional<Turn> turnOf(const json::OrderedJson& el) {
  const json::Options lenient{.fold = json::Fold::kASCII, .null_document = false};
  std::string type, id;
  // rotary_report and last_event, each when there and not null.
  std::optional<std::pair<std::optional<json::OrderedJson>, std::optional<json::OrderedJson>>> rotary;
  auto raw = [](std::optional<json::OrderedJson>& out) {
    return json::Custom{[&out](const json::Scalar& v) -> Result<bool> {
      out = *v.ordered;
      return true;
    }};
  };
  auto rotaryFields = [&rotary, raw] {
    auto& [report, last] = rotary.emplace();
    return json::Bindings{{"rotary_report", raw(report)}, {"last_event", raw(last)}};
  };
  const json::Bindings fields = {
      {"type", &type},
      {"id", &id},
      {"relative_rotary", json::Nested{json::Nested::Shape::kOptional, {}, rotaryFields, [&rotary] { rotary.reset(); }}},
  };
  if (!json::Decode(el, fields, lenient) || type != "relative_rotary" || id.empty() || !rotary) return std::nullopt;
  // The report of this turn, else the last one the dial made.
  const json::OrderedJson report = rotary->first.value_or(rotary->second.value_or(nullptr));
  std::string action, direction;
  std::optional<std::int64_t> steps;
  bool rotation = false;
  const json::Bindings reportFields = {
      {"action", &action},
      {"rotation", json::Nested{json::Nested::Shape::kOne, {},
                                [&] {
                                  rotation = true;
                                  return json::Bindings{{"direction", &direction}, {"steps", &steps}};
                                },
                                {}}},
  };
  if (!json::Decode(report, reportFields, lenient) || !rotation) return std::nullopt;
  if (direction != "clock_wise" && direction != "counter_clock_wise") return std::nullopt;
  return Turn{id, direction == "clock_wise", static_cast<int>(steps.value_or(0)), action == "start"};
}

}  // namespace

std::vector<Turn> parseTurns(std::string_view data) {
  std::vector<Turn> out;
  auto doc = json::ParseOrdered(data);
  std::vector<json::OrderedJson> events;
  if (!doc || !json::DecodeValue(*doc, {{}, &events})) return out;
  for (const json::OrderedJson& ev : events) {
    std::string type;
    std::vector<json::OrderedJson> items;
    const json::Bindings fields = {{"type", &type}, {"data", &items}};
    if (!json::Decode(ev, fields, {.fold = json::Fold::kASCII, .null_document = false}) || type != "update") continue;
    for (const json::OrderedJson& el : items) {
      if (auto t = turnOf(el)) out.push_back(std::move(*t));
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
  // Without its watch a stream gone quiet would be waited on for good: no
  // stream is opened then.
  if (quiet.count() > 0 && !watch.Go("hue quiet watch", [&, cancel = cancel, wctx = sctx] {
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
    })) {
    cancel();
    return Fail("hue: event stream: no task could be started to watch it for silence");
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
  platform::http::EventStreamReader events({.line = kLineMax, .data = kEventMax},
                                           [&](std::string_view, std::string_view data) {
                                             for (const Turn& tn : parseTurns(data)) turn(tn);
                                           });
  req.stream = [&](const platform::http::Response& head, std::string_view piece) {
    if (!opened) {
      status = head.status;
      statusText = head.Status();
      if (status != 200) return false;
      opened = true;
      if (open) open();
      return true;
    }
    // Every line, whatever it holds, shows the stream is alive.
    if (piece.find('\n') != std::string_view::npos) arm();
    if (auto r = events.Feed(piece); !r) {
      readErr = r.error().Text();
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
      // The caller's end before the bridge answered is a failed request,
      // named as one; it still is the context's error.
      if (auto err = ctx.Err()) return Fail(platform::Wrapf(*err, "hue: event stream: {}", err->Text()));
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
