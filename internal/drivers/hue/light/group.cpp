/*
 * Drives several lamps as one light. Every command goes through fanOut, which visits Members in
 * order, pauses between them and carries on past a lamp that fails; the commands differ only in
 * the operation and in how a lamp's offset becomes its target. State asks Aggregate when there is
 * one and the members otherwise. Offsets are computed on first use and kept, so Members and Seed
 * must be final before the first command.
 */
#include "internal/drivers/hue/light/group.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>

#include "platform/strings.h"

namespace brivanta::drivers::hue::light {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Gives the same value in every process, which std::hash does not promise, so a seed keeps its
// order between runs. The multiplication is meant to wrap.
std::uint64_t Fnv1a64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The numbers follow the order of Group::Op; reordering that enum would mislabel errors and logs.
const char* OpName(int op) { return op == 0 ? "on" : op == 1 ? "set" : "off"; }

}  // namespace

std::string Group::Name() const {
  return Label.empty() ? fmt::format("group of {}", Members.size())
                       : fmt::format("{} [{} lamps]", Label, Members.size());
}

const std::vector<double>& Group::Offsets() const {
  std::call_once(once_, [&] {
    const std::size_t n = Members.size();
    offsets_.assign(n, 0);
    // A single lamp keeps offset 0; the division by n - 1 below needs at least two.
    if (n <= 1) return;
    std::vector<std::uint64_t> keys;
    for (const auto& m : Members) keys.push_back(Fnv1a64(fmt::format("{}/{}", Seed, m->Name())));
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so members with equal names, and thus equal keys, keep their order in Members.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    // The lamp in sorted place j gets j / (n - 1): for order {3, 0, 1, 2} the offsets are {1/3,
    // 2/3, 1, 0}.
    for (std::size_t j = 0; j < n; ++j) offsets_[order[j]] = static_cast<double>(j) / static_cast<double>(n - 1);
  });
  return offsets_;
}

Result<void> Group::fanOut(const platform::Context& ctx, Op op, const TargetFunc& f, Nanos tr) const {
  const char* name = OpName(static_cast<int>(op));
  // Must come first: with no members, the "all failed" test below would hold at 0 == 0 and read an
  // unset lastErr.
  if (Members.empty()) return Fail(Errorf("group {} has no lamps", platform::Quote(Label)));
  const Nanos pause = Pace.count() > 0 ? Pace : Nanos(std::chrono::milliseconds(250));
  const std::vector<double>& offs = Offsets();
  const Slog log = Log ? Log : DefaultSlog();
  auto run = [&](std::size_t i) -> Result<void> {
    const Light& m = *Members[i];
    if (op == Op::kOff) return m.Off(ctx, tr);
    const Target t = f ? f(offs[i]) : Target{};
    return op == Op::kOn ? m.On(ctx, t, tr) : m.Set(ctx, t, tr);
  };
  platform::Clock& clk = clock != nullptr ? *clock : platform::SystemClock();
  std::vector<std::size_t> retry;
  std::size_t failures = 0;
  std::optional<platform::Error> lastErr;
  for (std::size_t i = 0; i < Members.size(); ++i) {
    if (i > 0) {
      // A context that ends during a pause stops the walk, and the remaining lamps get no command.
      if (auto r = clk.Sleep(ctx, pause); !r) return r;
    }
    if (auto r = run(i); !r) {
      log.Debug("group member failed", {{"op", name}, {"lamp", Members[i]->Name()}, {"err", r.error()}});
      retry.push_back(i);
      ++failures;
      lastErr = r.error();
    }
  }
  // A failed set is not repeated; only on and off get a second round, after all lamps had their
  // first.
  if (op != Op::kSet && !retry.empty()) {
    std::size_t twice = 0;
    std::optional<platform::Error> twiceErr;
    for (std::size_t i : retry) {
      if (auto r = clk.Sleep(ctx, pause); !r) return r;
      if (auto r = run(i); !r) {
        log.Debug("group member failed again", {{"op", name}, {"lamp", Members[i]->Name()}, {"err", r.error()}});
        ++twice;
        twiceErr = r.error();
      } else {
        --failures;
      }
    }
    // One lamp that fails twice fails the whole on or off, so failures left below this point come
    // from a set.
    if (twice > 0) {
      return Fail(platform::Wrapf(*twiceErr, "group {}: {} of {} lamps failed {} twice: {}", platform::Quote(Label),
                                  twice, Members.size(), name, twiceErr->Text()));
    }
  }
  if (failures == Members.size()) {
    return Fail(platform::Wrapf(*lastErr, "group {}: all {} lamps failed {}: {}", platform::Quote(Label), failures,
                                name, lastErr->Text()));
  }
  // A set that reached at least one lamp counts as success and only warns.
  if (failures > 0) {
    log.Warn("some lamps did not take the change",
             {{"op", name}, {"failed", failures}, {"of", Members.size()}, {"err", *lastErr}});
  }
  return {};
}

Result<void> Group::On(const platform::Context& ctx, const Target& t, Nanos tr) const {
  return fanOut(
      ctx, Op::kOn, [&](double) { return t; }, tr);
}
Result<void> Group::Set(const platform::Context& ctx, const Target& t, Nanos tr) const {
  return fanOut(
      ctx, Op::kSet, [&](double) { return t; }, tr);
}
Result<void> Group::OnEach(const platform::Context& ctx, const TargetFunc& f, Nanos tr) const {
  return fanOut(ctx, Op::kOn, f, tr);
}
Result<void> Group::SetEach(const platform::Context& ctx, const TargetFunc& f, Nanos tr) const {
  return fanOut(ctx, Op::kSet, f, tr);
}
Result<void> Group::Off(const platform::Context& ctx, Nanos tr) const { return fanOut(ctx, Op::kOff, nullptr, tr); }

double Group::sampledBrightness(const platform::Context& ctx) const {
  const std::size_t n = Members.size();
  // A negative Sample becomes 0, and one above the member count becomes that count.
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(Sample, 0)), n);
  if (k == 0) return 0;
  std::vector<double> kept;
  for (std::size_t i = 0; i < k; ++i) {
    // Spreads the reads over the group: 3 of 10 members are 0, 3 and 6.
    auto st = Members[i * n / k]->State(ctx);
    if (st && st->On && st->Brightness > 0) kept.push_back(st->Brightness);
  }
  if (kept.empty()) return 0;
  std::sort(kept.begin(), kept.end());
  // The upper middle of the sorted values: of {40, 55} it is 55.
  return kept[kept.size() / 2];
}

Result<LightState> Group::State(const platform::Context& ctx) const {
  if (Aggregate) {
    auto on = Aggregate(ctx);
    if (!on) return Fail(on.error());
    if (!*on || Sample <= 0) return LightState{*on, 0};
    return LightState{true, sampledBrightness(ctx)};
  }
  std::optional<platform::Error> lastErr;
  for (const auto& m : Members) {
    auto st = m->State(ctx);
    if (!st) {
      lastErr = st.error();
      continue;
    }
    // The first lit member decides and the rest are not read.
    if (st->On) return LightState{true, st->Brightness};
  }
  // With no lit member found, one that could not be read may still be on, so this is an error and
  // not "off".
  if (lastErr) return Fail(*lastErr);
  return LightState{false, 0};
}

Result<bool> Group::ConfirmOff(const platform::Context& ctx) const {
  if (!AllOff) return false;
  if (auto r = AllOff(ctx); !r) return Fail(r.error());
  return true;
}

}  // namespace brivanta::drivers::hue::light
