/*
 * Turns transition-control bytes into a Schedule and back. ParseControl splits a body into its
 * read and update requests and hands an update's configuration to parseConfig, which builds the
 * whole schedule or fails at the first fault it meets. In the other direction config and params
 * produce the nested parts that Update, ReadAnswer and Status wrap in their outer items. The two
 * directions must agree on item numbers and on where holds are stored, since the output of Update
 * is itself a body for ParseControl.
 */
#include "pellow/adaptive/format.h"

#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace pellow::adaptive {

const platform::Error ErrMalformed = platform::Error::Sentinel("adaptive: malformed transition control");

namespace {

using tlv8::Item;
using Bytes = std::vector<std::uint8_t>;

// A negative count would turn into a huge unsigned number, so it becomes 0. Fractions of a
// millisecond are cut off: 1.9 ms gives 1.
std::uint64_t millis(Duration d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Duration fromMillis(std::uint64_t ms) {
  // A value past what nanoseconds can hold saturates rather than wraps.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX) / 1'000'000;
  // The limit has to be applied before the cast and before the conversion to nanoseconds, which
  // multiplies by a million; the largest count kept is 9223372036854 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMax)));
}

Item floatItem(std::uint8_t t, double v) {
  // The value narrows to single precision, and shifting the bits out gives little-endian order on
  // any host: 200.0 is 0x43480000 and goes out as 00 00 48 43.
  const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
  return Item{t, {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                  static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)}};
}

Item u32Item(std::uint8_t t, std::uint32_t v) {
  return Item{t, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                  static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

Item nested(std::uint8_t t, Bytes inner) { return Item{t, std::move(inner)}; }


}  // namespace

namespace internal {

std::optional<std::uint64_t> uintOf(const tlv8::Items& items, std::uint8_t t) {
  const Item* it = items.Find(t);
  if (it == nullptr) return std::nullopt;
  return tlv8::ReadUint(it->Value);
}

std::optional<double> floatOf(const tlv8::Items& items, std::uint8_t t) {
  const Item* it = items.Find(t);
  if (it == nullptr || it->Value.size() != 4) return std::nullopt;
  const std::uint32_t bits = static_cast<std::uint32_t>(it->Value[0]) | static_cast<std::uint32_t>(it->Value[1]) << 8 |
                             static_cast<std::uint32_t>(it->Value[2]) << 16 |
                             static_cast<std::uint32_t>(it->Value[3]) << 24;
  const double v = std::bit_cast<float>(bits);
  // A NaN or infinity in one point would spread through the interpolation in At, so it is turned
  // away here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

platform::Result<ParsedConfig> parseConfig(std::span<const std::uint8_t> configuration) {
  auto items = tlv8::Decode(configuration);
  if (!items) return platform::Fail(items.error());
  const auto iid = uintOf(*items, 1);
  if (!iid) return platform::Fail(ErrMalformed);
  const auto active = uintOf(*items, 3);
  // Switching off needs no more than the IID, so this return comes before the parameters and the
  // curve are looked at, and a configuration without them is accepted.
  if (!active || *active == 0) return ParsedConfig{nullptr, *iid};

  auto s = std::make_shared<Schedule>();
  s->IID = *iid;

  auto params = tlv8::DecodeNested(*items, 2);
  if (!params) return platform::Fail(params.error());
  if (const Item* id = params->Find(1)) s->ID = id->Value;
  if (const Item* start = params->Find(2)) s->Start = start->Value;
  if (const Item* id3 = params->Find(3); id3 != nullptr && !id3->Value.empty()) s->ID3 = id3->Value;
  // Start stays empty when its item is absent, so this one test catches both a missing and a
  // wrongly sized value.
  if (s->Start.size() != 8) return platform::Fail(ErrMalformed);

  // Zero keeps the default of 60 s here, while the notify interval below accepts zero as given.
  if (auto v = uintOf(*items, 6); v && *v != 0) s->UpdateInterval = fromMillis(*v);
  if (auto v = uintOf(*items, 8)) s->NotifyInterval = fromMillis(*v);

  auto curve = tlv8::DecodeNested(*items, 5);
  if (!curve) return platform::Fail(curve.error());
  const auto points = curve->All(1);
  for (std::size_t k = 0; k < points.size(); ++k) {
    auto p = tlv8::Decode(points[k]);
    if (!p) return platform::Fail(p.error());
    const auto factor = floatOf(*p, 1);
    const auto mired = floatOf(*p, 2);
    const auto transition = uintOf(*p, 3);
    if (!factor || !mired || !transition) return platform::Fail(ErrMalformed);
    // A point's item 4 is the hold of the point before it.
    if (auto hold = uintOf(*p, 4); hold && k > 0) s->Curve[k - 1].Hold = fromMillis(*hold);
    // Hold starts at zero and is filled in only when the next point brings an item 4, so the last
    // point's hold stays zero.
    s->Curve.push_back(Entry{*mired, *factor, fromMillis(*transition), Duration{0}});
  }
  if (s->Curve.size() < 2) return platform::Fail(ErrMalformed);

  s->AdjustIID = uintOf(*curve, 2).value_or(0);
  auto range = tlv8::DecodeNested(*curve, 3);
  if (!range) return platform::Fail(range.error());
  const auto lo = uintOf(*range, 1);
  const auto hi = uintOf(*range, 2);
  // The range is written back in 4-byte items, so a wider value could not be.
  if (!lo || !hi || *hi < *lo || *hi > UINT32_MAX) return platform::Fail(ErrMalformed);
  // Both casts keep the value: hi is at most UINT32_MAX here, and lo is no larger than hi.
  s->MinBrightness = static_cast<std::uint32_t>(*lo);
  s->MaxBrightness = static_cast<std::uint32_t>(*hi);
  return ParsedConfig{std::move(s), *iid};
}

}  // namespace internal

std::vector<std::uint8_t> Supported(std::uint64_t brightnessIID, std::uint64_t colorTemperatureIID) {
  // The empty item 0 separates two neighbouring items of type 1, which a TLV8 reader could
  // otherwise take for pieces of one value.
  return tlv8::Encode({
      nested(1, tlv8::Encode({tlv8::Uint(1, brightnessIID), tlv8::Byte(2, 1)})),
      Item{0, {}},
      nested(1, tlv8::Encode({tlv8::Uint(1, colorTemperatureIID), tlv8::Byte(2, 2)})),
  });
}

platform::Result<ControlRequest> ParseControl(std::span<const std::uint8_t> body) {
  auto items = tlv8::Decode(body);
  if (!items) return platform::Fail(items.error());
  ControlRequest req;
  if (const Item* read = items->Find(1)) {
    auto inner = tlv8::Decode(read->Value);
    if (!inner) return platform::Fail(inner.error());
    const auto iid = internal::uintOf(*inner, 1);
    if (!iid) return platform::Fail(ErrMalformed);
    req.HasRead = true;
    req.ReadIID = *iid;
  }
  if (const Item* update = items->Find(2)) {
    auto inner = tlv8::Decode(update->Value);
    if (!inner) return platform::Fail(inner.error());
    const Item* config = inner->Find(1);
    if (config == nullptr) return platform::Fail(ErrMalformed);
    auto parsed = internal::parseConfig(config->Value);
    if (!parsed) return platform::Fail(parsed.error());
    // HasUpdate is set even when the schedule is null, since that combination is how a switch-off
    // is told from a body without an update.
    req.HasUpdate = true;
    req.UpdateIID = parsed->iid;
    req.Schedule = std::move(parsed->schedule);
  }
  if (!req.HasRead && !req.HasUpdate) return platform::Fail(ErrMalformed);
  return req;
}

std::vector<std::uint8_t> SwitchOffAnswer() { return {0x02, 0x00}; }

std::vector<std::uint8_t> Schedule::params() const {
  std::vector<Item> items{tlv8::Bytes(1, ID), tlv8::Bytes(2, Start)};
  if (ID3 && !ID3->empty()) items.push_back(tlv8::Bytes(3, *ID3));
  return tlv8::Encode(items);
}

std::vector<std::uint8_t> Schedule::config() const {
  std::vector<Item> curve;
  for (std::size_t k = 0; k < Curve.size(); ++k) {
    if (k > 0) curve.push_back(Item{0, {}});
    // Undoes the shift made in parseConfig: each hold is written with the following point, the
    // first point gets 0, and the last point's own Hold is not written.
    const Duration prevHold = k == 0 ? Duration{0} : Curve[k - 1].Hold;
    curve.push_back(nested(1, tlv8::Encode({floatItem(1, Curve[k].Factor), floatItem(2, Curve[k].Mired),
                                            tlv8::Uint(3, millis(Curve[k].Transition)),
                                            tlv8::Uint(4, millis(prevHold))})));
  }
  curve.push_back(tlv8::Uint(2, AdjustIID));
  curve.push_back(nested(3, tlv8::Encode({u32Item(1, MinBrightness), u32Item(2, MaxBrightness)})));
  return tlv8::Encode({
      tlv8::Uint(1, IID),
      nested(2, params()),
      tlv8::Byte(3, 1),
      nested(5, tlv8::Encode(curve)),
      tlv8::Uint(6, millis(UpdateInterval)),
      tlv8::Uint(8, millis(NotifyInterval)),
  });
}

std::vector<std::uint8_t> Schedule::Update() const {
  return tlv8::Encode({nested(2, tlv8::Encode({nested(1, config())}))});
}

std::vector<std::uint8_t> Schedule::ReadAnswer() const { return tlv8::Encode({nested(1, config())}); }

std::vector<std::uint8_t> Schedule::Status(Duration elapsed) const {
  return tlv8::Encode(
      {nested(1, tlv8::Encode({tlv8::Uint(1, IID), nested(2, params()), tlv8::Uint(3, millis(elapsed))}))});
}

std::vector<std::uint8_t> Schedule::UpdateAnswer() const {
  return tlv8::Encode({nested(2, Status(Duration{0}))});
}

}  // namespace pellow::adaptive
