/*
 * Gathers counts while a live view runs and turns a copy of them into one line of text at its end.
 * H.264 is read from the RTP payloads themselves, while H.265 is read as whole access units before
 * packetizing, its packets being counted afterwards. Both ways share width as the sign that a
 * parameter set has been read: while it is 0 they keep looking, and the first set that parses
 * fixes size, profile and level.
 */
#include "internal/hapcam/stats.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/fmp4/hevc.h"
#include "internal/fmp4/sps.h"
#include "platform/hex.h"
#include "platform/rounding.h"
#include "platform/strings.h"

namespace brivanta::hapcam {

void streamStats::video(bool marker, std::span<const std::uint8_t> payload, std::int64_t mtu,
                        platform::Clock::Time now) {
  // Base of the rates in summaryLine, so the camera's start-up time does not lower them.
  if (!first) first = now;
  ++packets;
  octets += static_cast<std::int64_t>(payload.size());
  if (marker) ++frames;
  // 12 is the fixed RTP header. With an MTU of 1378 a payload of 1366 just fits and 1367 is over.
  if (mtu > 0 && static_cast<std::int64_t>(payload.size()) + 12 > mtu) ++oversize;
  if (width != 0) return;
  const auto sps = spsIn(payload);
  if (!sps) return;
  auto parsed = fmp4::ParseSPS(*sps);
  if (!parsed) return;
  width = static_cast<int>(parsed->Width);
  height = static_cast<int>(parsed->Height);
  profile = parsed->Profile;
  level = parsed->Level;
}

void streamStats::hevcPicture(std::span<const std::uint8_t> unit) {
  for (fmp4::ByteView nal : fmp4::SplitAnnexB(unit)) {
    // An H.265 NAL unit header takes two bytes.
    if (nal.size() < 2) continue;
    const unsigned type = fmp4::HEVCType(nal);
    if (type == 33 && width == 0) {
      auto info = fmp4::ParseHEVCSPS(nal);
      if (info) {
        width = static_cast<int>(info->Width);
        height = static_cast<int>(info->Height);
        // The low five bits are the profile number; the upper three hold profile space and tier.
        profile = info->PTL[0] & 0x1F;
        // Thirty times the level: 63 stands for level 2.1.
        level = info->PTL[11];
        hevc = true;
      }
    } else if (type >= 16 && type <= 23) {
      ++keys;
      // Stops at the first key slice, so a picture cut into several slices counts once.
      return;
    }
  }
}

std::optional<std::span<const std::uint8_t>> spsIn(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  const unsigned type = payload[0] & 0x1F;
  if (type == 7) return payload;
  if (type != 24) return std::nullopt;
  std::size_t pos = 1;
  // pos never passes the end, so the unsigned subtraction can't wrap.
  while (payload.size() - pos >= 2) {
    const std::size_t size = (std::size_t{payload[pos]} << 8) | payload[pos + 1];
    pos += 2;
    // A size beyond the payload means it is cut short, and the rest can't be split reliably.
    if (size > payload.size() - pos) break;
    const auto unit = payload.subspan(pos, size);
    pos += size;
    if (!unit.empty() && (unit[0] & 0x1F) == 7) return unit;
  }
  return std::nullopt;
}

std::string summaryLine(const summaryInput& in, platform::Clock::Time now) {
  using std::chrono::duration;
  using std::chrono::seconds;
  const streamStats& st = in.st;

  std::string name = in.name;
  if (name.empty()) name = "stream " + platform::HexEncode(std::span(in.id).first(4));
  const seconds ran = platform::RoundSecond(now - st.start);
  std::string line = fmt::format("camera {}: live view ended after {}", name, platform::FormatDuration(ran));
  if (!in.reason.empty()) line += fmt::format(" ({})", in.reason);
  if (in.video) {
    const auto& v = *in.video;
    line += fmt::format("; Home asked for {}x{} at {} fps, {} kbit/s, MTU {}", v.Resolution.Width,
                        v.Resolution.Height, v.Resolution.FPS, v.RTP.MaxBitrate, v.RTP.MTU);
  }
  // Without packets there are no rates or losses to tell, and the audio part is left out too.
  if (st.packets == 0) return line + "; no video from the camera";

  line += "; the camera sent ";
  if (st.hevc) {
    line += fmt::format("{}x{} (H.265 profile {} level {}), {} key frames, ", st.width, st.height, int{st.profile},
                        int{st.level}, st.keys);
  } else if (st.width > 0) {
    line += fmt::format("{}x{} (H.264 profile {} level {}), ", st.width, st.height, int{st.profile}, int{st.level});
  } else if (st.keys > 0) {
    // Key pictures are counted for H.265 alone, so they name the codec even when no SPS could be
    // read.
    line += fmt::format("H.265 with no SPS, {} key frames, ", st.keys);
  }
  double s = 0;
  if (st.first) s = duration<double>(now - *st.first).count();
  // Also covers a view that ends at the moment of its first packet: 300 frames then read as 300
  // fps.
  if (!(s > 0)) s = 1;
  // 5,000,000 bytes in 10 s are 40,000 kbit, so 4000 kbit/s. Headers are not included.
  line += fmt::format("{:.0f} fps, {:.0f} kbit/s", st.frames / s, static_cast<double>(st.octets) * 8 / 1000 / s);
  line += fmt::format("; {} packets missing from the camera, {} late", st.missing, st.late);
  if (st.oversize > 0) line += fmt::format(", {} over the MTU", st.oversize);
  line += fmt::format("; Home lost {}", in.lost);
  if (in.audio) {
    line += fmt::format("; audio {} packets in, {} out at {} ms", in.audioIn, in.audioOut, in.audio->PacketTime);
  }
  return line;
}

}  // namespace brivanta::hapcam
