#pragma once
// Test tools for the application clusters: reads, writes and invokes through
// the cluster interface with values as hex, a table of their outcomes, a
// registry that records what a cluster reports, and a hand-driven clock with
// one-shot timers.
//
// Thread-safety: none; one test task drives everything, timers included.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"
#include "tandrel/cluster/timing.h"
#include "tandrel/dm/cluster.h"
#include "tandrel/dm/node.h"
#include "tandrel/im/status.h"
#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::cluster::testing {

using tandrel::testing::FromHex;
using tandrel::testing::ToHex;

// A status as its name; a cluster-specific one as "FAILURE/0x2".
inline std::string StatusText(const platform::Error& err) {
  dm::StatusCode s = dm::StatusOf(err);
  if (s.Code) return fmt::format("{}/{:#x}", im::String(s.Status), *s.Code);
  return im::String(s.Status);
}

// One attribute as hex, or the status name.
inline std::string Read(dm::Cluster& c, std::uint32_t attr) {
  tlv::Writer w;
  auto r = dm::ReadAttribute(c, dm::Ctx{}, attr, w, tlv::Tag{});
  if (!r) return StatusText(r.error());
  auto out = std::move(w).Finish();
  return out ? ToHex(*out) : out.error().Text();
}

// Writes a value given as hex; the status name ("SUCCESS" when accepted).
inline std::string Write(dm::Cluster& c, std::uint32_t attr, const char* hex, bool append = false) {
  const auto bytes = FromHex(hex);
  auto n = tlv::Decode(bytes);
  if (!n) return n.error().Text();
  auto r = c.Write(dm::Ctx{}, attr, dm::WriteValue{*n, append});
  return r ? "SUCCESS" : StatusText(r.error());
}

// Invokes with the fields structure given as hex; "SUCCESS", the response as
// "0x2: <hex>", or the status name.
inline std::string Invoke(dm::Cluster& c, std::uint32_t cmd, const char* hex, const dm::Ctx& ctx = {}) {
  const auto bytes = FromHex(hex);
  auto n = tlv::DecodeStruct(bytes);
  if (!n) return n.error().Text();
  auto r = c.Invoke(ctx, cmd, *n);
  if (!r) return StatusText(r.error());
  if (!r->Fields) return "SUCCESS";
  tlv::Writer w;
  r->Fields(w, tlv::Tag{});
  return fmt::format("{:#x}: {}", r->Command, ToHex(*std::move(w).Finish()));
}

// One row of a table of outcomes: what a call gave and what it should give.
struct Outcome {
  const char* name;
  std::string got;
  const char* want;
};

// Checks every row, naming the ones that differ.
inline void ExpectOutcomes(std::span<const Outcome> rows) {
  for (const Outcome& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.got, r.want);
  }
}

// A clock whose timers cannot be stopped once started, as when a stop comes
// too late: each stop gives false. Each timer still runs on the inner clock,
// or, when held, is only kept in Held for the test to run by hand.
class LateStopClock final : public platform::Clock {
 public:
  enum class Mode : std::uint8_t { kRun, kHold };
  explicit LateStopClock(platform::testing::FakeClock& inner, Mode mode = Mode::kRun) : inner_(inner), mode_(mode) {}

  Time Now() override { return inner_.Now(); }
  WallTime Wall() override { return inner_.Wall(); }
  Timer AfterFunc(Duration d, std::function<void()> fn) override {
    if (mode_ == Mode::kHold) {
      Held.push_back(std::move(fn));
    } else {
      running_.push_back(inner_.AfterFunc(d, std::move(fn)));
    }
    return Timer([] { return false; });
  }

  std::vector<std::function<void()>> Held;

 private:
  platform::testing::FakeClock& inner_;
  const Mode mode_;
  std::vector<Timer> running_;
};

// A registry with one endpoint (1) holding the clusters under test, and the
// log of what they reported: "0x4001" for an attribute, "ev 0x1 p1: <hex>"
// for an event, in order.
class Recorder {
 public:
  dm::Node reg;
  std::vector<std::string> log;

  Recorder() {
    cancel_ = reg.Watch([this](const dm::Change& c) {
      if (c.Event) {
        log.push_back(fmt::format("ev {:#x} p{}: {}", c.Event->ID, c.Event->Priority, ToHex(c.Event->Data)));
      } else {
        log.push_back(fmt::format("{:#x}", c.Path.Attribute));
      }
    });
  }
  ~Recorder() { cancel_(); }

  void Add(std::vector<std::shared_ptr<dm::Cluster>> clusters) {
    dm::Endpoint ep;
    ep.ID = 1;
    auto r = reg.AddEndpoint(ep, std::move(clusters));
    if (!r) throw std::runtime_error(r.error().Text());
    log.clear();
  }
  // The log so far, emptied.
  std::vector<std::string> Take() { return std::exchange(log, {}); }
  [[nodiscard]] std::uint32_t Version(std::uint32_t cluster) const { return reg.Version(1, cluster); }

 private:
  std::function<void()> cancel_;
};

using Log = std::vector<std::string>;

}  // namespace tandrel::cluster::testing
