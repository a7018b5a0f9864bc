/*
 * Reads and writes ADTS headers by shifting fields in and out of the seven fixed bytes. Reading
 * has two stages, first the fields and then the lengths, and ParseADTS joins them for a caller
 * that holds the whole frame. The writer makes its checks before it touches the output.
 */
#include "internal/media/adts.h"

namespace brivanta::media {

const platform::Error ErrADTSShort = platform::Error::Sentinel("media: ADTS header cut short");
const platform::Error ErrADTSSync = platform::Error::Sentinel("media: no ADTS sync word");
const platform::Error ErrADTSLength = platform::Error::Sentinel("media: ADTS frame shorter than its header");
const platform::Error ErrADTSCut = platform::Error::Sentinel("media: ADTS frame cut short");
const platform::Error ErrADTSField = platform::Error::Sentinel("media: ADTS header cannot carry the stream");
const platform::Error ErrADTSTooLong = platform::Error::Sentinel("media: ADTS frame longer than 8191 bytes");

namespace {
constexpr std::size_t kFixedHeader = 7;
}  // namespace

platform::Result<ADTSHeader> ParseADTSHeader(ByteView in) {
  if (in.size() < kFixedHeader) return platform::Fail(ErrADTSShort);
  // Sync word 0xFFF and layer 0; the MPEG version bit may be either.
  if (in[0] != 0xFF || (in[1] & 0xF6) != 0xF0) return platform::Fail(ErrADTSSync);
  ADTSHeader h;
  // The bit says that protection is absent, so 0 means CRC words follow.
  h.CRC = (in[1] & 1) == 0;
  h.Config.Object = static_cast<std::uint8_t>((in[2] >> 6) + 1);
  h.Config.RateIdx = static_cast<std::uint8_t>((in[2] >> 2) & 0x0F);
  h.Config.Channels = static_cast<std::uint8_t>(((in[2] & 1) << 2) | (in[3] >> 6));
  // The 13 bits lie across three bytes as 2, 8 and 3: bytes 0x80, 0x2b, 0x3f give 0 + 344 + 1 =
  // 345.
  h.FrameLen = (std::size_t{in[3] & 3u} << 11) | (std::size_t{in[4]} << 3) | (in[5] >> 5);
  h.Blocks = (in[6] & 3) + 1;
  return h;
}

platform::Result<void> CheckADTSLength(const ADTSHeader& h, std::size_t available) {
  // Payload subtracts the header length from FrameLen, and the unsigned result would wrap for a
  // shorter frame.
  if (h.FrameLen < h.HeaderLen()) return platform::Fail(ErrADTSLength);
  if (available < h.FrameLen) return platform::Fail(ErrADTSCut);
  return {};
}

platform::Result<ADTSHeader> ParseADTS(ByteView in) {
  auto h = ParseADTSHeader(in);
  if (!h) return h;
  if (auto r = CheckADTSLength(*h, in.size()); !r) return platform::Fail(r.error());
  return h;
}

platform::Result<void> WriteADTSHeader(const ADTSHeader& h, std::vector<std::uint8_t>& out) {
  const AACConfig& c = h.Config;
  if (c.Object < 1 || c.Object > 4 || c.RateIdx > 12 || c.Channels > 7 || h.Blocks < 1 || h.Blocks > 4) {
    return platform::Fail(ErrADTSField);
  }
  if (h.FrameLen < h.HeaderLen()) return platform::Fail(ErrADTSLength);
  if (h.FrameLen > kADTSMaxFrame) return platform::Fail(ErrADTSTooLong);
  const std::size_t n = h.FrameLen;
  // The 0x1F and the 0xFC carry the eleven set bits of buffer fullness, five in one byte and six
  // in the next.
  out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(h.CRC ? 0xF0 : 0xF1),
                         static_cast<std::uint8_t>(((c.Object - 1) << 6) | (c.RateIdx << 2) | (c.Channels >> 2)),
                         static_cast<std::uint8_t>(((c.Channels & 3) << 6) | (n >> 11)),
                         static_cast<std::uint8_t>((n >> 3) & 0xFF), static_cast<std::uint8_t>(((n & 7) << 5) | 0x1F),
                         static_cast<std::uint8_t>(0xFC | (h.Blocks - 1))});
  // Zero bytes for the position and CRC words: none without CRC, and 13 - 7 = 6 with CRC and three
  // blocks.
  out.resize(out.size() + (h.HeaderLen() - kFixedHeader), 0);
  return {};
}

}  // namespace brivanta::media
