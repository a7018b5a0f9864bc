// What a remote view puts on the wire: the offer's SDP capped to the
// camera's settings, the SFrame senders of its two streams, and each H.265
// access unit or Opus packet sealed as one frame and cut into RTP packets.
#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "internal/fmp4/hevc.h"
#include "internal/hapcam/webrtc.h"
#include "platform/random.h"

namespace brivanta::hapcam {
namespace {

constexpr std::string_view kRIDExtension = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
constexpr std::uint8_t kFirstPiece = 0x80, kLastPiece = 0x40;
constexpr unsigned kDelimiterType = 35;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The number after "a=extmap:", when the line begins with it and a digit.
std::optional<int> extmapID(std::string_view line) {
  constexpr std::string_view kExtmap = "a=extmap:";
  if (!startsWith(line, kExtmap)) return std::nullopt;
  const std::string_view rest = line.substr(kExtmap.size());
  int id = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (ec != std::errc{} || end == rest.data()) return std::nullopt;
  return id;
}

// An odd 32-bit number from the secure random source, read big-endian.
platform::Result<std::uint32_t> oddRandom() {
  std::array<std::uint8_t, 4> b{};
  if (auto r = platform::SecureRandom(b); !r) return platform::Fail(platform::Wrap(r.error(), "hapcam"));
  return (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]) | 1u;
}

// The first time stamp and sequence number of a stream: odd random numbers.
// The time stamp offset makes the first frame's time that number.
bool baseStream(std::uint32_t firstTime, std::uint32_t& tsOff, std::uint16_t& seq) {
  auto ts = oddRandom();
  auto sq = oddRandom();
  if (!ts || !sq) return false;
  tsOff = *ts - firstTime;
  seq = static_cast<std::uint16_t>(*sq);
  return true;
}

}  // namespace

std::string addRID(std::string_view sdp, const Secure& s) {
  std::string text;
  text.reserve(sdp.size());
  for (std::size_t i = 0; i < sdp.size(); ++i) {
    if (sdp[i] == '\r' && i + 1 < sdp.size() && sdp[i + 1] == '\n') continue;
    text += sdp[i];
  }
  std::vector<std::string> lines;
  for (std::size_t from = 0;;) {
    const std::size_t lf = text.find('\n', from);
    lines.emplace_back(text.substr(from, lf == std::string::npos ? std::string::npos : lf - from));
    if (lf == std::string::npos) break;
    from = lf + 1;
  }

  const auto video = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return startsWith(l, "m=video"); });
  if (video == lines.end()) return std::string(sdp);
  const std::size_t start = static_cast<std::size_t>(video - lines.begin());
  // One past the section's last line.
  std::size_t end = lines.size();
  for (std::size_t i = start + 1; i < lines.size(); ++i) {
    if (startsWith(lines[i], "m=")) {
      end = i;
      break;
    }
  }
  if (end == lines.size() && end > start + 1 && lines.back().empty()) --end;

  std::size_t bw = start + 1;
  for (std::size_t i = start + 1; i < end; ++i) {
    if (startsWith(lines[i], "c=")) {
      bw = i + 1;
      break;
    }
  }
  const long long peak = static_cast<long long>(s.Kbps) * 3 / 2;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(bw),
               {fmt::format("b=AS:{}", peak), fmt::format("b=TIAS:{}", peak * 1000)});
  end += 2;

  std::set<int> used;
  bool mapped = false;
  for (const std::string& l : lines) {
    if (auto id = extmapID(l)) {
      used.insert(*id);
      if (l.find(kRIDExtension) != std::string::npos) mapped = true;
    }
  }
  std::vector<std::string> tail;
  if (!mapped) {
    int id = 1;
    while (id < 14 && used.contains(id)) ++id;
    tail.push_back(fmt::format("a=extmap:{} {}", id, kRIDExtension));
  }
  tail.push_back(fmt::format("a=rid:1 send max-width={};max-height={};max-fps={};max-br={}", s.Width, s.Height,
                             s.FPS, peak * 1000));
  tail.emplace_back("a=simulcast:send 1");
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), tail.begin(), tail.end());

  std::string out;
  out.reserve(text.size() + 256);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

std::vector<std::uint8_t> avcc(std::span<const std::uint8_t> annexB) {
  std::vector<std::uint8_t> out;
  out.reserve(annexB.size() + 16);
  for (const fmp4::ByteView nal : fmp4::SplitAnnexB(annexB)) {
    if (nal.size() <= 1 || fmp4::HEVCType(nal) == kDelimiterType) continue;
    const auto n = static_cast<std::uint32_t>(nal.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

platform::Result<pellow::sframe::Sender> streamSender(pellow::sframe::Suite suite, std::span<const std::uint8_t> base,
                                                      std::uint32_t ssrc) {
  auto streamKey = pellow::sframe::StreamBaseKey(base, ssrc);
  if (!streamKey) return platform::Fail(streamKey.error());
  auto key = pellow::sframe::NewKey(suite, rtcSession::kKeyID, *streamKey);
  if (!key) return platform::Fail(key.error());
  return pellow::sframe::Sender{std::move(*key)};
}

void rtcSession::hevc(std::span<const std::uint8_t> unit, std::uint32_t time) {
  if (done.Done()) return;
  const std::vector<std::uint8_t> plain = avcc(unit);
  if (plain.empty()) return;
  std::lock_guard lk(vmu);
  if (!vBased) {
    if (!baseStream(time, vTSOff, vSeq)) return;
    vBased = true;
  }
  const std::vector<std::uint8_t> sealed = vs->Protect(plain);
  vSeq = write(*vt, sealed, time + vTSOff, true, vSeq);
  ++frames;
}

void rtcSession::audio(const platform::rtp::RtpPacket& p) {
  if (p.Payload.empty() || cam.micOff.load() || done.Done()) return;
  std::lock_guard lk(amu);
  if (!aBased) {
    if (!baseStream(p.Timestamp, aTSOff, aSeq)) return;
    aBased = true;
  }
  const std::vector<std::uint8_t> sealed = as->Protect(p.Payload);
  aSeq = write(*at, sealed, p.Timestamp + aTSOff, p.Marker, aSeq);
}

std::uint16_t rtcSession::write(platform::webrtc::LocalTrack& track, std::span<const std::uint8_t> sealed,
                                std::uint32_t ts, bool marker, std::uint16_t seq) {
  platform::rtp::RtpPacket p{.Marker = false, .PayloadType = 0, .SequenceNumber = 0, .Timestamp = ts, .SSRC = 0,
                             .Payload = {}};
  for (std::size_t off = 0; off < sealed.size() || off == 0; off += kPiece) {
    const std::size_t n = std::min(kPiece, sealed.size() - off);
    const bool first = off == 0, last = off + n >= sealed.size();
    p.Payload.resize(1 + n);
    p.Payload[0] = static_cast<std::uint8_t>((first ? kFirstPiece : 0) | (last ? kLastPiece : 0));
    std::copy_n(sealed.begin() + static_cast<std::ptrdiff_t>(off), n, p.Payload.begin() + 1);
    p.Marker = last && marker;
    p.SequenceNumber = seq++;
    if (auto r = track.WriteRTP(p); !r && !platform::Is(r.error(), platform::webrtc::ErrClosedPipe)) {
      cam.logf("camera: {}: {}", String(), r.error().Text());
      return seq;
    }
    if (last) break;
  }
  return seq;
}

}  // namespace brivanta::hapcam
