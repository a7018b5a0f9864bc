#include "internal/hapcam/webrtc.h"

#include <chrono>
#include <utility>

#include "pellow/camera/secure.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/hex.h"
#include "platform/random.h"

namespace brivanta::hapcam {
namespace {

namespace pc = pellow::camera;
namespace hap = pellow::hap;
namespace rtc = platform::webrtc;
using namespace std::chrono_literals;

constexpr auto kReap = 60s;          // an offered session nobody connects to
constexpr auto kGatherWait = 5s;     // for the host candidates of an offer
constexpr auto kRemoteKeyEvery = 10s;  // key frames asked for regularly
constexpr auto kRemoteKeyGap = 2s;   // the least spacing of viewer-asked key frames
constexpr std::size_t kBaseKeyLen = 32;
constexpr pellow::sframe::Suite kVideoSuite = 6, kAudioSuite = 8;

constexpr std::uint8_t kUpdated = 0, kNoSession = 1, kRefused = 3;
constexpr std::uint8_t kCommandClose = 1;

const rtc::Codec& h265Codec() {
  static const rtc::Codec c{.MimeType = "video/H265",
                            .ClockRate = 90000,
                            .Channels = 0,
                            .PayloadType = 99,
                            .Fmtp = "profile-id=1;tier-flag=0;level-id=153;tx-mode=SRST",
                            .Feedback = {"nack", "nack pli", "ccm fir"}};
  return c;
}

const rtc::Codec& opusCodec() {
  static const rtc::Codec c{.MimeType = "audio/opus",
                            .ClockRate = 48000,
                            .Channels = 2,
                            .PayloadType = 110,
                            .Fmtp = "minptime=20;useinbandfec=1;stereo=0;sprop-stereo=0",
                            .Feedback = {}};
  return c;
}

platform::Error badWrite() { return hap::Status{hap::kInvalidValue}; }

pc::Bytes offerStatus(std::uint8_t status) {
  pc::Offer o;
  o.Status = status;
  return o.Encode();
}

// The candidates a session gathered, filled by the stack's callback; ended
// is called with the callback's end of gathering.
struct gathered {
  std::mutex mu;
  std::vector<pc::Candidate> list;  // guarded by mu
  platform::CancelFunc ended;       // fixed before gathering starts
};

}  // namespace

bool keyRequests::put(platform::Clock::Time at) {
  platform::CancelFunc wake;
  {
    std::lock_guard lk(mu_);
    if (req_) return false;
    req_ = at;
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

std::optional<platform::Clock::Time> keyRequests::take() {
  std::lock_guard lk(mu_);
  return std::exchange(req_, std::nullopt);
}

void keyRequests::watch(platform::CancelFunc wake) {
  bool now = false;
  {
    std::lock_guard lk(mu_);
    wake_ = wake;
    now = req_.has_value();
  }
  if (now) wake();
}

void keyRequests::unwatch() {
  platform::CancelFunc old;  // dropped outside the lock
  std::lock_guard lk(mu_);
  old = std::exchange(wake_, nullptr);
}

bool keyRequests::pending() const {
  std::lock_guard lk(mu_);
  return req_.has_value();
}

rtcSession::rtcSession(Camera& c, const SessionID& sid, std::unique_ptr<rtc::PeerConnection> peer)
    : cam(c), id(sid), pc(std::move(peer)) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  done = ctx;
  closeDone_ = cancel;
}

rtcSession::~rtcSession() { closeDone_(); }

std::string rtcSession::String() const { return "remote view " + platform::HexEncode(std::span(id).first(4)); }

platform::Result<std::string> rtcSession::answer(const std::string& offer) {
  if (auto r = pc->SetRemoteDescription(rtc::SDPType::kOffer, offer); !r) return platform::Fail(r.error());
  auto sdp = pc->CreateAnswer();
  if (!sdp) return platform::Fail(sdp.error());
  if (auto r = pc->SetLocalDescription(rtc::SDPType::kAnswer, *sdp); !r) return platform::Fail(r.error());
  return pc->LocalDescription();
}

void rtcSession::run() {
  if (started.exchange(true)) return;
  {
    std::lock_guard lk(reapMu);
    reap.Stop();
  }
  platform::Clock& clock = cam.clock();
  auto [ctx, cancel] = platform::WithCancel(done);
  struct cancelled {
    platform::CancelFunc f;
    ~cancelled() { f(); }
  } cancelOnExit{cancel};

  const std::weak_ptr<rtcSession> weak = weak_from_this();
  Sink sink;
  sink.H265 = [weak](std::span<const std::uint8_t> unit, std::uint32_t time) {
    if (auto s = weak.lock()) s->hevc(unit, time);
  };
  sink.Audio = [weak](platform::rtp::RtpPacket p) {
    if (auto s = weak.lock()) s->audio(p);
  };
  sink.Width = settings.Width;
  sink.Height = settings.Height;
  sink.Kbps = settings.Kbps;
  auto live = cam.source().Live(ctx, std::move(sink));
  if (!live || !*live) {
    cam.logf("camera remote view: {}", live ? "no stream" : live.error().Text());
    stop("the camera didn't start it");
    return;
  }
  const std::shared_ptr<Stream> stream = *live;
  cam.logf("camera: {} connected", String());
  struct leaving {
    Camera& cam;
    Stream& stream;
    ~leaving() {
      cam.Refresh();
      stream.Close();
    }
  } leave{cam, *stream};

  // Wakes the wait below for good when the stream ends by itself or the
  // session stops; a key-frame request wakes one wait.
  auto [ended, endWait] = platform::WithCancel(done);
  const platform::Context streamDone = stream->Done();
  const std::uint64_t hook = streamDone.OnDone([w = endWait] { w(); });
  struct unhooked {
    const platform::Context& c;
    std::uint64_t id;
    platform::CancelFunc end;
    keyRequests& keys;
    ~unhooked() {
      keys.unwatch();
      c.StopCallback(id);
      end();
    }
  } unhook{streamDone, hook, endWait, keys};

  // Times are noted before the camera is asked, and a request carries the
  // time it came: its spacing from the last key frame does not depend on
  // when this task gets to it.
  platform::Clock::Time last = clock.Now();
  platform::Clock::Time tick = last + kRemoteKeyEvery;
  stream->KeyFrame();
  for (;;) {
    auto [wake, wakeUp] = platform::WithCancel(ended);
    keys.watch(wakeUp);
    (void)clock.SleepUntil(wake, tick);
    keys.unwatch();
    wakeUp();
    if (done.Done()) return;
    if (streamDone.Done()) {
      stop("the camera ended it");
      return;
    }
    if (const auto asked = keys.take(); asked && *asked - last >= kRemoteKeyGap) {
      last = *asked;
      tick = *asked + kRemoteKeyEvery;
      stream->KeyFrame();
    }
    const platform::Clock::Time now = clock.Now();
    if (now >= tick) {
      last = now;
      while (tick <= now) tick += kRemoteKeyEvery;
      stream->KeyFrame();
    }
  }
}

void rtcSession::readRTCP(rtc::RTPSender& sender) {
  for (;;) {
    auto batch = sender.ReadRTCP();
    if (!batch) return;
    for (const auto& p : *batch) {
      if (std::holds_alternative<platform::rtp::PictureLoss>(p) || std::holds_alternative<platform::rtp::FullIntra>(p)) {
        (void)keys.put(cam.clock().Now());
      }
    }
  }
}

void rtcSession::stop(std::string_view reason) {
  std::call_once(once, [&] {
    closeDone_();
    {
      std::lock_guard lk(reapMu);
      reap.Stop();
    }
    if (forget) forget(*this);
    int n = 0;
    {
      std::lock_guard lk(vmu);
      n = frames;
    }
    cam.logf("camera: {} ended ({}), {} frames", String(), reason, n);
    // Close may wait for the stack's tasks, and stop may be called from one.
    auto self = shared_from_this();
    if (!cam.goView("camera " + String() + " close", [self] { self->pc->Close(); })) pc->Close();
  });
}

remote::remote(const Secure& set, const std::atomic<bool>& camOn, const std::atomic<bool>& globalOn)
    : set_(set), camOn_(camOn), globalOn_(globalOn) {}

std::vector<rtc::Codec> remote::remoteCodecs() { return {h265Codec(), opusCodec()}; }

rtc::Config remote::remoteAPI() {
  // Host candidates only, over UDP and IPv4, each with its address: the
  // layer neither gathers others nor hides addresses behind mDNS names.
  return rtc::Config{.STUNServers = {}, .Codecs = remoteCodecs(), .LocalAddresses = {}};
}

std::shared_ptr<rtcSession> remote::get(const SessionID& id) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

int remote::active() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(sessions_.size());
}

std::vector<std::shared_ptr<rtcSession>> remote::all() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<rtcSession>> out;
  for (const auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

void remote::stopAll(std::string_view reason) {
  for (const auto& s : all()) s->stop(reason);
}

void remote::publishCount() {
  // Under countMu_ from the count to the value, so that of two changes the
  // later count is the one left shown.
  std::lock_guard lk(countMu_);
  if (count) count->SetValue(std::int64_t{active()});
}

void remote::forget(const rtcSession& s) {
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(s.id);
    if (it != sessions_.end() && it->second.get() == &s) sessions_.erase(it);
  }
  publishCount();
}

platform::Result<remote::made> remote::newRemote(Camera& cam) {
  const rtc::Config cfg = remoteAPI();
  auto peer = set_.NewPeer ? set_.NewPeer(cfg) : rtc::NewPeerConnection(cfg);
  if (!peer) return platform::Fail(peer.error());
  if (!*peer) return platform::Fail(platform::Error("hapcam: no peer connection"));
  SessionID id{};
  if (auto r = platform::SecureRandom(id); !r) {
    (*peer)->Close();
    return platform::Fail(platform::Wrap(r.error(), "hapcam"));
  }
  auto s = std::make_shared<rtcSession>(cam, id, std::move(*peer));
  s->settings = {.Width = set_.Width, .Height = set_.Height, .Kbps = set_.Kbps};
  s->forget = [this](const rtcSession& gone) { forget(gone); };
  // From here on a failure closes the connection, which ends the readers.
  // A session never offered ends without a line: its stop is used up.
  struct closing {
    rtcSession* s;
    ~closing() {
      if (s == nullptr) return;
      std::call_once(s->once, [] {});
      s->pc->Close();
    }
  } onError{s.get()};

  const struct {
    const rtc::Codec& codec;
    const char* name;
    std::shared_ptr<rtc::LocalTrack>& track;
    std::uint32_t& ssrc;
  } senders[] = {{h265Codec(), "video", s->vt, s->vSSRC}, {opusCodec(), "audio", s->at, s->aSSRC}};
  for (const auto& snd : senders) {
    auto tr = s->pc->AddTrack({.Codec = snd.codec, .ID = snd.name, .StreamID = "brivanta"});
    if (!tr) return platform::Fail(tr.error());
    std::shared_ptr<rtc::RTPSender> sender = tr->Sender;
    if (!cam.goView(fmt::format("camera {} {} rtcp", s->String(), snd.name), [s, sender] { s->readRTCP(*sender); })) {
      return platform::Fail(platform::Error("hapcam: the camera is closing"));
    }
    snd.track = tr->Track;
    snd.ssrc = sender->SSRC();
  }

  std::vector<std::uint8_t> base(kBaseKeyLen);
  if (auto r = platform::SecureRandom(base); !r) return platform::Fail(platform::Wrap(r.error(), "hapcam"));
  auto vs = streamSender(kVideoSuite, base, s->vSSRC);
  if (!vs) return platform::Fail(vs.error());
  auto as = streamSender(kAudioSuite, base, s->aSSRC);
  if (!as) return platform::Fail(as.error());
  s->vs = std::move(*vs);
  s->as = std::move(*as);

  // The wait for the candidates is measured on the camera's clock. It ends
  // with the callback's end of gathering, not the stack's signal: the stack
  // may signal before it has called back with every candidate.
  auto [gatheredAll, endWait] = platform::WithCancel(s->done);
  auto cands = std::make_shared<gathered>();
  cands->ended = endWait;
  s->pc->OnICECandidate([cands](const std::optional<rtc::ICECandidate>& c) {
    if (!c) {
      cands->ended();
      return;
    }
    pc::Candidate got{.Candidate = c->Candidate, .Mid = c->Mid.value_or(""),
                      .MLine = c->MLineIndex ? std::int64_t{*c->MLineIndex} : -1};
    std::lock_guard lk(cands->mu);
    cands->list.push_back(std::move(got));
  });
  const std::weak_ptr<rtcSession> weak = s;
  s->pc->OnConnectionStateChange([weak](rtc::PeerState st) {
    auto ss = weak.lock();
    if (!ss) return;
    switch (st) {
      case rtc::PeerState::kConnected:
        if (!ss->cam.goView("camera " + ss->String(), [ss] { ss->run(); })) ss->stop("the camera didn't start it");
        break;
      case rtc::PeerState::kDisconnected:
        ss->stop("the viewer went away");
        break;
      case rtc::PeerState::kFailed:
        ss->stop("the connection failed");
        break;
      case rtc::PeerState::kClosed:
        ss->stop("the connection closed");
        break;
      case rtc::PeerState::kNew:
      case rtc::PeerState::kConnecting:
        break;
    }
  });

  auto offer = s->pc->CreateOffer();
  if (!offer) return platform::Fail(offer.error());
  if (auto r = s->pc->SetLocalDescription(rtc::SDPType::kOffer, *offer); !r) return platform::Fail(r.error());
  {
    platform::Clock::Timer limit = cam.clock().AfterFunc(kGatherWait, endWait);
    gatheredAll.Wait();
  }
  std::vector<pc::Candidate> list;
  {
    std::lock_guard lk(cands->mu);
    list = cands->list;
  }
  if (list.empty()) return platform::Fail(platform::Error("no ICE candidates"));

  {
    std::lock_guard lk(s->reapMu);
    s->reap = cam.clock().AfterFunc(kReap, [weak] {
      if (auto ss = weak.lock(); ss && !ss->started.load()) ss->stop("the viewer never connected");
    });
  }
  {
    // A session the stack ended while it gathered stays out: its stop has
    // passed the table already, or finds it there.
    std::lock_guard lk(mu_);
    if (s->done.Done()) return platform::Fail(platform::Error("hapcam: the connection ended before the offer"));
    sessions_[id] = s;
  }
  publishCount();
  onError.s = nullptr;

  made m{.session = s, .offer = {}};
  m.offer.Session = id;
  m.offer.SDP = addRID(s->pc->LocalDescription(), set_);
  m.offer.Candidates = std::move(list);
  m.offer.Status = pc::kOfferMade;
  m.offer.SFrame = pc::SFrameKey{.Key = base, .KID = rtcSession::kKeyID};
  platform::Wipe(base);
  return m;
}

platform::Result<std::vector<std::uint8_t>> remote::solicitOffer(Camera& cam, std::span<const std::uint8_t> b) {
  // Whether the hub asked for SFrame does not matter: every offer has a key.
  if (auto want = pc::ParseSolicitOffer(b); !want) return platform::Fail(want.error());
  if (!camOn_.load()) return offerStatus(pc::kOfferCameraOff);
  if (!globalOn_.load() || !on.load()) return offerStatus(pc::kOfferUnavailable);
  if (active() >= kMaxSessions) {
    cam.logf("camera remote view: {} already", kMaxSessions);
    return offerStatus(pc::kOfferUnavailable);
  }
  auto m = newRemote(cam);
  if (!m) {
    cam.logf("camera remote view: {}", m.error().Text());
    return offerStatus(pc::kOfferUnavailable);
  }
  cam.logf("camera: {} offered", m->session->String());
  return m->offer.Encode();
}

platform::Result<std::vector<std::uint8_t>> remote::provideAnswer(std::span<const std::uint8_t> b) {
  auto a = pc::ParseAnswer(b);
  if (!a) return platform::Fail(a.error());
  auto s = get(a->Session);
  if (!s) return pc::SessionStatus(kNoSession, a->Session);
  if (s->answered.exchange(true)) return pc::SessionStatus(kRefused, a->Session);
  if (auto r = s->pc->SetRemoteDescription(rtc::SDPType::kAnswer, a->SDP); !r) {
    s->cam.logf("camera: {}: the answer: {}", s->String(), r.error().Text());
    s->stop("its answer didn't apply");
    return pc::SessionStatus(kRefused, a->Session);
  }
  for (const pc::Candidate& c : a->Candidates) {
    if (c.Candidate.empty()) continue;
    rtc::ICECandidate ic{.Candidate = c.Candidate, .Mid = std::nullopt, .MLineIndex = std::nullopt};
    if (!c.Mid.empty()) ic.Mid = c.Mid;
    if (c.MLine >= 0 && c.MLine <= 0xFFFF) ic.MLineIndex = static_cast<std::uint16_t>(c.MLine);
    if (auto r = s->pc->AddICECandidate(ic); !r) {
      s->cam.logf("camera: {}: a candidate: {}", s->String(), r.error().Text());
    }
  }
  return pc::SessionStatus(kUpdated, a->Session);
}

platform::Result<std::vector<std::uint8_t>> remote::reoffer(std::span<const std::uint8_t> b) {
  auto o = pc::ParseReoffer(b);
  if (!o) return platform::Fail(o.error());
  auto s = get(o->Session);
  if (!s) return pc::ReofferAnswer(o->Session, "", pc::kReofferNoSession, std::nullopt);
  auto sdp = s->answer(o->SDP);
  if (!sdp) {
    s->cam.logf("camera: {}: the new offer: {}", s->String(), sdp.error().Text());
    return pc::ReofferAnswer(o->Session, "", pc::kReofferFailed, std::nullopt);
  }
  return pc::ReofferAnswer(o->Session, *sdp, pc::kReofferAnswered, std::nullopt);
}

platform::Result<std::vector<std::uint8_t>> remote::updateSession(std::span<const std::uint8_t> b) {
  auto u = pc::ParseSessionUpdate(b);
  if (!u) return platform::Fail(u.error());
  auto s = get(u->Session);
  if (!s) return pc::SessionStatus(kNoSession, u->Session);
  std::size_t n = 0;
  {
    // Only the key IDs are kept: the view receives no media.
    std::lock_guard lk(s->vmu);
    for (const auto& k : u->Added) s->talkKeys.insert(k.KID);
    for (const std::uint64_t kid : u->Removed) s->talkKeys.erase(kid);
    n = s->talkKeys.size();
  }
  s->cam.logf("camera: {}: {} talk-back keys", s->String(), n);
  return pc::SessionStatus(kUpdated, u->Session);
}

platform::Result<std::vector<std::uint8_t>> remote::webrtcControl(std::span<const std::uint8_t> b) {
  auto c = pc::ParseWebRTCControl(b);
  if (!c) return platform::Fail(c.error());
  auto s = get(c->Session);
  if (!s) return pc::SessionStatus(kNoSession, c->Session);
  if (c->Command != kCommandClose) return pc::SessionStatus(kRefused, c->Session);
  s->stop("Home closed it");
  return pc::SessionStatus(kUpdated, c->Session);
}

ServicePtr remote::service(const std::weak_ptr<Camera>& cam, const std::vector<std::uint8_t>& videoTiers,
                           const std::vector<std::uint8_t>& audioTiers, const SensorID& sensor) {
  using handler = std::function<platform::Result<std::vector<std::uint8_t>>(Camera&, std::span<const std::uint8_t>)>;
  // Every write: the value's bytes in, the reply out as the write response
  // and the stored value; anything unreadable is -70410.
  const auto wrapped = [cam](handler h) {
    return [cam, h = std::move(h)](const hap::Value& v) -> platform::Result<hap::Input> {
      auto c = cam.lock();
      if (!c) return platform::Fail(hap::Status{hap::kUnableToCommunicate});
      auto raw = tlvValue(hap::Input(v));
      if (!raw) return platform::Fail(badWrite());
      auto out = h(*c, *raw);
      if (!out) return platform::Fail(badWrite());
      return hap::Input(std::move(*out));
    };
  };
  const auto tlvChar = [&](const char* type, handler h) {
    CharPtr c = hap::WebRTCControl(type);
    c->OnWriteValue = wrapped(std::move(h));
    return c;
  };

  CharPtr onOff = hap::StreamingEnabled();
  onOff->OnWrite = [cam, this](const hap::Value& v) -> platform::Result<void> {
    // The server may outlive the camera, and this with it.
    if (!cam.lock()) return platform::Fail(hap::Status{hap::kUnableToCommunicate});
    const bool* b = std::get_if<bool>(&v);
    on.store(b != nullptr && *b);
    return {};
  };
  count = hap::WebRTCActiveSessions();
  std::vector<CharPtr> chars = {
      hap::SensorUUID(pc::Bytes(sensor.begin(), sensor.end())),
      onOff,
      count,
      tlvChar("8054", [this](Camera&, std::span<const std::uint8_t> b) { return provideAnswer(b); }),
      tlvChar("8058", [this](Camera&, std::span<const std::uint8_t> b) { return reoffer(b); }),
      tlvChar("8053", [this](Camera& c, std::span<const std::uint8_t> b) { return solicitOffer(c, b); }),
      tlvChar("8056", [this](Camera&, std::span<const std::uint8_t> b) { return webrtcControl(b); }),
      hap::WebRTCSupportedAudio(audioTiers),
      hap::WebRTCSupportedVideo(videoTiers),
      tlvChar("805C", [this](Camera&, std::span<const std::uint8_t> b) { return updateSession(b); }),
  };
  auto svc = std::make_shared<hap::Service>();
  svc->Type = "8033";
  svc->Chars = std::move(chars);
  return svc;
}

}  // namespace brivanta::hapcam
