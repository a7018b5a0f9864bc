// Feeds arbitrary bytes to the reading of a transition-control write (the
// body after Base64). Beyond "no crash": a schedule that was accepted is kept
// in its written form (Update) and read again after a restart, so that form
// must read back to the same schedule; the answers built from it are TLV8
// that reads back; and the curve gives a colour temperature or none at any
// moment, never a value outside what its points and brightness range allow.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellow/adaptive/format.h"
#include "pellow/tlv8/tlv8.h"

namespace {

using pellow::adaptive::Duration;
using pellow::adaptive::Schedule;

bool sameSchedule(const Schedule& a, const Schedule& b) {
  return a.IID == b.IID && a.ID == b.ID && a.Start == b.Start && a.ID3 == b.ID3 && a.Curve == b.Curve &&
         a.AdjustIID == b.AdjustIID && a.MinBrightness == b.MinBrightness && a.MaxBrightness == b.MaxBrightness &&
         a.UpdateInterval == b.UpdateInterval && a.NotifyInterval == b.NotifyInterval;
}

void mustDecode(const std::vector<std::uint8_t>& b) {
  if (!pellow::tlv8::Decode(b)) std::abort();
}

// The curve at a few moments: each value lies within the points' range
// widened by the brightness adjustment.
void probe(const Schedule& s, std::span<const std::uint8_t> tail) {
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& e : s.Curve) {
    for (double b : {static_cast<double>(s.MinBrightness), static_cast<double>(s.MaxBrightness)}) {
      lo = std::min(lo, e.Mired + b * e.Factor);
      hi = std::max(hi, e.Mired + b * e.Factor);
    }
  }
  for (std::size_t i = 0; i + 8 <= tail.size() && i < 64; i += 8) {
    std::int64_t ns = 0;
    for (std::size_t k = 0; k < 8; ++k) ns = static_cast<std::int64_t>(static_cast<std::uint64_t>(ns) << 8 | tail[i + k]);
    const double brightness = tail[i] % 101;
    const auto v = s.At(Duration(ns), brightness);
    if (!v) continue;
    // Float factors times brightness may round a little past the corners.
    const double slack = 1e-6 * std::max({1.0, std::fabs(lo), std::fabs(hi)});
    if (std::isfinite(lo) && std::isfinite(hi) && std::isfinite(*v) && (*v < lo - slack || *v > hi + slack)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellow::adaptive;
  const std::span<const std::uint8_t> in(data, size);
  auto req = ParseControl(in);
  if (!req) return 0;
  if (!req->HasRead && !req->HasUpdate) std::abort();
  if (!req->Schedule) return 0;
  const Schedule& s = *req->Schedule;
  if (s.Curve.size() < 2 || s.Start.size() != 8 || s.MaxBrightness < s.MinBrightness) std::abort();

  const auto kept = s.Update();
  auto again = ParseControl(kept);
  if (!again || !again->HasUpdate || !again->Schedule) std::abort();
  if (again->UpdateIID != s.IID || !sameSchedule(s, *again->Schedule)) std::abort();
  if (again->Schedule->Update() != kept) std::abort();  // the written form is canonical

  mustDecode(s.ReadAnswer());
  mustDecode(s.Status(Duration(-1)));
  mustDecode(s.Status(Duration::max()));
  mustDecode(s.UpdateAnswer());
  probe(s, in);
  return 0;
}
