#include "internal/flv/flv.h"

#include <algorithm>
#include <cstring>

#include "internal/media/aac.h"
#include "internal/media/adts.h"

namespace brivanta::flv {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::Wrapf;

const platform::Error ErrNotFLV = platform::Error::Sentinel("flv: not an FLV stream");

namespace {
constexpr std::size_t kMaxTag = 4 * 1024 * 1024;
const platform::Error ErrBadAVC = platform::Error::Sentinel("flv: bad AVC configuration");

std::uint32_t be(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

Result<void> Reader::readFull(std::uint8_t* out, std::size_t n) { return in_.ReadFull(std::span(out, n)); }

Result<void> Reader::skip(std::size_t n) {
  std::uint8_t tmp[256];
  while (n > 0) {
    const std::size_t k = std::min(n, sizeof tmp);
    if (auto r = readFull(tmp, k); !r) return r;
    n -= k;
  }
  return {};
}

Result<Tag> Reader::Next() {
  if (!header_) {
    std::uint8_t h[9];
    if (auto r = readFull(h, 9); !r) return Fail(Wrapf(r.error(), "flv: header: {}", r.error()));
    if (h[0] != 'F' || h[1] != 'L' || h[2] != 'V') return Fail(ErrNotFLV);
    const std::uint32_t offset = be(h + 5, 4);
    if (offset < 9 || offset > 1024) return Fail(Errorf("flv: header size {}", offset));
    if (auto r = skip(offset - 9 + 4); !r) return Fail(Wrapf(r.error(), "flv: header: {}", r.error()));
    header_ = true;
  }
  std::uint8_t h[11];
  if (auto r = readFull(h, 11); !r) {
    if (platform::Is(r.error(), platform::ErrEOF) && !platform::Is(r.error(), platform::ErrUnexpectedEOF)) {
      return Fail(r.error());
    }
    return Fail(Wrapf(r.error(), "flv: tag: {}", r.error()));
  }
  const std::uint32_t size = be(h + 1, 3);
  if (size > kMaxTag) return Fail(Errorf("flv: tag of {} bytes", size));
  // Past the tag's header every end is inside the tag, however many bytes
  // of the rest came: only an end between tags is the plain one.
  const auto inside = [](const platform::Error& e) {
    const platform::Error& cause = platform::Is(e, platform::ErrEOF) ? platform::ErrUnexpectedEOF : e;
    return Wrapf(cause, "flv: tag: {}", cause);
  };
  auto body = std::make_shared<Bytes>(size);
  if (auto r = readFull(body->data(), size); !r) return Fail(inside(r.error()));
  if (auto r = skip(4); !r) return Fail(inside(r.error()));
  Tag t;
  t.Type = h[0] & 0x1F;
  t.Time = (std::uint32_t{h[7]} << 24) | be(h + 4, 3);
  t.Body = std::move(body);
  return t;
}

Result<void> Demuxer::avcConfig(ByteView rec) {
  if (rec.size() < 7 || rec[0] != 1) return Fail(ErrBadAVC);
  const std::size_t length = (rec[4] & 0x03u) + 1;
  if (length == 3) return Fail(Errorf("flv: AVC length size 3"));
  std::size_t at = 6;
  const auto entries = [&](std::size_t count, std::vector<Bytes>& out) -> bool {
    for (std::size_t i = 0; i < count; ++i) {
      if (rec.size() - at < 2) return false;
      const std::size_t n = (std::size_t{rec[at]} << 8) | rec[at + 1];
      at += 2;
      if (rec.size() - at < n) return false;
      out.emplace_back(rec.begin() + static_cast<std::ptrdiff_t>(at),
                       rec.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    return true;
  };
  std::vector<Bytes> sps, pps;
  if (!entries(rec[5] & 0x1Fu, sps)) return Fail(ErrBadAVC);
  if (at >= rec.size()) return Fail(ErrBadAVC);
  const std::size_t ppsCount = rec[at++];
  if (!entries(ppsCount, pps)) return Fail(ErrBadAVC);
  nalLength_ = length;
  SeqParams = std::move(sps);
  PicParams = std::move(pps);
  avc_ = true;
  return {};
}

Result<bool> Demuxer::video(const Tag& t, Frame& out) {
  const Bytes& b = *t.Body;
  if (b.size() < 5 || (b[0] & 0x0F) != 7) return false;
  std::int32_t comp = static_cast<std::int32_t>(be(b.data() + 2, 3));
  if (comp & 0x800000) comp -= 0x1000000;
  if (b[1] == 0) {
    if (auto r = avcConfig(ByteView(b).subspan(5)); !r) return Fail(r.error());
    return false;
  }
  if (b[1] != 1 || !avc_) return false;
  std::vector<ByteView> units;
  ByteView rest = ByteView(b).subspan(5);
  while (!rest.empty()) {
    if (rest.size() < nalLength_) return Fail(Errorf("flv: short NAL unit length"));
    const std::size_t n = be(rest.data(), static_cast<int>(nalLength_));
    rest = rest.subspan(nalLength_);
    if (n > rest.size()) return Fail(Errorf("flv: NAL unit of {} bytes in {}", n, rest.size()));
    if (n == 0) continue;
    units.push_back(rest.subspan(0, n));
    rest = rest.subspan(n);
  }
  if (units.empty()) return false;
  out.Video = true;
  out.Time = t.Time;
  out.Key = (b[0] >> 4) == 1;
  out.Composition = comp;
  out.NALUs = std::move(units);
  out.Body = t.Body;
  return true;
}

Result<bool> Demuxer::audio(const Tag& t, Frame& out) {
  const Bytes& b = *t.Body;
  if (b.size() < 2 || (b[0] >> 4) != 10) return false;
  if (b[1] == 0) {
    if (b.size() < 4) return Fail(Errorf("flv: bad AudioSpecificConfig"));
    AudioConfig.assign(b.begin() + 2, b.end());
    aac_ = true;
    return false;
  }
  if (b[1] != 1 || !aac_ || b.size() <= 2) return false;
  out.Video = false;
  out.Time = t.Time;
  out.AAC = ByteView(b).subspan(2);
  out.Body = t.Body;
  return true;
}

Result<Frame> Demuxer::Next() {
  for (;;) {
    auto t = r_.Next();
    if (!t) return Fail(t.error());
    Frame f;
    Result<bool> got = false;
    if (t->Type == 8) {
      got = audio(*t, f);
    } else if (t->Type == 9) {
      got = video(*t, f);
    }
    if (!got) return Fail(got.error());
    if (*got) return f;
  }
}

Result<Bytes> ADTS(ByteView asc, ByteView frame) {
  auto c = media::ParseASC(asc);
  if (!c) return Fail(Errorf("flv: short AudioSpecificConfig"));
  media::ADTSHeader h{.Config = *c, .CRC = false, .Blocks = 1, .FrameLen = 0};
  h.FrameLen = h.HeaderLen() + frame.size();
  Bytes out;
  if (auto r = media::WriteADTSHeader(h, out); !r) {
    if (platform::Is(r.error(), media::ErrADTSTooLong)) return Fail(Errorf("flv: AAC frame of {} bytes", frame.size()));
    return Fail(Errorf("flv: AAC object {}, rate index {}, channels {}", unsigned{c->Object}, unsigned{c->RateIdx},
                       unsigned{c->Channels}));
  }
  out.reserve(h.FrameLen);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

}  // namespace brivanta::flv
