#pragma once
// A helper on a real data-model registry with a fake clock that the test
// moves, a fixed random source and recorders for its log lines, saves and
// reports.
//
// Thread-safety: none; one test task drives everything.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "internal/helper/alerts.h"
#include "internal/helper/compares.h"
#include "internal/helper/counters.h"
#include "internal/helper/dates.h"
#include "internal/helper/helper.h"
#include "internal/helper/hooks.h"
#include "internal/helper/modes.h"
#include "internal/helper/numbers.h"
#include "internal/helper/sensors.h"
#include "internal/helper/timers.h"
#include "internal/helper/weather_kind.h"
#include "platform/rfc3339.h"
#include "platform/testing/fake_clock.h"
#include "tandrel/cluster/testdata/bench.h"

namespace brivanta::helper::testing {

namespace dm = tandrel::dm;
namespace cluster = tandrel::cluster;
using tandrel::cluster::testing::FromHex;
using tandrel::cluster::testing::ToHex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The clusters the helper's accessories are read and driven through.
constexpr std::uint32_t kOnOff = 0x0006, kLevel = 0x0008, kBooleanState = 0x0045, kSettings = 0xFFF1FC00;

// A text of under 256 bytes as an anonymous UTF-8 string element, in hex.
inline std::string TextHex(std::string_view text) {
  std::string hex = fmt::format("0c {:02x}", text.size());
  for (unsigned char c : text) hex += fmt::format(" {:02x}", c);
  return hex;
}

inline Time At(const char* rfc3339) {
  auto t = platform::ParseRFC3339(rfc3339);
  if (!t) throw std::invalid_argument(t.error().Text());
  return *t;
}

// A stand-in for the node's Groups cluster.
class FakeGroups final : public dm::ReadOnly {
 public:
  explicit FakeGroups(std::function<bool()> identifying) : identifying(std::move(identifying)) {}
  std::function<bool()> identifying;
  [[nodiscard]] const dm::Info& Info() const override {
    static const dm::Info info{.ID = 0x0004, .Revision = 4};
    return info;
  }
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx&, std::uint32_t, tandrel::tlv::Writer&,
                                            tandrel::tlv::Tag) override {
    return platform::Fail(tandrel::im::Err(tandrel::im::Status::kUnsupportedAttribute));
  }
};

struct Bench {
  dm::Node reg;
  platform::testing::FakeClock clock{At("2026-06-01T12:00:00Z")};
  std::vector<std::string> lines;       // log lines
  std::mutex linesMu;                   // the helper logs from its delivery tasks too
  std::vector<State> saves;             // what OnSave received
  std::optional<platform::Error> saveErr;  // what OnSave answers while set
  std::vector<std::string> reports;     // "ep/cluster/attr" or "ep/cluster ev id"
  std::deque<std::int64_t> draws;       // what IntN answers, in order; empty: 0
  std::vector<std::int64_t> asked;      // the n IntN was asked for
  std::unique_ptr<Helper> h;

  // Makes the helper; callers adjust cfg first through edit.
  explicit Bench(Counts counts, std::function<void(Config&)> edit = nullptr) {
    cancel_ = reg.Watch([this](const dm::Change& c) {
      if (c.Event) {
        reports.push_back(fmt::format("{}/{:#x} ev {:#x}", c.Path.Endpoint, c.Path.Cluster, c.Event->ID));
      } else {
        reports.push_back(fmt::format("{}/{:#x}/{:#x}", c.Path.Endpoint, c.Path.Cluster, c.Path.Attribute));
      }
      if (onChange) onChange(c);
    });
    Config cfg;
    static_cast<Counts&>(cfg) = counts;
    cfg.Clock = &clock;
    cfg.IntN = [this](std::int64_t n) {
      asked.push_back(n);
      if (draws.empty()) return std::int64_t{0};
      const std::int64_t v = draws.front();
      draws.pop_front();
      return v;
    };
    cfg.Logf = [this](std::string_view m) {
      std::lock_guard<std::mutex> hold(linesMu);
      lines.emplace_back(m);
    };
    cfg.OnSave = [this](State s) -> platform::Result<void> {
      saves.push_back(std::move(s));
      if (saveErr) return platform::Fail(*saveErr);
      return {};
    };
    cfg.Groups = [](std::function<bool()> identifying) { return std::make_shared<FakeGroups>(std::move(identifying)); };
    cfg.UniqueID = "U";
    if (edit) edit(cfg);
    auto made = Helper::New(std::move(cfg));
    if (!made) throw std::runtime_error(made.error().Text());
    h = std::move(*made);
  }
  ~Bench() { cancel_(); }

  // The helper's wall time, and setting or moving it.
  Time Now() { return clock.Wall(); }
  void SetNow(Time t) { clock.SetWall(t); }
  void Advance(std::chrono::nanoseconds d) { clock.Advance(d); }

  // The helper's kinds.
  TimerKind& timers() { return h->Get<TimerKind>(); }
  AlertKind& alerts() { return h->Get<AlertKind>(); }
  DateKind& dates() { return h->Get<DateKind>(); }
  NumberKind& numbers() { return h->Get<NumberKind>(); }
  ModeKind& modes() { return h->Get<ModeKind>(); }
  CounterKind& counters() { return h->Get<CounterKind>(); }
  HookKind& hooks() { return h->Get<HookKind>(); }
  WeatherKind& weather() { return h->Get<WeatherKind>(); }
  CompareKind& compares() { return h->Get<CompareKind>(); }
  SensorKind& sensors() { return h->Get<SensorKind>(); }

  // Adds the endpoints at now and forgets what that logged and reported.
  void Add() {
    auto r = h->Add([this](const dm::Endpoint& ep,
                           std::vector<std::shared_ptr<dm::Cluster>> cs) { return reg.AddEndpoint(ep, std::move(cs)); },
                    Now());
    if (!r) throw std::runtime_error(r.error().Text());
    Clear();
  }
  void Clear() {
    lines.clear();
    saves.clear();
    reports.clear();
  }
  // Moves the clock by d, then ticks.
  void Tick(std::chrono::nanoseconds d) {
    clock.Advance(d);
    h->Tick(Now());
  }

  dm::Cluster& Cluster(std::uint16_t ep, std::uint32_t id) {
    auto e = reg.Endpoint(ep);
    if (!e || e->Cluster(id) == nullptr) throw std::runtime_error(fmt::format("no cluster {:#x} on {}", id, ep));
    return *e->Cluster(id);
  }
  // Reads and writes through the cluster interface, values as hex.
  std::string Read(std::uint16_t ep, std::uint32_t cluster, std::uint32_t attr) {
    return tandrel::cluster::testing::Read(Cluster(ep, cluster), attr);
  }
  std::string Write(std::uint16_t ep, std::uint32_t cluster, std::uint32_t attr, const char* hex, bool append = false) {
    return tandrel::cluster::testing::Write(Cluster(ep, cluster), attr, hex, append);
  }
  std::string Invoke(std::uint16_t ep, std::uint32_t cluster, std::uint32_t cmd, const char* hex = "15 18") {
    return tandrel::cluster::testing::Invoke(Cluster(ep, cluster), cmd, hex);
  }
  // The On/Off state of an endpoint.
  bool On(std::uint16_t ep) { return Read(ep, kOnOff, 0x0000) == "09"; }
  // Reports of events only.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const auto& r : reports) {
      if (r.find(" ev ") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  std::function<void(const dm::Change&)> onChange;

 private:
  std::function<void()> cancel_;
};

}  // namespace brivanta::helper::testing
