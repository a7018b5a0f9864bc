/*
 * Turns an access unit into RTP packets in two steps: payloads are first cut from the NAL units
 * without a lock, then numbered under mu_. Concurrent calls therefore each get an unbroken run of
 * sequence numbers.
 */
#include "internal/cloudlive/packer.h"

#include <algorithm>

#include "internal/media/annexb.h"
#include "platform/random.h"

namespace brivanta::cloudlive {

std::uint32_t randSSRC() {
  std::uint8_t b[4] = {};
  // Without secure random bytes the number comes from RandomBelow, over the same 32-bit range.
  if (!platform::SecureRandom(b)) return static_cast<std::uint32_t>(platform::RandomBelow(std::uint64_t{1} << 32));
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

H264Packer::H264Packer(std::uint32_t ssrc)
    : ssrc_(ssrc), seq_(static_cast<std::uint16_t>(platform::RandomBelow(32767))) {}

std::vector<hapcam::RtpPacket> H264Packer::packets(std::span<const std::uint8_t> unit, std::uint32_t time) {
  constexpr std::size_t kRoom = kMTU - 12;  // the RTP header's 12 bytes
  std::vector<std::vector<std::uint8_t>> payloads;
  for (media::ByteView nal : media::SplitAnnexB(unit)) {
    if (nal.empty()) continue;
    const std::uint8_t type = nal[0] & 0x1F;
    if (type == 9 || type == 12) continue;  // delimiters and filler carry nothing for Home
    if (nal.size() <= kRoom) {
      payloads.emplace_back(nal.begin(), nal.end());
      continue;
    }
    // FU-A: the NAL header's NRI and type move into the indicator and the
    // fragment header; every fragment carries part of the rest.
    const std::uint8_t indicator = (nal[0] & 0xE0) | 28;
    std::size_t at = 1;
    while (at < nal.size()) {
      // Two bytes go to the indicator and header, leaving 1186: a 2501-byte NAL unit, less its
      // first byte, becomes 1186, 1186 and 128.
      const std::size_t n = std::min(kRoom - 2, nal.size() - at);
      std::uint8_t header = type;
      // A NAL unit that gets here exceeds 1188 bytes, so it makes at least two fragments and no
      // fragment carries both the start and the end bit.
      if (at == 1) header |= 0x80;
      if (at + n == nal.size()) header |= 0x40;
      std::vector<std::uint8_t> p = {indicator, header};
      p.insert(p.end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
               nal.begin() + static_cast<std::ptrdiff_t>(at + n));
      payloads.push_back(std::move(p));
      at += n;
    }
  }
  std::vector<hapcam::RtpPacket> out;
  out.reserve(payloads.size());
  std::lock_guard lk(mu_);
  for (auto& p : payloads) {
    out.push_back({.Marker = false,
                   .PayloadType = kPayloadType,
                   .SequenceNumber = seq_++,
                   .Timestamp = time,
                   .SSRC = ssrc_,
                   .Payload = std::move(p)});
  }
  // A unit of delimiters and filler alone yields no packets, and back() needs one.
  if (!out.empty()) out.back().Marker = true;
  return out;
}

}  // namespace brivanta::cloudlive
