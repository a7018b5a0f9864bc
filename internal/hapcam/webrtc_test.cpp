#include "internal/hapcam/webrtc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "internal/hapcam/testdata/home.h"
#include "pellow/hap/status.h"
#include "pellow/sframe/sframe.h"
#include "pellow/tlv8/tlv8.h"
#include "platform/hex.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::hapcam {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
namespace hap = pellow::hap;
namespace pc = pellow::camera;
namespace t8 = pellow::tlv8;
namespace rtc = platform::webrtc;
using ::testing::HasSubstr;

// ---- the SDP rewrite, the plaintext of a frame ----

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

TEST(RemoteViewSDP, Rewrite) {
  const Secure cam{.ID = "porch", .Width = 2560, .Height = 1440, .FPS = 20, .Kbps = 3000};
  const std::string rid = "a=rid:1 send max-width=2560;max-height=1440;max-fps=20;max-br=4500000";
  std::vector<std::string> thirteen;
  for (int i = 1; i <= 13; ++i) thirteen.push_back(fmt::format("a=extmap:{} urn:x:{}", i, i));
  std::vector<std::string> thirteenOut = {"m=video 9 UDP/TLS/RTP/SAVPF 99", "b=AS:4500", "b=TIAS:4500000"};
  thirteenOut.insert(thirteenOut.end(), thirteen.begin(), thirteen.end());
  thirteenOut.insert(thirteenOut.end(), {"a=extmap:14 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", rid,
                                         "a=simulcast:send 1"});
  thirteen.insert(thirteen.begin(), "m=video 9 UDP/TLS/RTP/SAVPF 99");

  struct Case {
    const char* name;
    std::string in;
    Secure set;
    std::string want;
  } cases[] = {
      {"the worked example: video, then audio",
       crlf({"v=0", "m=video 9 UDP/TLS/RTP/SAVPF 99", "c=IN IP4 0.0.0.0", "a=mid:0",
             "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid", "m=audio 9 UDP/TLS/RTP/SAVPF 110", "a=mid:1"}),
       cam,
       crlf({"v=0", "m=video 9 UDP/TLS/RTP/SAVPF 99", "c=IN IP4 0.0.0.0", "b=AS:4500", "b=TIAS:4500000", "a=mid:0",
             "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid",
             "a=extmap:2 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", rid, "a=simulcast:send 1",
             "m=audio 9 UDP/TLS/RTP/SAVPF 110", "a=mid:1"})},
      {"no video section: as it came, bare line feeds kept", "v=0\nm=audio 9 RTP 110\r\na=x\n", cam,
       "v=0\nm=audio 9 RTP 110\r\na=x\n"},
      {"video last, no connection line: bandwidth after the m-line, the rest before the final break",
       crlf({"v=0", "m=video 9 RTP 99", "a=mid:0"}), cam,
       crlf({"v=0", "m=video 9 RTP 99", "b=AS:4500", "b=TIAS:4500000", "a=mid:0",
             "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", rid, "a=simulcast:send 1"})},
      {"ids 1 to 13 taken: 14", crlf(thirteen), cam, crlf(thirteenOut)},
      {"the extension already mapped: no extmap line",
       crlf({"m=video 9 RTP 99", "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", "m=audio 9 RTP 110"}), cam,
       crlf({"m=video 9 RTP 99", "b=AS:4500", "b=TIAS:4500000",
             "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", rid, "a=simulcast:send 1",
             "m=audio 9 RTP 110"})},
      {"1 kbit/s peaks at 1", crlf({"m=video 9 RTP 99"}), Secure{.ID = "x", .Width = 640, .Height = 360, .FPS = 15, .Kbps = 1},
       crlf({"m=video 9 RTP 99", "b=AS:1", "b=TIAS:1000", "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
             "a=rid:1 send max-width=640;max-height=360;max-fps=15;max-br=1000", "a=simulcast:send 1"})},
      {"no final line break: the lines go last, none added", "m=video 9 RTP 99\r\nc=IN IP4 0.0.0.0", cam,
       "m=video 9 RTP 99\r\nc=IN IP4 0.0.0.0\r\nb=AS:4500\r\nb=TIAS:4500000\r\n"
       "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n" +
           rid + "\r\na=simulcast:send 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(addRID(c.in, c.set), c.want);
  }
}

TEST(RemoteViewMedia, AVCCKeepsUnitsBehindTheirLengths) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"a delimiter alone gives nothing", "0000014601", ""},
      {"delimiter dropped, a slice kept", "00000001460150000001260188", "0000000326018 8"},
      {"four-byte codes and trailing zeros, bytes before the first code ignored",
       "ff00000001400c0000000000014201", "00000002400c000000024201"},
      {"a unit of one byte is left out", "0000012600000102010203", "00000004" "02010203"},
      {"no start code: nothing", "26010203", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.want;
    std::erase(want, ' ');
    auto in = platform::HexDecode(c.in);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(platform::HexEncode(avcc(*in)), want);
  }
}

// ---- a peer connection the tests drive ----

class fakeTrack final : public rtc::LocalTrack {
 public:
  platform::Result<void> WriteRTP(const platform::rtp::RtpPacket& p) override {
    std::lock_guard lk(mu);
    sent.push_back(p);
    if (fails > 0) {
      --fails;
      return platform::Fail(failWith);
    }
    return {};
  }
  std::vector<platform::rtp::RtpPacket> taken() {
    std::lock_guard lk(mu);
    return std::exchange(sent, {});
  }

  std::mutex mu;
  std::vector<platform::rtp::RtpPacket> sent;
  int fails = 0;  // the next writes that fail, with failWith
  platform::Error failWith{"webrtc: send failed"};
};

class fakeSender final : public rtc::RTPSender {
 public:
  explicit fakeSender(std::uint32_t ssrc) : ssrc_(ssrc) {}
  std::uint32_t SSRC() const override { return ssrc_; }
  platform::Result<std::vector<platform::rtp::RTCPPacket>> ReadRTCP() override {
    std::unique_lock lk(mu_);
    ++reads_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return closed_ || !batches_.empty(); });
    if (batches_.empty()) return platform::Fail(rtc::ErrClosedPipe);
    auto b = std::move(batches_.front());
    batches_.pop_front();
    return b;
  }
  // Hands the reader a batch and waits (bounded) until it has taken it and
  // come back for the next.
  bool feed(std::vector<platform::rtp::RTCPPacket> b) {
    std::unique_lock lk(mu_);
    const int before = reads_;
    batches_.push_back(std::move(b));
    cv_.notify_all();
    return cv_.wait_for(lk, 10s, [&] { return reads_ > before && batches_.empty(); });
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  const std::uint32_t ssrc_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<platform::rtp::RTCPPacket>> batches_;
  bool closed_ = false;
  int reads_ = 0;
};

constexpr char kLocalSDP[] =
    "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 99\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 110\r\n"
    "a=mid:1\r\n";
constexpr char kHostCandidate[] = "candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host";

// What a fake peer connection did and will do, shared with the test.
struct peerState {
  std::mutex mu;
  rtc::Config cfg;
  std::vector<rtc::TrackInit> inits;
  std::vector<std::shared_ptr<fakeTrack>> tracks;
  std::vector<std::shared_ptr<fakeSender>> senders;
  std::function<void(rtc::PeerState)> onState;
  std::vector<std::string> remote;  // "offer <sdp>" / "answer <sdp>"
  std::vector<rtc::ICECandidate> added;
  bool closed = false;
  // Knobs set before the offer.
  bool gathers = true;
  // The candidate and the end of gathering come from a task of the fake,
  // as the stack's do: possibly after it has said gathering is over.
  bool late = false;
  std::optional<std::string> failRemote;
  std::string refuse;  // a candidate line AddICECandidate refuses

  void state(rtc::PeerState s) {
    std::function<void(rtc::PeerState)> f;
    {
      std::lock_guard lk(mu);
      f = onState;
    }
    f(s);
  }
  bool isClosed() {
    std::lock_guard lk(mu);
    return closed;
  }
};

class fakePeer final : public rtc::PeerConnection {
 public:
  explicit fakePeer(std::shared_ptr<peerState> st) : st_(std::move(st)) {}
  ~fakePeer() override { Close(); }

  platform::Result<rtc::Transceiver> AddTrack(const rtc::TrackInit& t) override {
    std::lock_guard lk(st_->mu);
    auto track = std::make_shared<fakeTrack>();
    auto sender = std::make_shared<fakeSender>(0x1000 + static_cast<std::uint32_t>(st_->senders.size()));
    st_->inits.push_back(t);
    st_->tracks.push_back(track);
    st_->senders.push_back(sender);
    return rtc::Transceiver{.Track = track, .Sender = sender};
  }
  void OnICECandidate(std::function<void(const std::optional<rtc::ICECandidate>&)> fn) override { cand_ = fn; }
  void OnConnectionStateChange(std::function<void(rtc::PeerState)> fn) override {
    std::lock_guard lk(st_->mu);
    st_->onState = fn;
  }
  platform::Result<std::string> CreateOffer() override { return std::string(kLocalSDP); }
  platform::Result<std::string> CreateAnswer() override { return std::string("v=0\r\na=answer\r\n"); }
  platform::Result<void> SetLocalDescription(rtc::SDPType t, const std::string& sdp) override {
    local_ = t == rtc::SDPType::kOffer ? sdp : "v=0\r\na=answer\r\nm=video 9 RTP 99\r\n";
    bool gathers = false, late = false;
    {
      std::lock_guard lk(st_->mu);
      gathers = st_->gathers;
      late = st_->late;
    }
    if (gathers && t == rtc::SDPType::kOffer) {
      const auto deliver = [fn = cand_] {
        fn(rtc::ICECandidate{.Candidate = kHostCandidate, .Mid = "0", .MLineIndex = 0});
        fn(std::nullopt);
      };
      if (late) {
        (void)callbacks_.Go("fake peer callbacks", deliver);
      } else {
        deliver();
      }
    }
    return {};
  }
  platform::Result<void> SetRemoteDescription(rtc::SDPType t, const std::string& sdp) override {
    std::lock_guard lk(st_->mu);
    if (st_->failRemote) return platform::Fail(platform::Error(*st_->failRemote));
    st_->remote.push_back((t == rtc::SDPType::kOffer ? "offer " : "answer ") + sdp);
    return {};
  }
  std::string LocalDescription() const override { return local_; }
  platform::Result<void> AddICECandidate(const rtc::ICECandidate& c) override {
    std::lock_guard lk(st_->mu);
    if (c.Candidate == st_->refuse) return platform::Fail(platform::Error("webrtc: a bad candidate"));
    st_->added.push_back(c);
    return {};
  }
  bool WaitGatheringComplete(const platform::Context& ctx) override {
    bool gathers = false;
    {
      std::lock_guard lk(st_->mu);
      gathers = st_->gathers;
    }
    if (gathers) return true;
    ctx.Wait();
    return false;
  }
  void Close() override {
    std::vector<std::shared_ptr<fakeSender>> senders;
    {
      std::lock_guard lk(st_->mu);
      st_->closed = true;
      senders = st_->senders;
    }
    for (auto& s : senders) s->close();
  }

 private:
  std::shared_ptr<peerState> st_;
  std::function<void(const std::optional<rtc::ICECandidate>&)> cand_;
  std::string local_;
  platform::TaskGroup callbacks_;  // last: its task calls back
};

// ---- what the hub writes, and what it reads back ----

Bytes solicitValue() { return t8::Encode({{1, t8::Encode({{1, {1}}})}}); }

struct offered {
  Bytes raw;
  int status = -1;
  SessionID id{};
  std::string sdp;
  std::vector<std::string> candidates;
  Bytes key;
  std::uint64_t kid = 0;
};

offered readOffer(const Bytes& b) {
  offered o;
  o.raw = b;
  auto items = t8::Decode(b);
  if (!items) return o;
  o.status = items->Byte(4);
  const auto id = items->Get(1);
  if (id.size() == 16) std::copy(id.begin(), id.end(), o.id.begin());
  const auto sdp = items->Get(2);
  o.sdp.assign(sdp.begin(), sdp.end());
  for (const auto& it : items->List()) {
    if (it.Type != 3) continue;
    auto c = t8::Decode(it.Value);
    if (c) o.candidates.emplace_back(c->Get(1).begin(), c->Get(1).end());
  }
  if (auto k = t8::DecodeNested(*items, 5); k) {
    o.key.assign(k->Get(1).begin(), k->Get(1).end());
    for (std::size_t i = 0; i < k->Get(2).size(); ++i) o.kid |= std::uint64_t{k->Get(2)[i]} << (8 * i);
  }
  return o;
}

Bytes idBytes(const SessionID& id) { return Bytes(id.begin(), id.end()); }

Bytes answerValue(const SessionID& id, const std::string& sdp, const std::vector<Bytes>& candidates = {}) {
  std::vector<t8::Item> items = {{1, idBytes(id)}, {2, Bytes(sdp.begin(), sdp.end())}};
  for (const auto& c : candidates) items.push_back({3, c});
  return t8::Encode(items);
}

Bytes candidateRecord(const std::string& line, const std::string& mid, int mline) {
  std::vector<t8::Item> items = {{1, Bytes(line.begin(), line.end())}};
  if (!mid.empty()) items.push_back({2, Bytes(mid.begin(), mid.end())});
  if (mline >= 0) items.push_back({3, testing::le16(static_cast<std::uint16_t>(mline))});
  return t8::Encode(items);
}

Bytes controlValue(const SessionID& id, std::uint8_t command) { return t8::Encode({{1, idBytes(id)}, {2, {command}}}); }

// The status byte of a session status for id; -1 when it is another.
int statusOf(const Bytes& b, const SessionID& id) {
  auto items = t8::Decode(b);
  if (!items) return -1;
  const auto got = items->Get(1);
  if (!std::equal(got.begin(), got.end(), id.begin(), id.end())) return -1;
  return items->Byte(2);
}

// Waits, as long as a loaded machine may need, until pred holds.
template <typename Pred>
bool eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string nameOf(const SessionID& id) { return "remote view " + platform::HexEncode(std::span(id).first(4)); }

class RemoteViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = std::make_shared<testing::FakeSource>();
    Secure s{.ID = "porch"};
    s.NewPeer = [this](const rtc::Config& cfg) -> platform::Result<std::unique_ptr<rtc::PeerConnection>> {
      if (failPeer) return platform::Fail(platform::Error("webrtc: no sockets"));
      auto st = std::make_shared<peerState>();
      st->cfg = cfg;
      st->gathers = gathers;
      st->late = late;
      std::lock_guard lk(mu);
      peers.push_back(st);
      return std::unique_ptr<rtc::PeerConnection>(std::make_unique<fakePeer>(st));
    };
    cam = Camera::NewSecure(src, {}, log.Func(), std::move(s), &clock);
    cam->Name = "Porch";
    svc = cam->Services()[7];
  }
  void TearDown() override {
    cam->Close();
    EXPECT_TRUE(testing::dropCamera(cam)) << "a view's task still holds the camera";
  }

  platform::Result<hap::Input> rawWrite(const char* type, const Bytes& v) {
    return svc->Char(type)->OnWriteValue(testing::written(v));
  }
  Bytes write(const char* type, const Bytes& v) {
    auto r = rawWrite(type, v);
    EXPECT_TRUE(r.has_value()) << type << ": " << (r ? "" : r.error().Text());
    if (!r) return {};
    auto b = tlvValue(*r);
    return b ? *b : Bytes{};
  }
  offered solicit() { return readOffer(write("8053", solicitValue())); }
  std::shared_ptr<peerState> peer(std::size_t i) {
    std::lock_guard lk(mu);
    return i < peers.size() ? peers[i] : nullptr;
  }
  std::int64_t count() { return std::get<std::int64_t>(svc->Char("8057")->Value()); }
  // Offers, answers and connects one view (the latest peer); its stream.
  std::shared_ptr<testing::FakeStream> connected(offered& o) {
    o = solicit();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(statusOf(write("8054", answerValue(o.id, "v=0\r\n")), o.id), 0);
    std::shared_ptr<peerState> last;
    {
      std::lock_guard lk(mu);
      last = peers.back();
    }
    last->state(rtc::PeerState::kConnected);
    auto stream = src->WaitLive();
    EXPECT_TRUE(log.WaitFor("camera: " + nameOf(o.id) + " connected"));
    return stream;
  }

  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  std::shared_ptr<testing::FakeSource> src;
  std::shared_ptr<Camera> cam;
  ServicePtr svc;
  bool failPeer = false, gathers = true, late = false;
  std::mutex mu;
  std::vector<std::shared_ptr<peerState>> peers;  // guarded by mu
};

TEST_F(RemoteViewTest, AnOfferCarriesTheSessionSDPCandidatesAndKey) {
  const offered o = solicit();
  ASSERT_EQ(o.status, 0) << platform::HexEncode(o.raw) << log.All();
  EXPECT_NE(o.id, SessionID{});
  EXPECT_THAT(o.sdp, HasSubstr("\r\nb=AS:4500\r\nb=TIAS:4500000\r\n"));
  EXPECT_THAT(o.sdp, HasSubstr("a=rid:1 send max-width=2560;max-height=1440;max-fps=20;max-br=4500000\r\n"
                               "a=simulcast:send 1\r\nm=audio"));
  EXPECT_EQ(o.candidates, (std::vector<std::string>{kHostCandidate}));
  EXPECT_EQ(o.key.size(), 32u);
  EXPECT_EQ(o.kid, 256u);
  EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + " offered")) << log.All();
  EXPECT_EQ(count(), 1);

  // The peer connection offers the two codecs, and one send-only track each.
  const auto st = peer(0);
  ASSERT_EQ(st->cfg.Codecs.size(), 2u);
  EXPECT_EQ(st->cfg.Codecs[0].MimeType, "video/H265");
  EXPECT_EQ(st->cfg.Codecs[0].PayloadType, 99);
  EXPECT_EQ(st->cfg.Codecs[0].Fmtp, "profile-id=1;tier-flag=0;level-id=153;tx-mode=SRST");
  EXPECT_EQ(st->cfg.Codecs[0].Feedback, (std::vector<std::string>{"nack", "nack pli", "ccm fir"}));
  EXPECT_EQ(st->cfg.Codecs[1].MimeType, "audio/opus");
  EXPECT_EQ(st->cfg.Codecs[1].ClockRate, 48000u);
  EXPECT_EQ(st->cfg.Codecs[1].Channels, 2);
  EXPECT_EQ(st->cfg.Codecs[1].PayloadType, 110);
  EXPECT_TRUE(st->cfg.STUNServers.empty());
  ASSERT_EQ(st->inits.size(), 2u);
  EXPECT_EQ(st->inits[0].ID, "video");
  EXPECT_EQ(st->inits[1].ID, "audio");
  EXPECT_EQ(st->inits[0].StreamID, "brivanta");
  EXPECT_EQ(st->inits[1].Codec.MimeType, "audio/opus");
}

TEST_F(RemoteViewTest, OffersRefused) {
  // Camera off first: its answer wins over every other refusal.
  ASSERT_TRUE(cam->Services()[1]->Char("21B")->OnWrite(hap::Value(std::int64_t{0})).has_value());
  EXPECT_EQ(platform::HexEncode(write("8053", solicitValue())), "040101");
  ASSERT_TRUE(cam->Services()[1]->Char("21B")->OnWrite(hap::Value(std::int64_t{1})).has_value());

  ASSERT_TRUE(svc->Char("8041")->OnWrite(hap::Value(false)).has_value());
  EXPECT_EQ(platform::HexEncode(write("8053", solicitValue())), "040102");
  ASSERT_TRUE(svc->Char("8041")->OnWrite(hap::Value(true)).has_value());
  ASSERT_TRUE(cam->Services()[1]->Char("8041")->OnWrite(hap::Value(false)).has_value());
  EXPECT_EQ(platform::HexEncode(write("8053", solicitValue())), "040102") << "streaming off";
  ASSERT_TRUE(cam->Services()[1]->Char("8041")->OnWrite(hap::Value(true)).has_value());

  failPeer = true;
  EXPECT_EQ(platform::HexEncode(write("8053", solicitValue())), "040102");
  EXPECT_TRUE(log.Has("camera remote view: webrtc: no sockets")) << log.All();
  failPeer = false;
  EXPECT_EQ(peer(0), nullptr);
  EXPECT_EQ(count(), 0);

  // Six offered sessions: the seventh is refused.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(solicit().status, 0);
  EXPECT_EQ(count(), 6);
  EXPECT_TRUE(cam->streaming());
  EXPECT_EQ(platform::HexEncode(write("8053", solicitValue())), "040102");
  EXPECT_TRUE(log.Has("camera remote view: 6 already")) << log.All();
  EXPECT_EQ(peer(6), nullptr) << "no seventh connection made";
}

TEST_F(RemoteViewTest, MalformedWritesFail) {
  const struct {
    const char* type;
    Bytes value;
  } cases[] = {
      {"8053", {0x01, 0x05, 0x01}},                 // truncated
      {"8053", t8::Encode({{1, {0x01, 0x09}}})},    // nested request not TLV8
      {"8054", t8::Encode({{1, Bytes(15, 1)}, {2, {}}})},
      {"8054", t8::Encode({{1, Bytes(16, 1)}})},    // no SDP item
      {"8058", t8::Encode({{2, {}}})},
      {"8056", t8::Encode({{1, Bytes(16, 1)}})},
      {"805C", t8::Encode({{1, Bytes(16, 1)}, {3, t8::Encode({{2, {1}}})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + platform::HexEncode(c.value));
    auto r = rawWrite(c.type, c.value);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kInvalidValue);
  }
  auto r = svc->Char("8053")->OnWriteValue(hap::Value(std::int64_t{1}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kInvalidValue);
}

TEST_F(RemoteViewTest, NoCandidatesWithinFiveSeconds) {
  gathers = false;
  platform::TaskGroup writing;
  Bytes reply;
  (void)writing.Go("hub", [&] { reply = write("8053", solicitValue()); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(4999ms);
  EXPECT_TRUE(reply.empty());
  clock.Advance(1ms);
  writing.Wait();
  EXPECT_EQ(platform::HexEncode(reply), "040102");
  EXPECT_TRUE(log.Has("camera remote view: no ICE candidates")) << log.All();
  EXPECT_TRUE(peer(0)->isClosed());
  EXPECT_EQ(count(), 0);
  EXPECT_THAT(log.All(), ::testing::Not(HasSubstr("ended"))) << "never offered, so never ended";
}

TEST_F(RemoteViewTest, CandidatesThatFollowTheEndOfGatheringAreWaitedFor) {
  late = true;
  const offered o = solicit();
  EXPECT_EQ(o.status, 0) << log.All();
  EXPECT_EQ(o.candidates, (std::vector<std::string>{kHostCandidate}));
}

TEST_F(RemoteViewTest, Answers) {
  const offered o = solicit();
  const SessionID unknown{9};
  EXPECT_EQ(statusOf(write("8054", answerValue(unknown, "v=0\r\n")), unknown), 1);

  const std::vector<Bytes> cands = {candidateRecord(kHostCandidate, "0", 0), candidateRecord("", "0", 0),
                                    candidateRecord("candidate:bad", "", -1),
                                    candidateRecord("candidate:2 1 udp 1 127.0.0.1 50001 typ host", "", -1)};
  peer(0)->refuse = "candidate:bad";
  EXPECT_EQ(statusOf(write("8054", answerValue(o.id, "v=0\r\nanswer\r\n", cands)), o.id), 0);
  const auto st = peer(0);
  EXPECT_EQ(st->remote, (std::vector<std::string>{"answer v=0\r\nanswer\r\n"}));
  ASSERT_EQ(st->added.size(), 2u) << "the empty line skipped, the bad one refused";
  EXPECT_EQ(st->added[0].Candidate, kHostCandidate);
  EXPECT_EQ(st->added[0].Mid, std::optional<std::string>("0"));
  EXPECT_EQ(st->added[0].MLineIndex, std::optional<std::uint16_t>(0));
  EXPECT_EQ(st->added[1].Mid, std::nullopt);
  EXPECT_EQ(st->added[1].MLineIndex, std::nullopt);
  EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + ": a candidate: webrtc: a bad candidate")) << log.All();
  EXPECT_EQ(log.All().find(": a candidate:"), log.All().rfind(": a candidate:")) << "one line, for the bad one";

  EXPECT_EQ(statusOf(write("8054", answerValue(o.id, "v=0\r\n")), o.id), 3) << "a second answer";
  EXPECT_EQ(st->remote.size(), 1u);
  EXPECT_EQ(count(), 1) << "the session goes on";
}

TEST_F(RemoteViewTest, AnAnswerThatDoesNotApplyEndsTheView) {
  const offered o = solicit();
  peer(0)->failRemote = "webrtc: the answer has no video";
  EXPECT_EQ(statusOf(write("8054", answerValue(o.id, "v=0\r\n")), o.id), 3);
  EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + ": the answer: webrtc: the answer has no video")) << log.All();
  EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + " ended (its answer didn't apply), 0 frames")) << log.All();
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(statusOf(write("8054", answerValue(o.id, "v=0\r\n")), o.id), 1) << "a stopped view is unknown";
}

TEST_F(RemoteViewTest, ControlReofferAndSessionUpdate) {
  const offered o = solicit();
  const SessionID unknown{7};
  EXPECT_EQ(statusOf(write("8056", controlValue(unknown, 1)), unknown), 1);
  for (std::uint8_t cmd : {0, 2}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(statusOf(write("8056", controlValue(o.id, cmd)), o.id), 3);
    EXPECT_EQ(count(), 1);
  }

  // A new offer is answered with the local description as it is.
  auto re = t8::Decode(write("8058", t8::Encode({{1, idBytes(o.id)}, {2, {'v', '='}}, {3, t8::Encode({{1, {1}}})}})));
  ASSERT_TRUE(re.has_value());
  EXPECT_EQ(re->Byte(3), 0);
  const auto sdp = re->Get(2);
  EXPECT_EQ(std::string(sdp.begin(), sdp.end()), "v=0\r\na=answer\r\nm=video 9 RTP 99\r\n") << "not rewritten";
  EXPECT_EQ(re->Find(4), nullptr) << "no key";
  EXPECT_EQ(peer(0)->remote.back(), "offer v=");
  EXPECT_EQ(platform::HexEncode(write("8058", t8::Encode({{1, idBytes(unknown)}, {2, {}}}))),
            "0110" + platform::HexEncode(idBytes(unknown)) + "030101");
  peer(0)->failRemote = "webrtc: no";
  re = t8::Decode(write("8058", t8::Encode({{1, idBytes(o.id)}, {2, {}}})));
  ASSERT_TRUE(re.has_value());
  EXPECT_EQ(re->Byte(3), 3);
  EXPECT_EQ(re->Find(2), nullptr);
  EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + ": the new offer: webrtc: no")) << log.All();

  // Talk-back keys: counted by ID, the same one twice once, an unknown
  // removal no error.
  const auto key = [](std::uint8_t kid) { return t8::Encode({{1, {0xAA, 0xBB}}, {2, {kid}}}); };
  const auto removed = [](std::uint8_t kid) { return t8::Encode({{1, {kid}}}); };
  struct Step {
    std::vector<t8::Item> items;
    std::size_t want;
  } steps[] = {
      {{{2, key(1)}, {2, key(2)}}, 2},
      {{{2, key(1)}}, 2},
      {{{3, removed(9)}}, 2},
      {{{3, removed(1)}}, 1},
  };
  for (const auto& s : steps) {
    std::vector<t8::Item> items = {{1, idBytes(o.id)}};
    items.insert(items.end(), s.items.begin(), s.items.end());
    EXPECT_EQ(statusOf(write("805C", t8::Encode(items)), o.id), 0);
    EXPECT_TRUE(log.Has(fmt::format("camera: {}: {} talk-back keys", nameOf(o.id), s.want))) << log.All();
  }
  EXPECT_EQ(statusOf(write("805C", t8::Encode({{1, idBytes(unknown)}})), unknown), 1);

  EXPECT_EQ(statusOf(write("8056", t8::Encode({{1, idBytes(o.id)}, {2, {1, 1}}})), o.id), 0) << "command 1 in 2 bytes";
  EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + " ended (Home closed it), 0 frames")) << log.All();
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(cam->streaming());
  EXPECT_EQ(statusOf(write("8056", controlValue(o.id, 1)), o.id), 1);
  // The peer connection is closed on a task of its own.
  EXPECT_TRUE(eventually([&] { return peer(0)->isClosed(); }));
}

TEST_F(RemoteViewTest, ReapedAfterSixtySecondsUnlessConnected) {
  const offered first = solicit();
  clock.Advance(30s);
  const offered later = solicit();
  // The later one connects; the first never does.
  EXPECT_EQ(statusOf(write("8054", answerValue(later.id, "v=0\r\n")), later.id), 0);
  peer(1)->state(rtc::PeerState::kConnected);
  ASSERT_NE(src->WaitLive(), nullptr);
  ASSERT_TRUE(log.WaitFor("camera: " + nameOf(later.id) + " connected"));
  clock.Advance(29999ms);
  EXPECT_EQ(count(), 2);
  clock.Advance(1ms);
  EXPECT_TRUE(log.Has("camera: " + nameOf(first.id) + " ended (the viewer never connected), 0 frames")) << log.All();
  EXPECT_EQ(count(), 1);
  clock.Advance(60s);
  EXPECT_EQ(log.Line("camera: " + nameOf(later.id) + " ended"), "") << "a running view is not reaped";
}

TEST_F(RemoteViewTest, ConnectionStatesEndTheView) {
  const struct {
    rtc::PeerState state;
    const char* reason;
  } cases[] = {
      {rtc::PeerState::kDisconnected, "the viewer went away"},
      {rtc::PeerState::kFailed, "the connection failed"},
      {rtc::PeerState::kClosed, "the connection closed"},
  };
  std::size_t i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const offered o = solicit();
    peer(i)->state(rtc::PeerState::kNew);
    peer(i)->state(rtc::PeerState::kConnecting);
    EXPECT_EQ(count(), 1);
    peer(i)->state(c.state);
    EXPECT_TRUE(log.Has(fmt::format("camera: {} ended ({}), 0 frames", nameOf(o.id), c.reason))) << log.All();
    // A later state, or Home's close, finds it ended: one line, the first reason.
    peer(i)->state(rtc::PeerState::kClosed);
    EXPECT_EQ(statusOf(write("8056", controlValue(o.id, 1)), o.id), 1);
    const std::string all = log.All();
    EXPECT_EQ(all.find(nameOf(o.id) + " ended"), all.rfind(nameOf(o.id) + " ended"));
    EXPECT_EQ(count(), 0);
    ++i;
  }
}

TEST_F(RemoteViewTest, TheRunStartsOnceAndEndsWithTheStream) {
  offered o;
  auto stream = connected(o);
  ASSERT_NE(stream, nullptr);
  peer(0)->state(rtc::PeerState::kConnected);
  const Sink sink = src->Sinks();
  ASSERT_TRUE(sink.H265 && sink.Audio);
  EXPECT_FALSE(sink.Video);
  EXPECT_FALSE(sink.AAC);
  EXPECT_EQ(sink.Width, 2560);
  EXPECT_EQ(sink.Height, 1440);
  EXPECT_EQ(sink.Kbps, 3000);
  EXPECT_TRUE(stream->WaitKeyFrames(1));
  stream->End();
  ASSERT_TRUE(log.WaitFor("camera: " + nameOf(o.id) + " ended (the camera ended it)")) << log.All();
  EXPECT_EQ(src->lives, 1) << "a second connected starts no second run";
  EXPECT_TRUE(eventually([&] { return stream->closed.load(); }));
  EXPECT_EQ(clock.Pending(), 0u) << "the reap timer and the ticker are gone";
}

TEST_F(RemoteViewTest, TheHelperStoppingEndsEveryView) {
  const offered waiting = solicit();
  offered running;
  auto stream = connected(running);
  ASSERT_NE(stream, nullptr);
  cam->Close();
  for (const auto& o : {waiting, running}) {
    EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + " ended (the helper stopped), 0 frames")) << log.All();
  }
  EXPECT_TRUE(stream->closed);
  EXPECT_TRUE(peer(0)->isClosed() && peer(1)->isClosed()) << "Close waits for the views' tasks";
  EXPECT_FALSE(cam->streaming());
}

TEST_F(RemoteViewTest, DroppingTheCameraEndsEveryView) {
  offered o;
  ASSERT_NE(connected(o), nullptr);
  // No Close: the camera's end stops the view, whose RTCP readers would
  // otherwise keep the camera's tasks waiting.
  EXPECT_TRUE(testing::dropCamera(cam));
  EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + " ended (the helper stopped), 0 frames")) << log.All();
  EXPECT_TRUE(peer(0)->isClosed());
  SetUp();  // a camera for TearDown
}

TEST_F(RemoteViewTest, ACameraThatDoesNotStart) {
  src->fail = true;
  const offered o = solicit();
  peer(0)->state(rtc::PeerState::kConnected);
  ASSERT_TRUE(log.WaitFor("camera: " + nameOf(o.id) + " ended")) << log.All();
  EXPECT_TRUE(log.Has("camera remote view: camera offline"));
  EXPECT_TRUE(log.Has("camera: " + nameOf(o.id) + " ended (the camera didn't start it), 0 frames"));
}

// A remote of the test's own over a plain camera, so that the test holds
// its sessions.
class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set.NewPeer = [this](const rtc::Config&) -> platform::Result<std::unique_ptr<rtc::PeerConnection>> {
      st = std::make_shared<peerState>();
      return std::unique_ptr<rtc::PeerConnection>(std::make_unique<fakePeer>(st));
    };
    cam = Camera::New(src, {}, log.Func(), &clock);
    svc = rtc.service(cam, {}, {}, SensorID{});
    auto m = rtc.newRemote(*cam);
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    s = m->session;
    key = m->offer.SFrame->Key;
  }
  void TearDown() override {
    rtc.stopAll("the test ended");
    s.reset();
    cam->Close();
    EXPECT_TRUE(testing::dropCamera(cam));
  }
  std::shared_ptr<testing::FakeStream> connect() {
    st->state(rtc::PeerState::kConnected);
    auto stream = src->WaitLive();
    EXPECT_TRUE(stream && stream->WaitKeyFrames(1));
    return stream;
  }

  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  Secure set{.ID = "porch", .Width = 2560, .Height = 1440, .FPS = 20, .Kbps = 3000};
  std::atomic<bool> camOn{true}, globalOn{true};
  std::shared_ptr<testing::FakeSource> src = std::make_shared<testing::FakeSource>();
  std::shared_ptr<Camera> cam;
  remote rtc{set, camOn, globalOn};
  ServicePtr svc;
  std::shared_ptr<peerState> st;
  std::shared_ptr<rtcSession> s;
  Bytes key;
};

TEST_F(RemoteSessionTest, KeyFramesEveryTenSecondsAndOnRequestTwoSecondsApart) {
  auto stream = connect();
  ASSERT_NE(stream, nullptr);
  const std::vector<platform::rtp::RTCPPacket> pli = {platform::rtp::PictureLoss{.Sender = 1, .Media = 0x1000}};
  const std::vector<platform::rtp::RTCPPacket> fir = {platform::rtp::ReceiverReport{}, platform::rtp::FullIntra{}};
  const std::vector<platform::rtp::RTCPPacket> report = {platform::rtp::ReceiverReport{}};
  struct Step {
    std::chrono::milliseconds at;  // since the first key frame
    int sender;                    // whose RTCP brings the request; -1 none
    const std::vector<platform::rtp::RTCPPacket>* batch;
    int want;                      // key frames asked of the camera so far
    std::chrono::milliseconds tick;  // until the ticker's next one
  } steps[] = {
      {1000ms, 0, &pli, 1, 9000ms},      // 1 s after the first: too soon
      {2000ms, 1, &report, 1, 8000ms},   // a report asks for nothing
      {2000ms, 1, &fir, 2, 10000ms},     // 2 s after: asked, from the audio sender's RTCP too; the ticker reset
      {3500ms, 0, &pli, 2, 8500ms},      // 1.5 s after that one
      {4000ms, 0, &pli, 3, 10000ms},     // 2 s after it
      {13999ms, -1, nullptr, 3, 1ms},
      {14000ms, -1, nullptr, 4, 10000ms},  // the ticker
      {24000ms, -1, nullptr, 5, 10000ms},
  };
  auto now = 0ms;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    clock.Advance(step.at - now);
    now = step.at;
    if (step.batch != nullptr) {
      ASSERT_TRUE(st->senders[static_cast<std::size_t>(step.sender)]->feed(*step.batch));
      // Taken by the run before the next comes: a second one waiting would be dropped.
      ASSERT_TRUE(eventually([&] { return !s->keys.pending(); }));
    }
    ASSERT_TRUE(stream->WaitKeyFrames(step.want));
    ASSERT_TRUE(eventually([&] { return clock.DueIn(step.tick); })) << "the run waits for its next tick";
  }
  s->stop("Home closed it");
  ASSERT_TRUE(eventually([&] { return stream->closed.load(); }));
  EXPECT_EQ(stream->KeyFrames(), 5) << "the requests too soon asked for nothing";
}

TEST_F(RemoteSessionTest, KeyRequestsHoldOne) {
  keyRequests k;
  const auto t0 = clock.Now();
  EXPECT_TRUE(k.put(t0));
  EXPECT_FALSE(k.put(t0 + 1s)) << "full: dropped";
  int woken = 0;
  k.watch([&] { ++woken; });
  EXPECT_EQ(woken, 1) << "a pending request wakes the watcher at once";
  EXPECT_EQ(k.take(), std::optional(t0));
  EXPECT_EQ(k.take(), std::nullopt);
  EXPECT_TRUE(k.put(t0 + 2s));
  EXPECT_EQ(woken, 2);
  k.unwatch();
  (void)k.take();
  EXPECT_TRUE(k.put(t0));
  EXPECT_EQ(woken, 2);
}

// The frames of a track: the flags byte checked, the pieces joined.
std::vector<Bytes> framesOf(const std::vector<platform::rtp::RtpPacket>& pkts) {
  std::vector<Bytes> out;
  for (const auto& p : pkts) {
    if (p.Payload.empty()) continue;
    if (p.Payload[0] & 0x80) out.emplace_back();
    if (out.empty()) continue;
    out.back().insert(out.back().end(), p.Payload.begin() + 1, p.Payload.end());
  }
  return out;
}

TEST_F(RemoteSessionTest, ThePacketiser) {
  auto track = std::make_shared<fakeTrack>();
  s->vt = track;
  struct Case {
    const char* name;
    std::size_t size;
    bool marker;
    int fails;  // the first writes failing
    bool closedPipe;
    std::vector<std::size_t> payloads;  // payload sizes sent (tried)
    std::vector<int> flags;
    std::uint16_t next;  // from 65535
    bool logged;
  } cases[] = {
      {"1199 bytes: one packet", 1199, true, 0, false, {1200}, {0xC0}, 0, false},
      {"1200 bytes: two", 1200, true, 0, false, {1200, 2}, {0x80, 0x40}, 1, false},
      {"three, no marker wanted", 2500, false, 0, false, {1200, 1200, 103}, {0x80, 0x00, 0x40}, 2, false},
      {"an empty frame is one packet of flags", 0, true, 0, false, {1}, {0xC0}, 0, false},
      {"the first fails: nothing more of the frame", 2500, true, 1, false, {1200}, {0x80}, 0, true},
      {"closed pipe: on with the rest, unlogged", 2500, true, 2, true, {1200, 1200, 103}, {0x80, 0x00, 0x40}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = log.All().size();
    {
      std::lock_guard lk(track->mu);
      track->fails = c.fails;
      track->failWith = c.closedPipe ? rtc::ErrClosedPipe : platform::Error("webrtc: no route");
    }
    Bytes frame(c.size);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(s->write(*track, frame, 0xABCD, c.marker, 65535), c.next);
    const auto sent = track->taken();
    ASSERT_EQ(sent.size(), c.payloads.size());
    Bytes joined;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Payload.size(), c.payloads[i]) << i;
      EXPECT_EQ(sent[i].Payload[0], c.flags[i]) << i;
      EXPECT_EQ(sent[i].SequenceNumber, static_cast<std::uint16_t>(65535 + i)) << i;
      EXPECT_EQ(sent[i].Timestamp, 0xABCDu);
      EXPECT_EQ(sent[i].Marker, c.marker && (sent[i].Payload[0] & 0x40) != 0) << i;
      joined.insert(joined.end(), sent[i].Payload.begin() + 1, sent[i].Payload.end());
    }
    if (!c.logged) {
      EXPECT_EQ(joined, frame);
    }
    EXPECT_EQ(log.All().size() > lines, c.logged) << log.All();
    if (c.logged) {
      EXPECT_TRUE(log.Has("camera: " + s->String() + ": webrtc: no route"));
    }
  }
}

TEST_F(RemoteSessionTest, MediaIsSealedPerStream) {
  auto stream = connect();
  ASSERT_NE(stream, nullptr);
  const Sink sink = src->Sinks();
  auto vt = st->tracks[0], at = st->tracks[1];

  // Video: an access unit of a delimiter alone sends nothing; then ten frames
  // 3000 ticks apart.
  sink.H265(Bytes{0, 0, 1, 0x46, 0x01, 0x10}, 100);
  EXPECT_TRUE(vt->taken().empty());
  const Bytes slice = {0, 0, 0, 1, 0x46, 0x01, 0x10, 0, 0, 1, 0x26, 0x01, 0xAF, 0x11, 0x22};
  for (std::uint32_t i = 0; i < 10; ++i) sink.H265(slice, 0xFFFFF000u + 3000 * i);
  const auto vp = vt->taken();
  ASSERT_EQ(vp.size(), 10u) << "one packet each";
  EXPECT_EQ(vp[0].SequenceNumber & 1, 1) << "odd first sequence number";
  EXPECT_EQ(vp[0].Timestamp & 1, 1u) << "odd first time stamp";
  for (std::size_t i = 0; i < vp.size(); ++i) {
    EXPECT_EQ(vp[i].SequenceNumber, static_cast<std::uint16_t>(vp[0].SequenceNumber + i));
    EXPECT_EQ(vp[i].Timestamp, vp[0].Timestamp + 3000 * i) << "the source's spacing";
    EXPECT_TRUE(vp[i].Marker);
  }
  const auto frames = framesOf(vp);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(platform::HexEncode(std::span(frames[0]).first(3)), "900100") << "key ID 256, counter 0";
  EXPECT_EQ(platform::HexEncode(std::span(frames[8]).first(4)), "98010008") << "the ninth frame, counter 8";
  EXPECT_EQ(frames[0].size(), 3 + 9 + 10u) << "header, the slice behind its length, a 10-byte tag";
  // The viewer opens them with the offered key, per stream.
  const auto opened = [&](pellow::sframe::Suite suite, std::uint32_t ssrc, const Bytes& frame) -> Bytes {
    auto base = pellow::sframe::StreamBaseKey(key, ssrc);
    if (!base) return {};
    auto k = pellow::sframe::NewKey(suite, 256, *base);
    if (!k) return {};
    auto plain = k->Open({}, frame);
    return plain ? *plain : Bytes{};
  };
  EXPECT_EQ(platform::HexEncode(opened(6, s->vSSRC, frames[9])), "000000052601af1122");

  // Audio: nothing while muted, and the SFrame counter stays.
  cam->micOff = true;
  sink.Audio(platform::rtp::RtpPacket{.Marker = true, .PayloadType = 111, .SequenceNumber = 1, .Timestamp = 960,
                                      .SSRC = 5, .Payload = {0x78, 0x01}});
  EXPECT_TRUE(at->taken().empty());
  cam->micOff = false;
  for (std::uint32_t i = 0; i < 2; ++i) {
    sink.Audio(platform::rtp::RtpPacket{.Marker = i == 0, .PayloadType = 111,
                                        .SequenceNumber = static_cast<std::uint16_t>(9 + i), .Timestamp = 960 * i,
                                        .SSRC = 5, .Payload = {0x78, 0x01, 0x02}});
  }
  sink.Audio(platform::rtp::RtpPacket{.Marker = false, .PayloadType = 111, .SequenceNumber = 11, .Timestamp = 1920,
                                      .SSRC = 5, .Payload = {}});
  const auto ap = at->taken();
  ASSERT_EQ(ap.size(), 2u) << "an empty payload sends nothing";
  EXPECT_EQ(ap[0].SequenceNumber & 1, 1);
  EXPECT_EQ(ap[0].Timestamp & 1, 1u);
  EXPECT_EQ(ap[1].Timestamp - ap[0].Timestamp, 960u);
  EXPECT_EQ(ap[1].SequenceNumber, static_cast<std::uint16_t>(ap[0].SequenceNumber + 1));
  EXPECT_TRUE(ap[0].Marker) << "as the source's";
  EXPECT_FALSE(ap[1].Marker);
  const auto aframes = framesOf(ap);
  ASSERT_EQ(aframes.size(), 2u);
  EXPECT_EQ(platform::HexEncode(std::span(aframes[0]).first(3)), "900100") << "the muted packet took no counter";
  EXPECT_EQ(aframes[0].size(), 3 + 3 + 4u) << "a 4-byte tag";
  EXPECT_EQ(opened(8, s->aSSRC, aframes[1]), (Bytes{0x78, 0x01, 0x02}));
  EXPECT_TRUE(opened(8, s->vSSRC, aframes[1]).empty()) << "each stream has its own key";

  // A failing write ends that frame; the next begins after it.
  {
    std::lock_guard lk(vt->mu);
    vt->fails = 1;
  }
  sink.H265(slice, 40000);
  sink.H265(slice, 43000);
  const auto after = vt->taken();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].SequenceNumber, static_cast<std::uint16_t>(after[0].SequenceNumber + 1));
  EXPECT_EQ(after[0].SequenceNumber, static_cast<std::uint16_t>(vp[9].SequenceNumber + 1));

  s->stop("Home closed it");
  EXPECT_TRUE(log.Has("camera: " + s->String() + " ended (Home closed it), 12 frames")) << log.All();
  sink.H265(slice, 46000);
  EXPECT_TRUE(vt->taken().empty()) << "nothing after the stop";
}

}  // namespace
}  // namespace brivanta::hapcam
