/*
 * Splits a unit into NAL units, builds all their payloads and only then numbers them as RTP
 * packets, so the marker can go on the last one. Parameter sets take a detour: a small bit reader
 * digs their identifier out of the payload, and they wait in state that outlives the call. The
 * first NAL unit of another kind, in this call or a later one, flushes them ahead of itself. The
 * held sets and the numbering are shared between calls, and hold and flushHeld rely on packets
 * having taken the lock.
 */
#include "internal/hapcam/hevc_packer.h"

#include <algorithm>
#include <array>

#include "internal/fmp4/hevc.h"
#include "platform/random.h"

namespace brivanta::hapcam {
namespace {

constexpr std::size_t kHeader = 12;                          // RTP header
constexpr std::size_t kRoom = hevcPacker::kMTU - kHeader;    // payload bytes per packet
constexpr unsigned kVPS = 32, kSPS = 33, kPPS = 34, kAUD = 35, kFiller = 38;
constexpr unsigned kAggregation = 48, kFragment = 49;

// Reads the bits of a NAL unit's payload, skipping emulation prevention
// bytes; reads past the end give zeros and mark the reader failed.
class rbspBits {
 public:
  explicit rbspBits(std::span<const std::uint8_t> b) : b_(b) {}
  unsigned bit() {
    // bit_ counts the bits of cur_ not yet handed out, so a new byte is loaded only at 0.
    if (bit_ == 0) {
      if (pos_ >= b_.size()) {
        failed_ = true;
        return 0;
      }
      if (zeros_ >= 2 && b_[pos_] == 3) {  // 00 00 03: the 03 is not data
        // Starting the count again makes the byte after the dropped 03 count as data, even if it
        // is 03 itself.
        zeros_ = 0;
        ++pos_;
        return bit();
      }
      cur_ = b_[pos_++];
      zeros_ = cur_ == 0 ? zeros_ + 1 : 0;
      bit_ = 8;
    }
    --bit_;
    return (cur_ >> bit_) & 1u;
  }
  void skip(unsigned n) {
    for (unsigned i = 0; i < n && !failed_; ++i) (void)bit();
  }
  // An unsigned Exp-Golomb code.
  unsigned ue() {
    unsigned zeros = 0;
    while (bit() == 0) {
      // At most 31 leading zeros are accepted, because shifting a 32-bit 1 by 32 is undefined.
      if (failed_ || ++zeros >= 32) {
        failed_ = true;
        return 0;
      }
    }
    unsigned v = 0;
    for (unsigned i = 0; i < zeros; ++i) v = v << 1 | bit();
    // Bits 00101 have two zeros, then the 1, then the suffix 01: 3 + 1 = 4.
    return (1u << zeros) - 1 + v;
  }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  unsigned bit_ = 0, zeros_ = 0;
  std::uint8_t cur_ = 0;
  bool failed_ = false;
};

// The identifier a parameter set is known by (0 when it does not read).
unsigned parameterSetID(std::span<const std::uint8_t> nal, unsigned type) {
  // Skips the two-byte header, so nal must have at least two bytes.
  rbspBits r(nal.subspan(2));
  unsigned id = 0;
  if (type == kVPS) {
    id = r.bit() << 3 | r.bit() << 2 | r.bit() << 1 | r.bit();
  } else if (type == kPPS) {
    id = r.ue();
  } else {
    r.skip(4);  // sps_video_parameter_set_id
    const unsigned subLayers = r.bit() << 2 | r.bit() << 1 | r.bit();  // max_sub_layers_minus1
    r.skip(1 + 96);  // temporal_id_nesting, the general profile, tier and level
    std::array<bool, 8> profile{}, level{};
    for (unsigned i = 0; i < subLayers; ++i) {
      profile[i] = r.bit() != 0;
      level[i] = r.bit() != 0;
    }
    // With any sub-layers, the flag pairs are padded to eight: two sub-layers use 4 bits and leave
    // 12 to skip.
    if (subLayers > 0) r.skip(2 * (8 - subLayers));
    for (unsigned i = 0; i < subLayers; ++i) r.skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
    id = r.ue();
  }
  return r.failed() ? 0 : id;
}

unsigned layerID(std::span<const std::uint8_t> nal) { return (nal[0] & 1u) << 5 | nal[1] >> 3; }
unsigned temporalID(std::span<const std::uint8_t> nal) { return nal[1] & 7u; }

// A NAL unit as one packet's payload, or cut into fragmentation units.
void single(std::span<const std::uint8_t> nal, std::vector<std::vector<std::uint8_t>>& out) {
  if (nal.size() <= kRoom) {
    out.emplace_back(nal.begin(), nal.end());
    return;
  }
  // Keeps the top bit and the layer's high bit but swaps the type for 49, so 0x26 (type 19)
  // becomes 0x62. The real type travels in the third byte.
  const std::uint8_t hdr0 = static_cast<std::uint8_t>((nal[0] & 0x81) | kFragment << 1);
  const std::uint8_t type = static_cast<std::uint8_t>(fmp4::HEVCType(nal));
  constexpr std::size_t kChunk = kRoom - 3;
  const auto body = nal.subspan(2);
  // More than 1186 body bytes remain here against 1185 a chunk, so there are at least two
  // fragments and none has both the start and end bits. A body of 4000 gives three of 1185 and one
  // of 445.
  for (std::size_t at = 0; at < body.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, body.size() - at);
    std::uint8_t fu = type;
    if (at == 0) fu |= 0x80;
    if (at + n == body.size()) fu |= 0x40;
    std::vector<std::uint8_t> p{hdr0, nal[1], fu};
    p.insert(p.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
             body.begin() + static_cast<std::ptrdiff_t>(at + n));
    out.push_back(std::move(p));
  }
}

// Parameter sets in one aggregation packet. Requires: two or more that fit.
std::vector<std::uint8_t> aggregate(std::span<const std::vector<std::uint8_t>* const> nals) {
  // Layer and temporal ID start at their field's maximum, so the sets alone decide the minimum.
  unsigned forbidden = 0, layer = 63, tid = 7;
  for (const auto* n : nals) {
    forbidden |= (*n)[0] & 0x80u;
    layer = std::min(layer, layerID(*n));
    tid = std::min(tid, temporalID(*n));
  }
  std::vector<std::uint8_t> p{static_cast<std::uint8_t>(forbidden | kAggregation << 1 | layer >> 5),
                              static_cast<std::uint8_t>((layer & 0x1F) << 3 | tid)};
  for (const auto* n : nals) {
    p.push_back(static_cast<std::uint8_t>(n->size() >> 8));
    p.push_back(static_cast<std::uint8_t>(n->size()));
    p.insert(p.end(), n->begin(), n->end());
  }
  return p;
}

}  // namespace

void hevcPacker::hold(std::span<const std::uint8_t> nal, unsigned type) {
  // The type is part of the key because a VPS and an SPS may share an identifier.
  const std::pair<unsigned, unsigned> key{type, parameterSetID(nal, type)};
  for (auto& [k, v] : p_->held) {
    if (k == key) {
      // Overwriting in place keeps the set's position, so a repeated VPS still precedes the SPS
      // that first followed it.
      v.assign(nal.begin(), nal.end());
      return;
    }
  }
  p_->held.emplace_back(key, std::vector<std::uint8_t>(nal.begin(), nal.end()));
}

void hevcPacker::flushHeld(std::vector<std::vector<std::uint8_t>>& out) {
  auto& held = p_->held;
  // Points into held, which therefore must not change until the last emit.
  std::vector<const std::vector<std::uint8_t>*> group;
  std::size_t size = 2;  // the aggregation packet's header
  const auto emit = [&] {
    if (group.size() == 1) single(*group[0], out);
    if (group.size() > 1) out.push_back(aggregate(group));
    group.clear();
    size = 2;
  };
  for (const auto& [key, nal] : held) {
    // Two sets of 702 bytes: 2 + 704 = 706, and 706 + 704 = 1410 exceeds 1188, so the first leaves
    // alone. A set too large by itself still enters an empty group, and single then cuts it.
    if (!group.empty() && size + 2 + nal.size() > kRoom) emit();
    group.push_back(&nal);
    size += 2 + nal.size();
  }
  emit();
  held.clear();
}

std::vector<RtpPacket> hevcPacker::packets(std::span<const std::uint8_t> unit, std::uint32_t time) {
  std::lock_guard lk(mu_);
  if (!p_) {
    std::array<std::uint8_t, 6> r{};
    // p_ stays empty, so nothing of this unit is kept.
    if (!platform::SecureRandom(r)) return {};
    payloader p;
    p.ssrc = (std::uint32_t{r[0]} << 24 | std::uint32_t{r[1]} << 16 | std::uint32_t{r[2]} << 8 | r[3]) | 1u;
    p.seq = static_cast<std::uint16_t>(r[4] << 8 | r[5]);
    p_ = std::move(p);
  }
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const auto nal : fmp4::SplitAnnexB(unit)) {
    // The type, layer and temporal ID are read from two bytes without another size check.
    if (nal.size() < 2) continue;
    const unsigned type = fmp4::HEVCType(nal);
    if (type == kAUD || type == kFiller) continue;
    if (type == kVPS || type == kSPS || type == kPPS) {
      hold(nal, type);
      continue;
    }
    // Sets held since an earlier call leave with this call's time.
    flushHeld(payloads);
    single(nal, payloads);
  }
  std::vector<RtpPacket> out;
  out.reserve(payloads.size());
  for (auto& payload : payloads) {
    // The 16-bit sequence number wraps from 65535 to 0; a unit that gives no payload uses none.
    out.push_back(RtpPacket{.Marker = false,
                            .PayloadType = kPayloadType,
                            .SequenceNumber = p_->seq++,
                            .Timestamp = time,
                            .SSRC = p_->ssrc,
                            .Payload = std::move(payload)});
  }
  if (!out.empty()) out.back().Marker = true;
  return out;
}

}  // namespace brivanta::hapcam
