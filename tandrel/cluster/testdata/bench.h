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

// A clock that moves only when told and the one-shot timers that go with it.
class FakeTime {
 public:
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));

  Clock clock() {
    return [this] { return now; };
  }
  AfterFunc after() {
    return [this](std::chrono::nanoseconds d, std::function<void()> action) -> StopFunc {
      const std::uint64_t id = ++next_;
      timers_.push_back({now + d, id, std::move(action)});
      return [this, id] {
        auto it = std::find_if(timers_.begin(), timers_.end(), [id](const entry& e) { return e.id == id; });
        if (it == timers_.end()) return false;
        timers_.erase(it);
        return true;
      };
    };
  }

  // Moves the clock on by d, running every timer that falls due on the way
  // at its own time, earliest first.
  void Advance(std::chrono::nanoseconds d) {
    const auto end = now + d;
    for (;;) {
      auto it = std::min_element(timers_.begin(), timers_.end(),
                                 [](const entry& a, const entry& b) { return a.at < b.at || (a.at == b.at && a.id < b.id); });
      if (it == timers_.end() || it->at > end) break;
      now = std::max(now, it->at);
      auto action = std::move(it->action);
      timers_.erase(it);
      action();
    }
    now = end;
  }
  [[nodiscard]] std::size_t Pending() const { return timers_.size(); }
  // The delay of the one pending timer from now, or -1 ns when none is.
  [[nodiscard]] std::chrono::nanoseconds NextIn() const {
    if (timers_.empty()) return std::chrono::nanoseconds(-1);
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const entry& a, const entry& b) { return a.at < b.at; });
    return it->at - now;
  }

 private:
  struct entry {
    std::chrono::steady_clock::time_point at;
    std::uint64_t id;
    std::function<void()> action;
  };
  std::vector<entry> timers_;
  std::uint64_t next_ = 0;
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
