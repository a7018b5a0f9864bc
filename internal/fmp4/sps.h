#pragma once
// Readers of the few sequence-parameter-set fields the recorder needs (H.264
// profile, level and cropped picture size; H.265 picture size, general
// profile-tier-level bytes, chroma format, bit depths and sub-layers), and the
// H.265 decoder configuration record built from them. Nothing past those
// fields is read: no VUI, no PPS, no slice data.
//
// Thread-safety: pure functions; HEVCInfo and SPS are plain values.
// Errors: ErrSPSCutShort when a read passes the end of the payload (or an
// H.265 payload is under 13 bytes); ErrNotSPS for an H.264 input under 4
// bytes, a NAL type other than 7, an Exp-Golomb code of 32 or more leading
// zeros (either parser) or an H.264 size out of range; ErrNotHEVCSPS for an
// H.265 input under 3 bytes, a NAL type other than 33, or a value out of
// range. A failed parse gives no partial record. No input makes a parser read
// outside the given bytes.
#include <array>
#include <cstdint>
#include <vector>

#include "internal/fmp4/box.h"
#include "platform/error.h"

namespace brivanta::fmp4 {

extern const platform::Error ErrSPSCutShort;  // "fmp4: SPS cut short"
extern const platform::Error ErrNotSPS;       // "fmp4: not an SPS this reads"
extern const platform::Error ErrNotHEVCSPS;   // "fmp4: not an H.265 SPS"

// What an H.264 SPS gives.
struct SPS {
  std::uint8_t Profile = 0;  // profile_idc
  std::uint8_t Compat = 0;   // the constraint-flags byte
  std::uint8_t Level = 0;    // level_idc
  std::int64_t Width = 0;    // after cropping
  std::int64_t Height = 0;

  friend bool operator==(const SPS&, const SPS&) = default;
};

// What an H.265 SPS gives.
struct HEVCInfo {
  std::int64_t Width = 0;  // after the conformance window
  std::int64_t Height = 0;
  std::array<std::uint8_t, 12> PTL{};  // general profile_tier_level, as coded
  std::uint8_t Chroma = 0;             // chroma_format_idc
  std::uint8_t DepthLuma = 0;          // bit_depth_luma_minus8, as coded
  std::uint8_t DepthChroma = 0;        // bit_depth_chroma_minus8, as coded
  std::uint8_t SubLayers = 0;          // sps_max_sub_layers_minus1 + 1
  bool Nested = false;                 // sps_temporal_id_nesting_flag

  // The HEVCDecoderConfigurationRecord with one VPS, SPS and PPS array.
  // Requires: each unit is a whole NAL unit with its two-byte header, not
  // empty and shorter than 65,536 bytes.
  [[nodiscard]] Bytes hvcC(ByteView vps, ByteView sps, ByteView pps) const;

  friend bool operator==(const HEVCInfo&, const HEVCInfo&) = default;
};

// nal is one H.264 SPS NAL unit with its header byte, no start code.
[[nodiscard]] platform::Result<SPS> ParseSPS(ByteView nal);
// nal is one H.265 SPS NAL unit with its two header bytes, no start code.
[[nodiscard]] platform::Result<HEVCInfo> ParseHEVCSPS(ByteView nal);

namespace internal {

// The raw byte sequence payload of NAL bytes: each 0x03 after two zero bytes
// (an emulation-prevention byte) is removed.
[[nodiscard]] Bytes unescape(ByteView nal);

// bits reads a payload most significant bit first.
// Lifetime: the payload must outlive the reader.
class bits {
 public:
  explicit bits(ByteView b, std::size_t pos = 0) : b_(b), pos_(pos) {}
  [[nodiscard]] platform::Result<std::uint32_t> bit();
  // Requires: n <= 32.
  [[nodiscard]] platform::Result<std::uint32_t> n(unsigned n);
  [[nodiscard]] platform::Result<std::uint32_t> ue();
  [[nodiscard]] platform::Result<std::int32_t> se();
  // Skips n bits; ErrSPSCutShort past the end.
  [[nodiscard]] platform::Result<void> skip(std::size_t n);

 private:
  ByteView b_;
  std::size_t pos_;
};

}  // namespace internal
}  // namespace brivanta::fmp4
