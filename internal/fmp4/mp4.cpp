/*
 * Builds a Muxer from parameter sets and writes the start of a recording. The two constructors
 * check NAL unit types, parse the SPS and check lengths before copying anything. Whether HEVC is
 * set then decides, in Init and videoTrak, where the picture size comes from and which sample
 * entry and configuration record are written. Boxes are built from the inside out, since each one
 * wraps finished contents.
 */
#include "internal/fmp4/mp4.h"

namespace brivanta::fmp4 {

using namespace internal;

const platform::Error ErrNoPPS = platform::Error::Sentinel("fmp4: no PPS");
const platform::Error ErrNoVPS = platform::Error::Sentinel("fmp4: no VPS");
const platform::Error ErrLongParameterSet = platform::Error::Sentinel("fmp4: parameter set too long");

namespace {
constexpr std::size_t kMaxParameterSet = 0xFFFF;
}  // namespace

platform::Result<Muxer> NewMuxer(ByteView sps, ByteView pps) {
  if (pps.empty() || (pps[0] & 0x1F) != 8) return platform::Fail(ErrNoPPS);
  auto info = ParseSPS(sps);
  if (!info) return platform::Fail(info.error());
  // put16 in avcC would cut a length of 65,536 to 0, so 65,535 bytes is the longest set let
  // through.
  if (sps.size() > kMaxParameterSet || pps.size() > kMaxParameterSet) return platform::Fail(ErrLongParameterSet);
  Muxer m;
  m.SPS.assign(sps.begin(), sps.end());
  m.PPS.assign(pps.begin(), pps.end());
  m.Info = *info;
  return m;
}

platform::Result<Muxer> NewHEVCMuxer(ByteView vps, ByteView sps, ByteView pps) {
  // The size test comes first so that the type, in the six bits below the top bit of byte 0, is
  // never read from an empty view.
  if (vps.size() < 2 || ((vps[0] >> 1) & 0x3F) != 32) return platform::Fail(ErrNoVPS);
  if (pps.size() < 2 || ((pps[0] >> 1) & 0x3F) != 34) return platform::Fail(ErrNoPPS);
  auto info = ParseHEVCSPS(sps);
  if (!info) return platform::Fail(info.error());
  if (vps.size() > kMaxParameterSet || sps.size() > kMaxParameterSet || pps.size() > kMaxParameterSet) {
    return platform::Fail(ErrLongParameterSet);
  }
  Muxer m;
  m.VPS.assign(vps.begin(), vps.end());
  m.SPS.assign(sps.begin(), sps.end());
  m.PPS.assign(pps.begin(), pps.end());
  m.HEVC = *info;
  return m;
}

Bytes Muxer::avcC() const {
  // 0xFF holds six reserved ones and the value 3, meaning four-byte NAL lengths in the samples;
  // 0xE1 holds three reserved ones and an SPS count of 1.
  Bytes out{1, Info.Profile, Info.Compat, Info.Level, 0xFF, 0xE1};
  put16(out, static_cast<std::uint16_t>(SPS.size()));
  out.insert(out.end(), SPS.begin(), SPS.end());
  out.push_back(1);
  put16(out, static_cast<std::uint16_t>(PPS.size()));
  out.insert(out.end(), PPS.begin(), PPS.end());
  // These profiles take four extra bytes after the PPS; for others the record ends here.
  switch (Info.Profile) {
    case 100: case 110: case 122: case 144:
      // Fixed 4:2:0 at 8 bits: the SPS's own chroma format and depths are
      // not consulted.
      out.insert(out.end(), {0xFD, 0xF8, 0xF8, 0x00});
      break;
    default:
      break;
  }
  return out;
}

Bytes Muxer::videoTrak(std::uint32_t width, std::uint32_t height) const {
  // tkhd stores the size as 16.16 fixed point and the sample entry as 16 bits, so higher bits are
  // lost: 66,176 becomes 640.
  const std::uint16_t w = static_cast<std::uint16_t>(width);
  const std::uint16_t h = static_cast<std::uint16_t>(height);
  const Bytes tkhd = box("tkhd", {full(0, 3, {u32(0), u32(0), u32(1), u32(0), u32(0), zeros(8), u16(0), u16(0),
                                              u16(0), u16(0), unityMatrix(), u32(std::uint32_t{w} << 16),
                                              u32(std::uint32_t{h} << 16)})});
  const Bytes mdhd = box("mdhd", {full(0, 0, {u32(0), u32(0), u32(90000), u32(0), u16(0x55C4), u16(0)})});
  const Bytes hdlr = box("hdlr", {full(0, 0, {u32(0), str("vide"), zeros(12), str("VideoHandler"), zeros(1)})});
  const Bytes vmhd = box("vmhd", {full(0, 1, {u16(0), u16(0), u16(0), u16(0)})});
  const Bytes config = HEVC ? box("hvcC", {HEVC->hvcC(VPS, SPS, PPS)}) : box("avcC", {avcC()});
  const Bytes entry = box(HEVC ? "hvc1" : "avc1",
                          {zeros(6), u16(1), zeros(16), u16(w), u16(h), u32(0x00480000), u32(0x00480000), u32(0),
                           u16(1), zeros(32), u16(0x0018), u16(0xFFFF), config});
  const Bytes stsd = box("stsd", {full(0, 0, {u32(1), entry})});
  const Bytes stbl = box("stbl", {stsd, emptyTables()});
  const Bytes minf = box("minf", {vmhd, dinf(), stbl});
  const Bytes mdia = box("mdia", {mdhd, hdlr, minf});
  return box("trak", {tkhd, mdia});
}

Bytes Muxer::Init() const {
  std::int64_t width = Info.Width, height = Info.Height;
  // Info stays zero in an H.265 muxer, so without this switch the size would be written as 0 x 0.
  if (HEVC) {
    width = HEVC->Width;
    height = HEVC->Height;
  }
  const Bytes ftyp = box("ftyp", {str("iso5"), u32(0x200), str("iso5iso6mp41")});
  const Bytes mvhd = box("mvhd", {full(0, 0, {u32(0), u32(0), u32(1000), u32(0), u32(0x00010000), u16(0x0100),
                                              zeros(10), unityMatrix(), zeros(24), u32(3)})});
  const Bytes video = videoTrak(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  const auto trex = [](std::uint32_t track) {
    return box("trex", {full(0, 0, {u32(track), u32(1), u32(0), u32(0), u32(0)})});
  };
  Bytes moov;
  if (Audio) {
    // Each track needs its own trex, because its fragments take their defaults from there.
    moov = box("moov", {mvhd, video, audioTrak(*Audio), box("mvex", {trex(1), trex(2)})});
  } else {
    moov = box("moov", {mvhd, video, box("mvex", {trex(1)})});
  }
  Bytes out = ftyp;
  out.insert(out.end(), moov.begin(), moov.end());
  return out;
}

}  // namespace brivanta::fmp4
