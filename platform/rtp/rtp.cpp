#include "platform/rtp/rtp.h"

#include "platform/rtp/srtp.h"

namespace platform::rtp {
namespace {

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t rd32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void put16(std::vector<std::uint8_t>& o, std::uint16_t v) {
  o.push_back(static_cast<std::uint8_t>(v >> 8));
  o.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  put16(o, static_cast<std::uint16_t>(v >> 16));
  put16(o, static_cast<std::uint16_t>(v));
}

platform::Error rtpErr(const char* what) { return platform::Error(std::string("rtp: ") + what); }
platform::Error rtcpErr(const char* what) { return platform::Error(std::string("rtcp: ") + what); }

constexpr std::uint8_t kSR = 200;
constexpr std::uint8_t kRR = 201;
constexpr std::uint8_t kRTPFB = 205;
constexpr std::uint8_t kPSFB = 206;
constexpr std::uint16_t kOneByteProfile = 0xBEDE;

platform::Result<std::vector<ReceptionReport>> receptionBlocks(std::span<const std::uint8_t> b, int count) {
  if (b.size() < static_cast<std::size_t>(count) * 24) return platform::Fail(rtcpErr("report block cut short"));
  std::vector<ReceptionReport> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = b.data() + static_cast<std::size_t>(i) * 24;
    ReceptionReport r;
    r.SSRC = rd32(p);
    r.FractionLost = p[4];
    r.TotalLost = rd32(p + 4) & 0xFFFFFF;
    r.LastSeq = rd32(p + 8);
    r.Jitter = rd32(p + 12);
    r.LastSR = rd32(p + 16);
    r.DelaySR = rd32(p + 20);
    out.push_back(r);
  }
  return out;
}

void putBlocks(std::vector<std::uint8_t>& o, const std::vector<ReceptionReport>& rs) {
  for (const auto& r : rs) {
    put32(o, r.SSRC);
    put32(o, std::uint32_t{r.FractionLost} << 24 | (r.TotalLost & 0xFFFFFF));
    put32(o, r.LastSeq);
    put32(o, r.Jitter);
    put32(o, r.LastSR);
    put32(o, r.DelaySR);
  }
}

// The common header; length fixed up by finish.
std::vector<std::uint8_t> rtcpHeader(std::uint8_t count, std::uint8_t type, std::size_t reserve) {
  std::vector<std::uint8_t> o;
  o.reserve(reserve);
  o.push_back(static_cast<std::uint8_t>(0x80 | (count & 0x1F)));
  o.push_back(type);
  put16(o, 0);
  return o;
}
void rtcpFinish(std::vector<std::uint8_t>& o) {
  const auto words = static_cast<std::uint16_t>(o.size() / 4 - 1);
  o[2] = static_cast<std::uint8_t>(words >> 8);
  o[3] = static_cast<std::uint8_t>(words);
}

}  // namespace

platform::Result<RTPView> viewRTP(std::span<const std::uint8_t> b) {
  if (b.size() < 12) return platform::Fail(rtpErr("packet cut short"));
  if (b[0] >> 6 != 2) return platform::Fail(rtpErr("not version 2"));
  RTPView v;
  RtpPacket& h = v.Header;
  const bool padding = (b[0] & 0x20) != 0;
  const bool extension = (b[0] & 0x10) != 0;
  const std::size_t cc = b[0] & 0x0F;
  h.Marker = (b[1] & 0x80) != 0;
  h.PayloadType = b[1] & 0x7F;
  h.SequenceNumber = rd16(&b[2]);
  h.Timestamp = rd32(&b[4]);
  h.SSRC = rd32(&b[8]);
  std::size_t off = 12 + cc * 4;
  if (b.size() < off) return platform::Fail(rtpErr("CSRC list cut short"));
  if (extension) {
    if (b.size() < off + 4) return platform::Fail(rtpErr("extension cut short"));
    v.ExtensionProfile = rd16(&b[off]);
    const std::size_t words = std::size_t{rd16(&b[off + 2])} * 4;
    off += 4;
    if (b.size() < off + words) return platform::Fail(rtpErr("extension cut short"));
    v.Extension = b.subspan(off, words);
    off += words;
  }
  std::size_t end = b.size();
  if (padding) {
    const std::size_t pad = b[end - 1];
    if (pad == 0 || pad > end - off) return platform::Fail(rtpErr("bad padding"));
    end -= pad;
  }
  v.Payload = b.subspan(off, end - off);
  return v;
}

platform::Result<RtpPacket> parseRTP(std::span<const std::uint8_t> b) {
  auto v = viewRTP(b);
  if (!v) return platform::Fail(v.error());
  RtpPacket p = std::move(v->Header);
  p.Payload.assign(v->Payload.begin(), v->Payload.end());
  return p;
}

void marshalRTP(const RtpPacket& h, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& o) {
  o.clear();
  o.reserve(12 + payload.size() + kProtectRoom);
  o.push_back(0x80);
  o.push_back(static_cast<std::uint8_t>((h.Marker ? 0x80 : 0) | (h.PayloadType & 0x7F)));
  put16(o, h.SequenceNumber);
  put32(o, h.Timestamp);
  put32(o, h.SSRC);
  o.insert(o.end(), payload.begin(), payload.end());
}

std::vector<std::uint8_t> marshal(const RtpPacket& p) {
  std::vector<std::uint8_t> o;
  marshalRTP(p, p.Payload, o);
  return o;
}

void marshalRTP(const RtpPacket& h, std::span<const ExtensionElement> ext, std::span<const std::uint8_t> payload,
                std::vector<std::uint8_t>& o) {
  if (ext.empty()) {
    marshalRTP(h, payload, o);
    return;
  }
  std::size_t body = 0;
  for (const auto& e : ext) body += 1 + e.Data.size();
  const std::size_t words = (body + 3) / 4;
  o.clear();
  o.reserve(16 + words * 4 + payload.size() + kProtectRoom);
  o.push_back(0x90);
  o.push_back(static_cast<std::uint8_t>((h.Marker ? 0x80 : 0) | (h.PayloadType & 0x7F)));
  put16(o, h.SequenceNumber);
  put32(o, h.Timestamp);
  put32(o, h.SSRC);
  put16(o, kOneByteProfile);
  put16(o, static_cast<std::uint16_t>(words));
  for (const auto& e : ext) {
    o.push_back(static_cast<std::uint8_t>(e.ID << 4 | ((e.Data.size() - 1) & 0x0F)));
    o.insert(o.end(), e.Data.begin(), e.Data.end());
  }
  o.resize(16 + words * 4, 0);  // padding bytes of 0 up to a whole word
  o.insert(o.end(), payload.begin(), payload.end());
}

std::optional<std::span<const std::uint8_t>> findExtension(const RTPView& v, std::uint8_t id) {
  if (v.ExtensionProfile != kOneByteProfile) return std::nullopt;
  std::span<const std::uint8_t> b = v.Extension;
  while (!b.empty()) {
    if (b[0] == 0) {  // padding between elements
      b = b.subspan(1);
      continue;
    }
    const std::uint8_t elemID = b[0] >> 4;
    if (elemID == 15) break;  // the rest is to be ignored
    const std::size_t len = std::size_t{b[0] & 0x0Fu} + 1;
    if (b.size() < 1 + len) break;
    if (elemID == id) return b.subspan(1, len);
    b = b.subspan(1 + len);
  }
  return std::nullopt;
}

std::vector<std::uint16_t> nackedSequences(const Nack& n) {
  std::vector<std::uint16_t> out;
  for (const auto& p : n.Pairs) {
    out.push_back(p.PacketID);
    for (int i = 0; i < 16; ++i) {
      if (p.LostPackets >> i & 1) out.push_back(static_cast<std::uint16_t>(p.PacketID + i + 1));
    }
  }
  return out;
}

bool isRTCP(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[1] >= 192 && b[1] <= 223; }

platform::Result<std::vector<RTCPPacket>> parseRTCP(std::span<const std::uint8_t> b) {
  std::vector<RTCPPacket> out;
  if (b.empty()) return platform::Fail(rtcpErr("empty compound"));
  while (!b.empty()) {
    if (b.size() < 4) return platform::Fail(rtcpErr("header cut short"));
    if (b[0] >> 6 != 2) return platform::Fail(rtcpErr("not version 2"));
    const bool padding = (b[0] & 0x20) != 0;
    const int count = b[0] & 0x1F;
    const std::uint8_t type = b[1];
    const std::size_t len = (std::size_t{rd16(&b[2])} + 1) * 4;
    if (b.size() < len) return platform::Fail(rtcpErr("packet cut short"));
    std::span<const std::uint8_t> body = b.subspan(4, len - 4);
    if (padding) {
      const std::size_t pad = b[len - 1];
      if (pad == 0 || pad > body.size()) return platform::Fail(rtcpErr("bad padding"));
      body = body.first(body.size() - pad);
    }
    b = b.subspan(len);
    switch (type) {
      case kSR: {
        if (body.size() < 24) return platform::Fail(rtcpErr("sender report cut short"));
        SenderReport sr;
        sr.SSRC = rd32(&body[0]);
        sr.NTPTime = std::uint64_t{rd32(&body[4])} << 32 | rd32(&body[8]);
        sr.RTPTime = rd32(&body[12]);
        sr.Packets = rd32(&body[16]);
        sr.Octets = rd32(&body[20]);
        auto blocks = receptionBlocks(body.subspan(24), count);
        if (!blocks) return platform::Fail(blocks.error());
        sr.Reports = std::move(*blocks);
        out.emplace_back(std::move(sr));
        break;
      }
      case kRR: {
        if (body.size() < 4) return platform::Fail(rtcpErr("receiver report cut short"));
        ReceiverReport rr;
        rr.SSRC = rd32(&body[0]);
        auto blocks = receptionBlocks(body.subspan(4), count);
        if (!blocks) return platform::Fail(blocks.error());
        rr.Reports = std::move(*blocks);
        out.emplace_back(std::move(rr));
        break;
      }
      case kPSFB: {
        if (body.size() < 8) return platform::Fail(rtcpErr("feedback cut short"));
        const std::uint32_t sender = rd32(&body[0]);
        const std::uint32_t media = rd32(&body[4]);
        if (count == 1) {
          out.emplace_back(PictureLoss{sender, media});
        } else if (count == 4) {
          // The request names its target in its FCI entries, not in the media field.
          if (body.size() < 16) return platform::Fail(rtcpErr("full intra request cut short"));
          out.emplace_back(FullIntra{sender, rd32(&body[8])});
        } else {
          out.emplace_back(OtherRTCP{type, static_cast<std::uint8_t>(count)});
        }
        break;
      }
      case kRTPFB: {
        if (count != 1) {
          out.emplace_back(OtherRTCP{type, static_cast<std::uint8_t>(count)});
          break;
        }
        if (body.size() < 12) return platform::Fail(rtcpErr("nack cut short"));
        Nack n{.Sender = rd32(&body[0]), .Media = rd32(&body[4]), .Pairs = {}};
        for (std::size_t off = 8; off + 4 <= body.size(); off += 4) {
          n.Pairs.push_back({rd16(&body[off]), rd16(&body[off + 2])});
        }
        out.emplace_back(std::move(n));
        break;
      }
      default:
        out.emplace_back(OtherRTCP{type, static_cast<std::uint8_t>(count)});
    }
  }
  return out;
}

std::vector<std::uint8_t> marshal(const SenderReport& sr) {
  const std::size_t n = std::min<std::size_t>(sr.Reports.size(), 31);
  auto o = rtcpHeader(static_cast<std::uint8_t>(n), kSR, 28 + n * 24);
  put32(o, sr.SSRC);
  put32(o, static_cast<std::uint32_t>(sr.NTPTime >> 32));
  put32(o, static_cast<std::uint32_t>(sr.NTPTime));
  put32(o, sr.RTPTime);
  put32(o, sr.Packets);
  put32(o, sr.Octets);
  putBlocks(o, {sr.Reports.begin(), sr.Reports.begin() + static_cast<std::ptrdiff_t>(n)});
  rtcpFinish(o);
  return o;
}

std::vector<std::uint8_t> marshal(const ReceiverReport& rr) {
  const std::size_t n = std::min<std::size_t>(rr.Reports.size(), 31);
  auto o = rtcpHeader(static_cast<std::uint8_t>(n), kRR, 8 + n * 24);
  put32(o, rr.SSRC);
  putBlocks(o, {rr.Reports.begin(), rr.Reports.begin() + static_cast<std::ptrdiff_t>(n)});
  rtcpFinish(o);
  return o;
}

std::vector<std::uint8_t> marshal(const PictureLoss& pli) {
  auto o = rtcpHeader(1, kPSFB, 12);
  put32(o, pli.Sender);
  put32(o, pli.Media);
  rtcpFinish(o);
  return o;
}

std::vector<std::uint8_t> marshal(const Nack& n) {
  auto o = rtcpHeader(1, kRTPFB, 12 + n.Pairs.size() * 4);
  put32(o, n.Sender);
  put32(o, n.Media);
  for (const auto& p : n.Pairs) {
    put16(o, p.PacketID);
    put16(o, p.LostPackets);
  }
  rtcpFinish(o);
  return o;
}

}  // namespace platform::rtp
