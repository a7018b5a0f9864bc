/*
 * Accepts ADTS frames that a track can carry and builds the sound track's trak box from the inside
 * out, leaf boxes first. A configuration such as the one ParseADTS returns supplies the rate,
 * channels and decoder setup that audioTrak and esds write. The sample tables have no entries,
 * because the samples are described in the fragments.
 */
#include "internal/fmp4/aac.h"

#include "internal/media/adts.h"

namespace brivanta::fmp4 {

using namespace internal;

const platform::Error ErrNotADTS = platform::Error::Sentinel("fmp4: not an ADTS frame");

platform::Result<ADTSFrame> ParseADTS(ByteView f) {
  auto h = media::ParseADTS(f);
  if (!h || h->Blocks != 1 || h->Config.Rate() == 0 || h->Config.Channels == 0) return platform::Fail(ErrNotADTS);
  return ADTSFrame{.Config = h->Config, .Payload = h->Payload(f)};
}

namespace internal {

namespace {
// A descriptor: tag, one length byte, contents.
Bytes descriptor(std::uint8_t tag, std::initializer_list<ByteView> parts) {
  Bytes out{tag, 0};
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  // The length is patched in once the contents are known and leaves out the tag and length bytes.
  // Contents must stay under 128 bytes, since the top bit would announce another length byte; the
  // ES descriptor has 2 + 1 + 19 + 3 = 25.
  out[1] = static_cast<std::uint8_t>(out.size() - 2);
  return out;
}
}  // namespace

Bytes esds(std::uint16_t esID, const AAC& a) {
  const auto asc = a.ASC();
  const Bytes specific = descriptor(5, {asc});
  const Bytes decoder = descriptor(4, {Bytes{0x40, 0x15}, zeros(3), u32(0), u32(0), specific});
  const Bytes sl = descriptor(6, {Bytes{2}});
  const Bytes es = descriptor(3, {u16(esID), Bytes{0}, decoder, sl});
  return box("esds", {full(0, 0, {es})});
}

Bytes emptyTables() {
  const Bytes stts = box("stts", {full(0, 0, {u32(0)})});
  const Bytes stsc = box("stsc", {full(0, 0, {u32(0)})});
  const Bytes stsz = box("stsz", {full(0, 0, {u32(0), u32(0)})});
  const Bytes stco = box("stco", {full(0, 0, {u32(0)})});
  Bytes out;
  for (const Bytes* b : {&stts, &stsc, &stsz, &stco}) out.insert(out.end(), b->begin(), b->end());
  return out;
}

Bytes dinf() {
  // Flag 1 says the media is in the same file, so the url entry carries no string.
  return box("dinf", {box("dref", {full(0, 0, {u32(1), box("url ", {full(0, 1, {})})})})});
}

Bytes audioTrak(const AAC& a) {
  const std::uint32_t rate = a.Rate();
  const Bytes tkhd = box("tkhd", {full(0, 3, {u32(0), u32(0), u32(2), u32(0), u32(0), zeros(8), u16(0), u16(1),
                                              u16(0x0100), u16(0), unityMatrix(), u32(0), u32(0)})});
  // The timescale is the sample rate, so Muxer::Fragment can give an AAC frame a duration of 1024
  // ticks.
  const Bytes mdhd = box("mdhd", {full(0, 0, {u32(0), u32(0), u32(rate), u32(0), u16(0x55C4), u16(0)})});
  const Bytes hdlr = box("hdlr", {full(0, 0, {u32(0), str("soun"), zeros(12), str("SoundHandler"), zeros(1)})});
  const Bytes smhd = box("smhd", {full(0, 0, {u16(0), u16(0)})});
  // The rate field is 16.16 fixed point and holds the low 16 bits of the rate: 88200 is written as
  // 22664, while mdhd has the full value.
  const Bytes mp4a = box("mp4a", {zeros(6), u16(1), zeros(8), u16(a.Channels), u16(16), u16(0), u16(0),
                                  u32((rate & 0xFFFF) << 16), esds(2, a)});
  const Bytes stsd = box("stsd", {full(0, 0, {u32(1), mp4a})});
  const Bytes stbl = box("stbl", {stsd, emptyTables()});
  const Bytes minf = box("minf", {smhd, dinf(), stbl});
  const Bytes mdia = box("mdia", {mdhd, hdlr, minf});
  return box("trak", {tkhd, mdia});
}

}  // namespace internal
}  // namespace brivanta::fmp4
