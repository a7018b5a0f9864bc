#pragma once
// Test fixtures for recording: a camera Source that hands its sink to the
// test (which then plays the camera), H.264 access units as RFC 6184 RTP
// packets, AAC-LC frames with their ADTS header, the selected recording
// configuration Home's hub writes, and a look into the boxes of a fragment.
//
// Thread-safety: the source's accessors may be called from any task.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "internal/fmp4/testdata/media.h"
#include "internal/hapcam/source.h"
#include "internal/hapcam/testdata/home.h"
#include "internal/media/annexb.h"
#include "pellow/tlv8/tlv8.h"
#include "platform/context.h"

namespace brivanta::hapcam::testing {

// A 1280x720 High-profile SPS as x264 writes it, and a PPS.
inline const Bytes kSPS = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50, 0x05, 0xbb, 0x01, 0x10, 0x00,
                           0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc0, 0xf1, 0x83, 0x19, 0x60};
inline const Bytes kPPS = {0x68, 0xeb, 0xec, 0xb2, 0x2c};

// The RTP packets of one access unit's NAL units: one NAL unit each (FU-A
// for a NAL unit longer than 1200 bytes), the marker on the last.
inline std::vector<RtpPacket> Packetize(const std::vector<Bytes>& nals, std::uint32_t time, std::uint16_t& seq) {
  std::vector<RtpPacket> out;
  auto packet = [&](Bytes payload) {
    out.push_back(RtpPacket{.Marker = false, .PayloadType = 96, .SequenceNumber = seq++, .Timestamp = time,
                            .SSRC = 0x1234, .Payload = std::move(payload)});
  };
  constexpr std::size_t kMax = 1200;
  for (const Bytes& n : nals) {
    if (n.size() <= kMax) {
      packet(n);
      continue;
    }
    for (std::size_t at = 1; at < n.size(); at += kMax) {
      const std::size_t len = std::min(kMax, n.size() - at);
      Bytes fu{static_cast<std::uint8_t>((n[0] & 0xE0) | 28), static_cast<std::uint8_t>(n[0] & 0x1F)};
      if (at == 1) fu[1] |= 0x80;
      if (at + len == n.size()) fu[1] |= 0x40;
      fu.insert(fu.end(), n.begin() + static_cast<std::ptrdiff_t>(at),
                n.begin() + static_cast<std::ptrdiff_t>(at + len));
      packet(std::move(fu));
    }
  }
  if (!out.empty()) out.back().Marker = true;
  return out;
}

// The packets of a made-up access unit: a key unit carries the SPS and PPS
// before its IDR slice; slice bytes gives the slice's size.
inline std::vector<RtpPacket> H264Unit(std::uint32_t time, bool key, std::uint16_t& seq, std::size_t sliceBytes = 64) {
  std::vector<Bytes> nals;
  if (key) {
    nals.push_back(kSPS);
    nals.push_back(kPPS);
  }
  Bytes slice(std::max<std::size_t>(sliceBytes, 2), 0x5A);
  slice[0] = key ? 0x65 : 0x41;
  nals.push_back(std::move(slice));
  return Packetize(nals, time, seq);
}

// One AAC-LC ADTS frame, 16 kHz mono (sampling-frequency index 8), whose
// payload is n bytes of fill.
inline Bytes ADTS(std::size_t n = 32, std::uint8_t fill = 0x21) {
  const std::size_t len = 7 + n;
  Bytes f = {0xFF,
             0xF1,
             static_cast<std::uint8_t>((1 << 6) | (8 << 2)),
             static_cast<std::uint8_t>((1 << 6) | ((len >> 11) & 3)),
             static_cast<std::uint8_t>(len >> 3),
             static_cast<std::uint8_t>(((len & 7) << 5) | 0x1F),
             0xFC};
  f.insert(f.end(), n, fill);
  return f;
}

// The selected recording configuration Home's hub writes: fragmented MP4 of
// H.264 at 1920x1080, AAC-LC mono at 16 kHz.
inline Bytes SelectedRecording(std::int64_t fragmentMS, std::uint8_t videoCodec = 0, std::uint8_t container = 0) {
  namespace t = pellow::tlv8;
  const Bytes rec = t::Encode({t::Uint(1, 4000), t::Uint(2, 1),
                               t::Item{3, t::Encode({t::Byte(1, container),
                                                     t::Item{2, t::Encode({t::Uint(1, static_cast<std::uint64_t>(fragmentMS))})}})}});
  const Bytes video = t::Encode({t::Byte(1, videoCodec),
                                 t::Item{2, t::Encode({t::Byte(1, 2), t::Byte(2, 2), t::Uint(3, 2000), t::Uint(4, 4000)})},
                                 t::Item{3, t::Encode({t::Uint(1, 1920), t::Uint(2, 1080), t::Uint(3, 30)})}});
  const Bytes audio = t::Encode(
      {t::Byte(1, 0), t::Item{2, t::Encode({t::Byte(1, 1), t::Byte(2, 0), t::Byte(3, 1), t::Uint(4, 24)})}});
  return t::Encode({t::Item{1, rec}, t::Item{2, video}, t::Item{3, audio}});
}

// Where the box type occurs in b, from at; npos when it does not.
inline std::size_t FindBox(const Bytes& b, std::string_view type, std::size_t at = 0) {
  for (std::size_t i = std::max<std::size_t>(at, 4); i + 4 <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, type.data(), 4) == 0) return i;
  }
  return std::string_view::npos;
}
inline int CountBoxes(const Bytes& b, std::string_view type) {
  int n = 0;
  for (std::size_t i = FindBox(b, type); i != std::string_view::npos; i = FindBox(b, type, i + 4)) ++n;
  return n;
}
inline std::uint32_t BE32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// The sample count of the n-th trun box (0: the video track's).
inline std::uint32_t TrunSamples(const Bytes& b, int n = 0) {
  std::size_t at = FindBox(b, "trun");
  for (; n > 0 && at != std::string_view::npos; --n) at = FindBox(b, "trun", at + 4);
  return at == std::string_view::npos ? 0 : BE32(b, at + 8);
}
// The base decode time of the n-th tfdt box.
inline std::uint64_t TfdtTime(const Bytes& b, int n) {
  std::size_t at = FindBox(b, "tfdt");
  for (; n > 0 && at != std::string_view::npos; --n) at = FindBox(b, "tfdt", at + 4);
  if (at == std::string_view::npos) return ~std::uint64_t{0};
  if (b[at + 4] == 1) return std::uint64_t{BE32(b, at + 8)} << 32 | BE32(b, at + 12);
  return BE32(b, at + 8);
}

// A clip: H.264 access units (NAL units without start codes or delimiters)
// and ADTS frames, as ffmpeg writes them to an Annex B file with access unit
// delimiters and to an ADTS file.
struct Clip {
  std::vector<std::vector<Bytes>> units;
  std::vector<Bytes> sound;
};

inline Clip ReadClip(const std::filesystem::path& video, const std::filesystem::path& audio) {
  Clip c;
  const Bytes v = fmp4::testing::ReadFile(video);
  for (fmp4::ByteView n : media::SplitAnnexB(v)) {
    if (n.empty()) continue;
    if ((n[0] & 0x1F) == 9 || c.units.empty()) c.units.emplace_back();
    if ((n[0] & 0x1F) != 9) c.units.back().emplace_back(n.begin(), n.end());
  }
  const Bytes a = fmp4::testing::ReadFile(audio);
  for (std::size_t at = 0; at + 7 <= a.size();) {
    const std::size_t len = (std::size_t{a[at + 3]} & 3) << 11 | std::size_t{a[at + 4]} << 3 | a[at + 5] >> 5;
    if (len < 7 || at + len > a.size()) break;
    c.sound.emplace_back(a.begin() + static_cast<std::ptrdiff_t>(at), a.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  return c;
}

// A camera source for the recording feed: each Live makes a FakeStream and
// keeps the sink and context, for the test to play the camera.
class RecordingSource final : public Source {
 public:
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context& ctx, Sink s) override {
    std::lock_guard lk(mu_);
    ++lives_;
    sink_ = std::move(s);
    ctx_ = ctx;
    stream_ = std::make_shared<FakeStream>();
    cv_.notify_all();
    return std::shared_ptr<Stream>(stream_);
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override {
    return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9};
  }

  // Waits (bounded) until Live was called n times; false when it was not.
  bool WaitLive(int n = 1) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return lives_ >= n; });
  }
  int Lives() {
    std::lock_guard lk(mu_);
    return lives_;
  }
  // The latest stream's context, and its stream.
  platform::Context LiveCtx() {
    std::lock_guard lk(mu_);
    return ctx_;
  }
  std::shared_ptr<FakeStream> Latest() {
    std::lock_guard lk(mu_);
    return stream_;
  }

  // The latest sink.
  Sink Sinks() {
    std::lock_guard lk(mu_);
    return sink_;
  }
  // The camera's media, into the latest sink.
  void Unit(std::uint32_t time, bool key, std::size_t sliceBytes = 64) {
    Sink s = Sinks();
    for (auto& p : H264Unit(time, key, seq_, sliceBytes)) s.Video(std::move(p));
  }
  void Audio(std::uint32_t time, std::size_t n = 32) {
    Sink s = Sinks();
    const Bytes f = ADTS(n);
    s.AAC(f, time);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  int lives_ = 0;
  Sink sink_;
  platform::Context ctx_ = platform::Context::Background();
  std::shared_ptr<FakeStream> stream_;
  std::uint16_t seq_ = 0;  // the test's task only
};

}  // namespace brivanta::hapcam::testing
