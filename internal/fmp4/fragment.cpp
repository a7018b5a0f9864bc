/*
 * Turns a run of pictures, and the sound that goes with them, into one fragment: an optional prft,
 * a moof and an mdat. Fragment copies the media and collects a duration, size and flags per
 * picture, then writes the moof from them. The muxer carries the sequence number, both decode
 * times and the wall time of the first picture from one call to the next, so fragments must be
 * made in stream order. AudioStart sets the sound's first decode time and belongs before the first
 * fragment with sound.
 */
#include <chrono>

#include "internal/fmp4/mp4.h"

namespace brivanta::fmp4 {

using namespace internal;

namespace {
constexpr std::uint32_t kMaxDuration = 900000;  // ten seconds at 90 kHz
constexpr std::uint32_t kDefaultDuration = 3000;

struct sample {
  std::uint32_t duration;
  std::uint32_t size;
  std::uint32_t flags;
};
}  // namespace

namespace internal {

// Whole seconds and the remainder are converted apart, because t * 1e9 would overflow 64 bits
// after about 57 hours. 135000 gives 1 s plus 45000 * 1e9 / 90000 = 0.5 s.
std::uint64_t mediaNanos(std::uint64_t t) {
  return (t / 90000) * 1'000'000'000ULL + ((t % 90000) * 1'000'000'000ULL) / 90000;
}

Bytes prft(std::int64_t wallNanos, std::uint64_t media) {
  // Signed division truncates toward zero, as the field's definition wants.
  const std::int64_t secs = wallNanos / 1'000'000'000;
  const std::int64_t rem = wallNanos % 1'000'000'000;
  // NTP time counts from 1900, which is 2208988800 seconds before the Unix epoch. The low word is
  // the fraction in units of 1/2^32 s: half a second is 0x80000000.
  const std::uint32_t hi = static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs) + 2208988800ULL);
  const std::uint32_t lo =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(rem) << 32) / 1'000'000'000ULL);
  return box("prft", {full(1, 0, {u32(1), u32(hi), u32(lo), u64(media)})});
}

}  // namespace internal

void Muxer::AudioStart(std::uint32_t soundTime, std::uint32_t videoTime) {
  if (!Audio) return;
  // Subtracting modulo 2^32 and reading the result as signed gives the right distance across a
  // timestamp wrap. With sound 9000 ticks late at 48000 Hz, abase_ becomes 4800; sound that is not
  // later leaves abase_ as it was.
  const std::int32_t d = static_cast<std::int32_t>(soundTime - videoTime);
  if (d > 0) abase_ = std::uint64_t{Audio->Rate()} * static_cast<std::uint64_t>(d) / 90000;
}

Bytes Muxer::Fragment(const std::vector<AccessUnit>& units, std::uint32_t next, const std::vector<ByteView>& sound) {
  // Without pictures nothing is written and no state moves, so sound passed in such a call does
  // not advance abase_.
  if (units.empty()) return {};
  const bool first = !begun_;
  if (first) {
    start_ = units.front().Time;
    begun_ = true;
    base_ = 0;
  }
  ++seq_;

  std::vector<sample> samples;
  samples.reserve(units.size());
  std::size_t videoBytes = 0;
  for (const AccessUnit& u : units) {
    for (const auto& n : u.NALs) videoBytes += 4 + n.size();
  }
  std::size_t soundBytes = 0;
  const bool withSound = Audio.has_value() && !sound.empty();
  if (withSound) {
    for (ByteView f : sound) soundBytes += f.size();
  }
  Bytes media;
  media.reserve(videoBytes + soundBytes);

  std::uint64_t total = 0, span = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const AccessUnit& u = units[i];
    std::uint32_t d;
    // A picture lasts until the next one. For the last, next gives the end, with 0 meaning
    // unknown; then the previous picture's step is used, or the default for a lone picture.
    if (i + 1 < units.size()) {
      d = units[i + 1].Time - u.Time;
    } else if (next != 0) {
      d = next - u.Time;
    } else if (units.size() == 1) {
      d = kDefaultDuration;
    } else {
      d = u.Time - units[i - 1].Time;
    }
    // Unsigned subtraction survives a timestamp wrap, but a step backwards becomes huge: 1000 -
    // 4000 is 4294964296. That and long gaps get the default.
    if (d > kMaxDuration) d = kDefaultDuration;
    std::uint32_t size = 0;
    for (const auto& n : u.NALs) {
      put32(media, static_cast<std::uint32_t>(n.size()));
      media.insert(media.end(), n.begin(), n.end());
      size += 4 + static_cast<std::uint32_t>(n.size());
    }
    // Key pictures are marked as depending on no other sample, the others as dependent and not a
    // sync sample.
    samples.push_back({d, size, u.Key ? 0x02000000u : 0x01010000u});
    total += d;
    // A guessed last duration stays out of span, which has to reach from the first picture to the
    // latest known time.
    if (first && (i + 1 < units.size() || next != 0)) span += d;
  }
  if (first) {
    const auto now = (clock != nullptr ? *clock : platform::SystemClock()).Wall();
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // The clock is read for the first fragment and taken back by span to the first picture. Later
    // prft times add media time to it, so delays in writing do not shift them.
    wall0_ = ns - static_cast<std::int64_t>(mediaNanos(span));
  }
  if (withSound) {
    for (ByteView f : sound) media.insert(media.end(), f.begin(), f.end());
  }

  const auto moof = [&](std::uint32_t offset) {
    Bytes vtrun;
    put32(vtrun, static_cast<std::uint32_t>(samples.size()));
    put32(vtrun, offset);
    for (const sample& s : samples) {
      put32(vtrun, s.duration);
      put32(vtrun, s.size);
      put32(vtrun, s.flags);
    }
    const Bytes vtraf = box("traf", {box("tfhd", {full(0, 0x020000, {u32(1)})}),
                                     box("tfdt", {full(1, 0, {u64(base_)})}),
                                     box("trun", {full(0, 0x000701, {vtrun})})});
    const Bytes mfhd = box("mfhd", {full(0, 0, {u32(seq_)})});
    if (!withSound) return box("moof", {mfhd, vtraf});
    Bytes atrun;
    put32(atrun, static_cast<std::uint32_t>(sound.size()));
    put32(atrun, offset == 0 ? 0 : offset + static_cast<std::uint32_t>(videoBytes));
    for (ByteView f : sound) {
      put32(atrun, 1024);
      put32(atrun, static_cast<std::uint32_t>(f.size()));
    }
    const Bytes atraf = box("traf", {box("tfhd", {full(0, 0x020000, {u32(2)})}),
                                     box("tfdt", {full(1, 0, {u64(abase_)})}),
                                     box("trun", {full(0, 0x000301, {atrun})})});
    return box("moof", {mfhd, vtraf, atraf});
  };
  // The offset field has a fixed width, so a first pass with offset 0 measures the moof. Offsets
  // count from the start of the moof, which is why a prft in front does not matter; the 8 skips
  // the mdat header.
  const std::size_t m = moof(0).size();
  const Bytes head = moof(static_cast<std::uint32_t>(m + 8));

  Bytes out;
  Bytes pr;
  if (HEVC) pr = prft(wall0_ + static_cast<std::int64_t>(mediaNanos(base_)), base_);
  out.reserve(pr.size() + head.size() + 8 + media.size());
  out.insert(out.end(), pr.begin(), pr.end());
  out.insert(out.end(), head.begin(), head.end());
  put32(out, static_cast<std::uint32_t>(8 + media.size()));
  out.insert(out.end(), {'m', 'd', 'a', 't'});
  out.insert(out.end(), media.begin(), media.end());

  // Advances by the durations written, not by the timestamps, so the next tfdt joins on without a
  // gap. It must follow the prft and moof, which use the old value.
  base_ += total;
  if (Audio) abase_ += 1024 * static_cast<std::uint64_t>(withSound ? sound.size() : 0);
  return out;
}

}  // namespace brivanta::fmp4
