#pragma once
// Test fixtures for live views: a fake camera Source whose stream records
// key-frame requests and talk-back, and a fake Home that writes the camera's
// setup and selected-configuration values and receives its media on two
// loopback UDP sockets, decrypting with the keys it handed out.
//
// Thread-safety: the fake stream's counters may be read from any task.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/rtp.h"
#include "internal/hapcam/rtp.h"
#include "pellow/camera/formats.h"
#include "pellow/hap/value.h"
#include "pellow/tlv8/tlv8.h"
#include "platform/context.h"
#include "platform/net/udp.h"

namespace brivanta::hapcam::testing {

using Bytes = std::vector<std::uint8_t>;

class FakeStream final : public Stream {
 public:
  FakeStream() {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    done_ = ctx;
    end_ = cancel;
  }
  void Close() override { closed = true; }
  platform::Context Done() override { return done_; }
  void KeyFrame() override {
    std::lock_guard lk(mu_);
    keyFrames++;
    cv_.notify_all();
  }
  void Talk(RtpPacket p) override {
    std::lock_guard lk(mu_);
    talk.push_back(std::move(p));
    cv_.notify_all();
  }
  // Ends the stream as a camera would by itself.
  void End() { end_(); }

  int KeyFrames() {
    std::lock_guard lk(mu_);
    return keyFrames;
  }
  // Waits (bounded) until at least n key frames were asked for.
  bool WaitKeyFrames(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return keyFrames >= n; });
  }
  bool WaitTalk(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return talk.size() >= n; });
  }
  std::vector<RtpPacket> Talked() {
    std::lock_guard lk(mu_);
    return talk;
  }

  std::atomic<bool> closed{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int keyFrames = 0;
  std::vector<RtpPacket> talk;
  platform::Context done_ = platform::Context::Background();
  platform::CancelFunc end_;
};

class FakeSource final : public Source {
 public:
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context& ctx, Sink s) override {
    std::lock_guard lk(mu_);
    lives++;
    if (fail) return platform::Fail(platform::Error("camera offline"));
    sink = std::move(s);
    liveCtx = ctx;
    stream = std::make_shared<FakeStream>();
    cv_.notify_all();
    return std::shared_ptr<Stream>(stream);
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override {
    return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9};
  }
  // Waits (bounded) for the engine's Live call and gives the stream.
  std::shared_ptr<FakeStream> WaitLive() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return stream != nullptr; });
    return stream;
  }
  Sink Sinks() {
    std::lock_guard lk(mu_);
    return sink;
  }

  bool fail = false;
  int lives = 0;
  platform::Context liveCtx = platform::Context::Background();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Sink sink;
  std::shared_ptr<FakeStream> stream;
};

// Drops the test's hold on the camera and waits until its views' tasks let
// go of it too, as long as a busy machine may need; false when one still
// holds it.
inline bool dropCamera(std::shared_ptr<Camera>& cam) {
  std::weak_ptr<Camera> gone = cam;
  cam.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!gone.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return gone.expired();
}

inline Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// What a controller writes to a tlv8 characteristic arrives as Base64 text.
inline pellow::hap::Value written(const Bytes& b) { return pellow::hap::normalize("tlv8", pellow::hap::Input(b)); }

// What Home selects: a start with video, and audio unless told otherwise.
struct Selection {
  std::uint8_t command = pellow::camera::kCommandStart;
  bool video = true;
  bool audio = true;
  std::uint8_t rate = pellow::camera::kRate16k;
  std::uint8_t packetTime = 20;  // ms
  std::uint16_t width = 1280, height = 720, fps = 30;
  std::uint32_t kbps = 2000;
  std::uint16_t mtu = 1378;
};

inline constexpr std::uint8_t kVideoPT = 99;
inline constexpr std::uint8_t kAudioPT = 110;

// The accessory's side of the setup-endpoints reply.
struct Reply {
  int status = -1;
  std::string addr;
  std::uint16_t vport = 0, aport = 0;
  std::uint32_t vSSRC = 0, aSSRC = 0;
};

inline std::uint32_t leNum(std::span<const std::uint8_t> b) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < b.size() && i < 4; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

inline std::optional<Reply> parseReply(const pellow::hap::Input& in) {
  const auto* b = std::get_if<std::vector<std::uint8_t>>(&in.Get());
  if (b == nullptr) return std::nullopt;
  auto items = pellow::tlv8::Decode(*b);
  if (!items) return std::nullopt;
  Reply r;
  for (const auto& it : items->List()) {
    if (it.Type == 2 && it.Value.size() == 1) r.status = it.Value[0];
    if (it.Type == 6) r.vSSRC = leNum(it.Value);
    if (it.Type == 7) r.aSSRC = leNum(it.Value);
    if (it.Type == 3) {
      auto addr = pellow::tlv8::Decode(it.Value);
      if (!addr) return std::nullopt;
      for (const auto& a : addr->List()) {
        if (a.Type == 2) r.addr.assign(a.Value.begin(), a.Value.end());
        if (a.Type == 3) r.vport = static_cast<std::uint16_t>(leNum(a.Value));
        if (a.Type == 4) r.aport = static_cast<std::uint16_t>(leNum(a.Value));
      }
    }
  }
  return r;
}

// Home: two loopback sockets, the keys it hands out, and SRTP contexts of its
// own to read what the accessory sends and to protect what it sends back.
class FakeHome {
 public:
  explicit FakeHome(std::uint8_t suite = pellow::camera::kSuiteAES128, std::uint8_t idByte = 1) : suite_(suite) {
    id.fill(idByte);
    const std::size_t klen = suite == pellow::camera::kSuiteAES256 ? 32 : 16;
    for (std::size_t i = 0; i < klen; ++i) key.push_back(static_cast<std::uint8_t>(0x20 + i + idByte));
    for (std::size_t i = 0; i < 14; ++i) salt.push_back(static_cast<std::uint8_t>(0x70 + i + idByte));
    const platform::net::Addr lo{platform::net::IP::V4(127, 0, 0, 1), 0};
    video = std::move(*platform::net::UDPConn::Listen(lo));
    audio = std::move(*platform::net::UDPConn::Listen(lo));
    if (suite <= pellow::camera::kSuiteAES256) {
      const auto s = static_cast<Suite>(suite);
      vIn = std::move(*Crypto::New(s, key, salt, Crypto::kIn));
      aIn = std::move(*Crypto::New(s, key, salt, Crypto::kIn));
      vOut = std::move(*Crypto::New(s, key, salt, Crypto::kOut));
      aOut = std::move(*Crypto::New(s, key, salt, Crypto::kOut));
    }
  }

  [[nodiscard]] Bytes SetupValue() const {
    namespace t8 = pellow::tlv8;
    const std::string ip = "127.0.0.1";
    const Bytes addr = t8::Encode({{1, {0}}, {2, Bytes(ip.begin(), ip.end())},
                                   {3, le16(video->LocalAddr().port)}, {4, le16(audio->LocalAddr().port)}});
    const Bytes srtp = t8::Encode({{1, {suite_}}, {2, key}, {3, salt}});
    return t8::Encode({{1, Bytes(id.begin(), id.end())}, {3, addr}, {4, srtp}, {5, srtp}});
  }

  [[nodiscard]] Bytes SelectedValue(const Selection& s) const {
    namespace t8 = pellow::tlv8;
    std::vector<t8::Item> items;
    items.push_back({1, t8::Encode({{1, Bytes(id.begin(), id.end())}, {2, {s.command}}})});
    if (s.video) {
      float interval = 0.5f;
      Bytes f(4);
      std::memcpy(f.data(), &interval, 4);
      const Bytes rtp = t8::Encode({{1, {kVideoPT}}, {2, le32(0x1111)}, {3, le16(static_cast<std::uint16_t>(s.kbps))},
                                    {4, f}, {5, le16(s.mtu)}});
      items.push_back({2, t8::Encode({{1, {0}},
                                      {2, t8::Encode({{1, {1}}, {2, {2}}})},
                                      {3, t8::Encode({{1, le16(s.width)}, {2, le16(s.height)}, {3, {static_cast<std::uint8_t>(s.fps)}}})},
                                      {4, rtp}})});
    }
    if (s.audio) {
      const Bytes rtp = t8::Encode({{1, {kAudioPT}}, {2, le32(0x2222)}, {3, le16(24)}, {6, {13}}});
      items.push_back({3, t8::Encode({{1, {pellow::camera::kCodecOpus}},
                                      {2, t8::Encode({{1, {1}}, {2, {0}}, {3, {s.rate}}, {4, {s.packetTime}}})},
                                      {3, rtp},
                                      {4, {0}}})});
    }
    return t8::Encode(items);
  }

  // Next RTP (rtcp false) or RTCP datagram on a socket, decrypted; none
  // after a bounded wait.
  std::optional<Bytes> Next(bool onVideo, bool rtcp, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto& c = onVideo ? *video : *audio;
    Crypto* in = onVideo ? vIn.get() : aIn.get();
    const auto until = std::chrono::steady_clock::now() + wait;
    Bytes buf(2048);
    while (std::chrono::steady_clock::now() < until) {
      auto got = c.ReadFrom(platform::Context::Background(), buf, until);
      if (!got) return std::nullopt;
      Bytes d(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got->size));
      from = got->from;
      if (isRTCP(d) != rtcp) continue;
      if (in != nullptr) {
        auto n = rtcp ? in->UnprotectRTCP(d) : in->UnprotectRTP(d);
        if (!n) continue;
        d.resize(*n);
      }
      return d;
    }
    return std::nullopt;
  }

  // Datagrams on a socket as they come, decrypted (those that fail to
  // decrypt left out), each handed to `take` until it says it has what it
  // waits for: true then. False once none comes for `bound`, which only
  // bounds a failure, or once the socket is closed.
  bool Read(bool onVideo, const std::function<bool(const Bytes&)>& take,
            std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto& c = onVideo ? *video : *audio;
    Crypto* in = onVideo ? vIn.get() : aIn.get();
    Bytes buf(2048);
    for (;;) {
      auto got = c.ReadFrom(platform::Context::Background(), buf, std::chrono::steady_clock::now() + bound);
      if (!got) return false;
      Bytes d(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got->size));
      if (in != nullptr) {
        auto n = isRTCP(d) ? in->UnprotectRTCP(d) : in->UnprotectRTP(d);
        if (!n) continue;
        d.resize(*n);
      }
      if (take(d)) return true;
    }
  }

  std::optional<RtpPacket> NextRTP(bool onVideo) {
    auto d = Next(onVideo, false);
    if (!d) return std::nullopt;
    auto p = parseRTP(*d);
    if (!p) return std::nullopt;
    return *p;
  }

  // Sends a datagram to the accessory's port, protected as Home would.
  void Send(bool toVideo, Bytes pkt, std::uint16_t port) {
    Crypto* out = toVideo ? vOut.get() : aOut.get();
    if (out != nullptr) {
      auto r = isRTCP(pkt) ? out->ProtectRTCP(pkt) : out->ProtectRTP(pkt);
      if (!r) return;
    }
    auto& c = toVideo ? *video : *audio;
    (void)c.WriteTo(platform::Context::Background(), pkt, {platform::net::IP::V4(127, 0, 0, 1), port});
  }

  pellow::camera::SessionID id{};
  Bytes key, salt;
  std::unique_ptr<platform::net::UDPConn> video, audio;
  std::unique_ptr<Crypto> vIn, aIn, vOut, aOut;
  platform::net::Addr from;

 private:
  std::uint8_t suite_;
};

}  // namespace brivanta::hapcam::testing
