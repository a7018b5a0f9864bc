#include "internal/fmp4/sps.h"

#include <algorithm>
#include <optional>

namespace brivanta::fmp4 {

using platform::Fail;
using platform::Result;

const platform::Error ErrSPSCutShort = platform::Error::Sentinel("fmp4: SPS cut short");
const platform::Error ErrNotSPS = platform::Error::Sentinel("fmp4: not an SPS this reads");
const platform::Error ErrNotHEVCSPS = platform::Error::Sentinel("fmp4: not an H.265 SPS");

namespace internal {

Bytes unescape(ByteView nal) {
  Bytes out;
  out.reserve(nal.size());
  int zeros = 0;
  for (std::uint8_t c : nal) {
    if (zeros >= 2 && c == 0x03) {
      zeros = 0;
      continue;
    }
    out.push_back(c);
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return out;
}

Result<std::uint32_t> bits::bit() {
  if (pos_ >= b_.size() * 8) return Fail(ErrSPSCutShort);
  const std::uint32_t v = (b_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
  ++pos_;
  return v;
}

Result<std::uint32_t> bits::n(unsigned n) {
  if (b_.size() * 8 - pos_ < n || pos_ > b_.size() * 8) return Fail(ErrSPSCutShort);
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    v = (v << 1) | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
    ++pos_;
  }
  return v;
}

Result<std::uint32_t> bits::ue() {
  unsigned zeros = 0;
  for (;;) {
    auto b = bit();
    if (!b) return Fail(b.error());
    if (*b == 1) break;
    if (++zeros >= 32) return Fail(ErrNotSPS);
  }
  auto suffix = n(zeros);
  if (!suffix) return Fail(suffix.error());
  return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *suffix);
}

Result<std::int32_t> bits::se() {
  auto k = ue();
  if (!k) return Fail(k.error());
  if (*k & 1) return static_cast<std::int32_t>((std::uint64_t{*k} + 1) / 2);
  return -static_cast<std::int32_t>(*k >> 1);
}

Result<void> bits::skip(std::size_t n) {
  if (b_.size() * 8 - pos_ < n) return Fail(ErrSPSCutShort);
  pos_ += n;
  return {};
}

}  // namespace internal

namespace {

using internal::bits;

bool highProfile(std::uint8_t p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// Reads fields in a row and keeps the first error, so a parse reads as the
// syntax table it follows; every read after an error gives 0.
struct reader {
  bits r;
  std::optional<platform::Error> err;
  std::uint32_t ue() {
    if (err) return 0;
    auto v = r.ue();
    if (!v) { err = v.error(); return 0; }
    return *v;
  }
  std::int32_t se() {
    if (err) return 0;
    auto v = r.se();
    if (!v) { err = v.error(); return 0; }
    return *v;
  }
  std::uint32_t bit() {
    if (err) return 0;
    auto v = r.bit();
    if (!v) { err = v.error(); return 0; }
    return *v;
  }
  void skip(std::size_t n) {
    if (err) return;
    if (auto v = r.skip(n); !v) err = v.error();
  }
};

// The offsets of a cropping window (left, right, top, bottom) behind its
// presence flag, in the same form in H.264 and H.265; zeros without one.
struct cropping {
  std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
};

cropping cropWindow(reader& r) {
  cropping c;
  if (r.bit() != 0) {
    c.left = r.ue();
    c.right = r.ue();
    c.top = r.ue();
    c.bottom = r.ue();
  }
  return c;
}

}  // namespace

Result<SPS> ParseSPS(ByteView nal) {
  if (nal.size() < 4 || (nal[0] & 0x1F) != 7) return Fail(ErrNotSPS);
  SPS out;
  out.Profile = nal[1];
  out.Compat = nal[2];
  out.Level = nal[3];
  const Bytes rbsp = internal::unescape(nal.subspan(4));
  reader r{bits(rbsp), std::nullopt};

  r.ue();  // seq_parameter_set_id
  std::uint32_t chroma = 1;
  if (highProfile(out.Profile)) {
    chroma = r.ue();
    if (chroma == 3) r.bit();  // separate_colour_plane_flag
    r.ue();                    // bit_depth_luma_minus8
    r.ue();                    // bit_depth_chroma_minus8
    r.bit();                   // qpprime_y_zero_transform_bypass_flag
    if (r.bit() != 0) {        // seq_scaling_matrix_present_flag
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists && !r.err; ++i) {
        if (r.bit() == 0) continue;
        const int size = i < 6 ? 16 : 64;
        int last = 8, next = 8;
        for (int j = 0; j < size && !r.err; ++j) {
          if (next != 0) {
            const std::int64_t delta = r.se();
            next = static_cast<int>(((last + delta + 256) % 256 + 256) % 256);
          }
          if (next != 0) last = next;
        }
      }
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  const std::uint32_t pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.bit();
    r.se();
    r.se();
    const std::uint32_t cycle = r.ue();
    for (std::uint32_t i = 0; i < cycle && i < 256 && !r.err; ++i) r.se();
  }
  r.ue();  // max_num_ref_frames
  r.bit();  // gaps_in_frame_num_value_allowed_flag
  const std::uint64_t widthMbs = r.ue();
  const std::uint64_t heightMaps = r.ue();
  const std::uint64_t frameMbsOnly = r.bit();
  if (frameMbsOnly == 0) r.bit();
  r.bit();  // direct_8x8_inference_flag
  const auto [left, right, top, bottom] = cropWindow(r);
  if (r.err) return Fail(*r.err);

  const std::uint64_t cropX = (chroma == 1 || chroma == 2) ? 2 : 1;
  const std::uint64_t cropY = (2 - frameMbsOnly) * (chroma == 1 ? 2 : 1);
  const std::uint64_t w = 16 * (widthMbs + 1);
  const std::uint64_t h = 16 * (2 - frameMbsOnly) * (heightMaps + 1);
  if (widthMbs > 1024 || heightMaps > 1024 || cropX * (left + right) >= w || cropY * (top + bottom) >= h) {
    return Fail(ErrNotSPS);
  }
  out.Width = static_cast<std::int64_t>(w - cropX * (left + right));
  out.Height = static_cast<std::int64_t>(h - cropY * (top + bottom));
  return out;
}

Result<HEVCInfo> ParseHEVCSPS(ByteView nal) {
  if (nal.size() < 3 || ((nal[0] >> 1) & 0x3F) != 33) return Fail(ErrNotHEVCSPS);
  const Bytes p = internal::unescape(nal.subspan(2));
  if (p.size() < 13) return Fail(ErrSPSCutShort);
  HEVCInfo out;
  const unsigned m = (p[0] >> 1) & 0x07;
  out.SubLayers = static_cast<std::uint8_t>(m + 1);
  out.Nested = (p[0] & 1) != 0;
  std::copy(p.begin() + 1, p.begin() + 13, out.PTL.begin());

  reader r{bits(p, 104), std::nullopt};
  bool profile[8] = {}, level[8] = {};
  for (unsigned i = 0; i < m; ++i) {
    profile[i] = r.bit() != 0;
    level[i] = r.bit() != 0;
  }
  if (m > 0) r.skip(2 * (8 - m));
  for (unsigned i = 0; i < m; ++i) {
    if (profile[i]) r.skip(88);
    if (level[i]) r.skip(8);
  }
  r.ue();  // sps_seq_parameter_set_id
  const std::uint64_t chroma = r.ue();
  bool separate = false;
  if (chroma == 3) separate = r.bit() != 0;
  const std::uint64_t width = r.ue();
  const std::uint64_t height = r.ue();
  const auto [left, right, top, bottom] = cropWindow(r);
  const std::uint64_t depthLuma = r.ue();
  const std::uint64_t depthChroma = r.ue();
  if (r.err) return Fail(*r.err);

  const std::uint64_t subW = ((chroma == 1 || chroma == 2) && !separate) ? 2 : 1;
  const std::uint64_t subH = (chroma == 1 && !separate) ? 2 : 1;
  if (chroma > 3 || depthLuma > 8 || depthChroma > 8 || width == 0 || height == 0 || width > 16384 ||
      height > 16384 || subW * (left + right) >= width || subH * (top + bottom) >= height) {
    return Fail(ErrNotHEVCSPS);
  }
  out.Width = static_cast<std::int64_t>(width - subW * (left + right));
  out.Height = static_cast<std::int64_t>(height - subH * (top + bottom));
  out.Chroma = static_cast<std::uint8_t>(chroma);
  out.DepthLuma = static_cast<std::uint8_t>(depthLuma);
  out.DepthChroma = static_cast<std::uint8_t>(depthChroma);
  return out;
}

Bytes HEVCInfo::hvcC(ByteView vps, ByteView sps, ByteView pps) const {
  Bytes out;
  out.reserve(23 + 3 * 5 + vps.size() + sps.size() + pps.size());
  out.push_back(1);
  out.insert(out.end(), PTL.begin(), PTL.end());
  out.push_back(0xF0);
  out.push_back(0x00);
  out.push_back(0xFC);
  out.push_back(static_cast<std::uint8_t>(0xFC | Chroma));
  out.push_back(static_cast<std::uint8_t>(0xF8 | DepthLuma));
  out.push_back(static_cast<std::uint8_t>(0xF8 | DepthChroma));
  out.push_back(0);
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(((SubLayers & 7) << 3) | ((Nested ? 1 : 0) << 2) | 3));
  out.push_back(3);
  for (ByteView nal : {vps, sps, pps}) {
    const std::uint8_t type = nal.empty() ? 0 : static_cast<std::uint8_t>((nal[0] >> 1) & 0x3F);
    out.push_back(static_cast<std::uint8_t>(0x80 | type));
    internal::put16(out, 1);
    internal::put16(out, static_cast<std::uint16_t>(nal.size()));
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

}  // namespace brivanta::fmp4
