// The LiveKit live view: the room, the signalling reader, the subscriber
// connection that receives the camera, and the publisher connection that
// carries Home's speaker sound.
#include "internal/drivers/simplisafe/livekit_peer.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/simplisafe/livekit.h"
#include "internal/ws/conn.h"
#include "platform/chan.h"
#include "platform/json.h"
#include "platform/task_group.h"
#include "platform/webrtc/peer.h"

namespace brivanta::drivers::simplisafe {

using namespace std::chrono_literals;
using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
namespace webrtc = platform::webrtc;

namespace {

constexpr auto kJoinLimit = 20s;
constexpr auto kFirstVideo = 30s;
constexpr auto kMicWait = 10s;
// What a connection reads of one datagram: an Ethernet frame less its IPv4
// and UDP headers; a larger datagram is dropped.
constexpr std::size_t kReceiveMTU = 1472;
const std::string kMicID = "TR_brivanta_mic";

const webrtc::Codec kH264{.MimeType = "video/H264",
                          .ClockRate = 90000,
                          .Channels = 0,
                          .PayloadType = 96,
                          .Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                          .Feedback = {"goog-remb", "nack", "nack pli"}};
const webrtc::Codec kOpus{.MimeType = "audio/opus",
                          .ClockRate = 48000,
                          .Channels = 2,
                          .PayloadType = 111,
                          .Fmtp = "minptime=10;useinbandfec=1",
                          .Feedback = {}};

// The codec table of both connections.
std::vector<webrtc::Codec> liveCodecs() { return {kH264, kOpus}; }

// The join's ICE servers as the layer takes them: STUN and TURN alike, each
// TURN server with its credential; the layer leaves out what it can't use.
std::vector<webrtc::ICEServer> iceServersOf(const std::vector<iceServer>& servers) {
  std::vector<webrtc::ICEServer> out;
  for (const iceServer& s : servers) {
    out.push_back({.URLs = s.URLs, .Username = s.Username, .Credential = s.Credential});
  }
  return out;
}

std::string candidateJSON(const webrtc::ICECandidate& c) {
  nlohmann::json j = {{"candidate", c.Candidate}, {"usernameFragment", nullptr}};
  j["sdpMid"] = c.Mid ? nlohmann::json(*c.Mid) : nlohmann::json(nullptr);
  j["sdpMLineIndex"] = c.MLineIndex ? nlohmann::json(*c.MLineIndex) : nlohmann::json(nullptr);
  return j.dump();
}

Result<webrtc::ICECandidate> candidateFrom(std::string_view text) {
  auto j = platform::json::Parse(text);
  if (!j || !j->is_object()) return Fail(Error("simplisafe: livekit: a candidate that is no JSON object"));
  webrtc::ICECandidate c;
  if (auto v = j->find("candidate"); v != j->end() && v->is_string()) c.Candidate = v->get<std::string>();
  if (auto v = j->find("sdpMid"); v != j->end() && v->is_string()) c.Mid = v->get<std::string>();
  if (auto v = j->find("sdpMLineIndex"); v != j->end() && v->is_number_unsigned() && v->get<std::uint64_t>() < 65536) {
    c.MLineIndex = static_cast<std::uint16_t>(v->get<std::uint64_t>());
  }
  return c;
}

// A dial error without the join address (which carries the user token).
Error scrubbed(const Error& e, const std::string& url, const std::string& token) {
  std::string text = e.Text();
  for (const std::string& secret : {url, token}) {
    for (std::size_t at; !secret.empty() && (at = text.find(secret)) != std::string::npos;) {
      text.replace(at, secret.size(), "…");
    }
  }
  return Error(fmt::format("simplisafe: livekit: joining the room: {}", text));
}

// The local candidates of one connection wait here until its offer or
// answer has gone to the room: the room cannot place a candidate that comes
// before the description it belongs to, and drops it.
struct trickleGate {
  std::mutex mu;
  // Guarded by mu, which is also held while sending, so candidates keep
  // the order they were gathered in.
  bool open = false;
  std::vector<std::string> held;  // candidate JSON texts
};

// A connection and the gate of its candidates.
struct gatedPeer {
  std::shared_ptr<webrtc::PeerConnection> pc;
  std::shared_ptr<trickleGate> gate;
};

// One view's state, shared by its tasks and the peers' callbacks, which hold
// it weakly. It never destroys a peer connection itself (a peer must not be
// destroyed inside one of its own callbacks): closed ones are kept in
// retired_ until the view's owner takes them (liveView's destructor).
class liveView;

class core final : public std::enable_shared_from_this<core> {
 public:
  core(std::shared_ptr<ws::Conn> conn, hapcam::Sink sink, platform::LogFunc logf, LiveOptions opts,
       platform::TaskGroup& tasks)
      : conn_(std::move(conn)),
        sink_(std::move(sink)),
        logf_(std::move(logf)),
        opts_(std::move(opts)),
        clock_(opts_.clock != nullptr ? *opts_.clock : platform::SystemClock()),
        first_(platform::WithCancel(Context::Background())),
        done_(platform::WithCancel(Context::Background())),
        tasks_(tasks) {}

  friend class liveView;

  // Every peer connection, for destruction outside their callbacks.
  std::vector<std::shared_ptr<webrtc::PeerConnection>> takePeers() {
    std::lock_guard lk(mu_);
    std::vector<std::shared_ptr<webrtc::PeerConnection>> out = std::move(retired_);
    if (pc_) out.push_back(std::move(pc_));
    if (pub_) out.push_back(std::move(pub_));
    return out;
  }

  void start() {
    std::weak_ptr<core> weak = weak_from_this();
    // Nothing but the reader hears the room: without it the view ends at
    // once instead of waiting for video that can never come.
    if (!tasks_.Go("simplisafe livekit reader", [weak] {
          if (auto v = weak.lock()) v->read();
        })) {
      end(Error("simplisafe: livekit: no task could be started to read the room"));
    }
  }

  [[nodiscard]] const Context& First() const { return first_.first; }

  void Close() {
    (void)conn_->WriteBinary(Context::Background(), kLeaveMsg);
    end(std::nullopt);
  }
  [[nodiscard]] Context Done() { return done_.first; }
  void KeyFrame() {
    std::shared_ptr<webrtc::PeerConnection> pc;
    std::uint32_t video = 0;
    {
      std::lock_guard lk(mu_);
      pc = pc_;
      video = video_;
    }
    if (pc && video != 0) (void)pc->WriteRTCP({platform::rtp::PictureLoss{.Sender = 0, .Media = video}});
  }
  void Talk(hapcam::RtpPacket p) {
    std::shared_ptr<webrtc::LocalTrack> mic;
    {
      std::lock_guard lk(mu_);
      mic = mic_;
    }
    if (mic) {
      (void)mic->WriteRTP(p);
      return;
    }
    if (talkOnce_.exchange(true) || ended()) return;
    std::weak_ptr<core> weak = weak_from_this();
    (void)tasks_.Go("simplisafe livekit talk", [weak] {
      auto v = weak.lock();
      if (!v) return;
      if (auto r = v->publish(); !r) v->log(fmt::format("simplisafe: livekit: talk: {}", r.error().Text()));
    });
  }
  [[nodiscard]] std::optional<Error> Err() const {
    std::lock_guard lk(mu_);
    return err_;
  }

 private:
  void log(const std::string& line) const {
    if (logf_) logf_(line);
  }
  [[nodiscard]] bool ended() const {
    std::lock_guard lk(mu_);
    return ended_;
  }
  Result<void> send(const std::vector<std::uint8_t>& msg) { return conn_->WriteBinary(Context::Background(), msg); }

  void read() {
    for (;;) {
      auto m = conn_->Read(Context::Background());
      if (!m) {
        end(m.error());
        return;
      }
      if (m->Opcode != ws::kBinary) continue;
      auto s = parseSignal(m->Payload);
      if (!s) {
        end(s.error());
        return;
      }
      if (auto r = handle(*s); !r) {
        end(r.error());
        return;
      }
      if (ended()) return;
    }
  }

  Result<void> handle(const signal& s) {
    if (s.joined) {
      auto made = newPeer(s.servers);
      if (!made) return Fail(made.error());
      const std::shared_ptr<webrtc::PeerConnection> fresh = made->pc;
      std::shared_ptr<webrtc::PeerConnection> old;
      bool over = false;
      {
        std::lock_guard lk(mu_);
        over = ended_;
        if (!over) {
          old = std::exchange(pc_, fresh);
          pcGate_ = made->gate;
          servers_ = s.servers;
          canPublish_ = s.canPublish;
          video_ = 0;
          described_ = false;  // the new connection waits for its own offer
        }
      }
      if (old) old->Close();
      if (over) fresh->Close();
      retire({old, over ? fresh : nullptr});
      if (over) return Fail(Error("simplisafe: livekit: joined after the live view ended"));
      if (s.pingInterval > std::chrono::seconds(0)) pings(s.pingInterval);
    }
    std::shared_ptr<webrtc::PeerConnection> pc;
    std::shared_ptr<trickleGate> gate;
    {
      std::lock_guard lk(mu_);
      pc = pc_;
      gate = pcGate_;
    }
    if (!pc && (!s.offer.empty() || !s.subCandidate.empty())) {
      return Fail(Error("simplisafe: livekit: offer before join"));
    }
    if (!s.offer.empty()) {
      if (auto r = pc->SetRemoteDescription(webrtc::SDPType::kOffer, s.offer); !r) return Fail(r.error());
      auto answer = pc->CreateAnswer();
      if (!answer) return Fail(answer.error());
      if (auto r = pc->SetLocalDescription(webrtc::SDPType::kAnswer, *answer); !r) return Fail(r.error());
      if (auto r = send(answerMsg(*answer)); !r) return Fail(r.error());
      openGate(*gate, 1);
      std::vector<webrtc::ICECandidate> queued;
      {
        std::lock_guard lk(mu_);
        queued = std::exchange(pending_, {});
        described_ = true;
      }
      for (const auto& c : queued) (void)pc->AddICECandidate(c);
    }
    if (!s.subCandidate.empty()) {
      auto c = candidateFrom(s.subCandidate);
      if (!c) return Fail(c.error());
      bool now = false;
      {
        std::lock_guard lk(mu_);
        now = described_;
        if (!now) pending_.push_back(*c);
      }
      if (now) (void)pc->AddICECandidate(*c);
    }
    if (!s.published.empty()) (void)published_.TrySend(s.published);
    if (!s.answer.empty() || !s.pubCandidate.empty()) publisherSignal(s);
    if (s.leave) return Fail(Error("simplisafe: livekit: room closed"));
    return {};
  }

  void publisherSignal(const signal& s) {
    std::shared_ptr<webrtc::PeerConnection> pub;
    {
      std::lock_guard lk(mu_);
      pub = pub_;
    }
    if (!pub) return;
    if (!s.answer.empty()) {
      if (auto r = pub->SetRemoteDescription(webrtc::SDPType::kAnswer, s.answer); !r) {
        log(fmt::format("simplisafe: livekit: talk: {}", r.error().Text()));
        return;
      }
      std::vector<webrtc::ICECandidate> queued;
      {
        std::lock_guard lk(mu_);
        queued = std::exchange(pubPending_, {});
        pubDescribed_ = true;
      }
      for (const auto& c : queued) (void)pub->AddICECandidate(c);
    }
    if (!s.pubCandidate.empty()) {
      auto c = candidateFrom(s.pubCandidate);
      if (!c) return;
      bool now = false;
      {
        std::lock_guard lk(mu_);
        now = pubDescribed_;
        if (!now) pubPending_.push_back(*c);
      }
      if (now) (void)pub->AddICECandidate(*c);
    }
  }

  void retire(std::initializer_list<std::shared_ptr<webrtc::PeerConnection>> peers) {
    std::lock_guard lk(mu_);
    for (const auto& p : peers) {
      if (p) retired_.push_back(p);
    }
  }

  void pings(std::chrono::seconds every) {
    std::weak_ptr<core> weak = weak_from_this();
    const Context done = done_.first;
    platform::Clock& clock = clock_;
    (void)tasks_.Go("simplisafe livekit pings", [weak, every, done, &clock] {
      while (clock.Sleep(done, every)) {
        auto v = weak.lock();
        if (!v || v->ended()) return;
        if (!v->send(pingMsg(clock.Wall()))) return;
      }
    });
  }

  // A connection with the room's ICE servers whose candidates go to the
  // room as trickles for target, once its gate is open.
  Result<gatedPeer> peer(const std::vector<iceServer>& servers, int target) {
    auto made = webrtc::NewPeerConnection(
        {.STUNServers = {}, .ICEServers = iceServersOf(servers), .Codecs = liveCodecs(),
         .LocalAddresses = opts_.LocalAddresses, .ReceiveMTU = kReceiveMTU, .clock = nullptr});
    if (!made) return Fail(made.error());
    gatedPeer p{.pc = std::move(*made), .gate = std::make_shared<trickleGate>()};
    std::weak_ptr<core> weak = weak_from_this();
    p.pc->OnICECandidate([weak, target, gate = p.gate](const std::optional<webrtc::ICECandidate>& c) {
      auto v = weak.lock();
      if (!v || !c) return;
      std::lock_guard lk(gate->mu);
      if (!gate->open) {
        gate->held.push_back(candidateJSON(*c));
        return;
      }
      (void)v->send(trickleMsg(candidateJSON(*c), target));
    });
    return p;
  }

  // The connection's description has gone to the room: its candidates
  // follow, the held ones first.
  void openGate(trickleGate& gate, int target) {
    std::lock_guard lk(gate.mu);
    if (gate.open) return;
    gate.open = true;
    for (const std::string& c : gate.held) (void)send(trickleMsg(c, target));
    gate.held.clear();
  }

  Result<gatedPeer> newPeer(const std::vector<iceServer>& servers) {
    auto made = peer(servers, 1);
    if (!made) return made;
    const std::shared_ptr<webrtc::PeerConnection>& pc = made->pc;
    for (const char* kind : {"video", "audio"}) {
      if (auto r = pc->AddRecvOnly(kind); !r) {
        pc->Close();
        retire({pc});
        return Fail(r.error());
      }
    }
    std::weak_ptr<core> weak = weak_from_this();
    webrtc::PeerConnection* raw = pc.get();
    pc->OnConnectionStateChange([weak, raw](webrtc::PeerState st) {
      if (st != webrtc::PeerState::kFailed && st != webrtc::PeerState::kClosed) return;
      if (auto v = weak.lock()) v->peerDown(raw, st == webrtc::PeerState::kFailed ? "failed" : "closed");
    });
    pc->OnTrack([weak](const webrtc::RemoteTrack& t) -> webrtc::RTPFunc {
      auto v = weak.lock();
      if (!v) return {};
      const bool video = t.Kind == "video";
      if (video) {
        std::lock_guard lk(v->mu_);
        v->video_ = t.SSRC;
      }
      return [weak, video](const platform::rtp::RtpPacket& p) {
        auto v = weak.lock();
        if (!v) return;
        if (video) {
          // The first packet reaches the sink before startLive returns.
          const bool first = !v->fonce_.exchange(true);
          if (first) v->KeyFrame();
          if (v->sink_.Video) v->sink_.Video(p);
          if (first) v->first_.second();
        } else if (v->sink_.Audio) {
          v->sink_.Audio(p);
        }
      };
    });
    return made;
  }

  void peerDown(webrtc::PeerConnection* pc, const char* state) {
    {
      std::lock_guard lk(mu_);
      if (pc_.get() != pc) return;
    }
    end(Error(fmt::format("simplisafe: livekit: connection {}", state)));
  }

  Result<void> publish() {
    std::vector<iceServer> servers;
    bool may = false;
    {
      std::lock_guard lk(mu_);
      servers = servers_;
      may = canPublish_;
    }
    if (!may) return Fail(Error("the camera's room doesn't let the helper talk"));
    if (auto r = send(addTrackMsg(kMicID, "microphone")); !r) return Fail(r.error());
    // 10 s in all: the IDs of other tracks don't restart them.
    {
      auto [wait, cancel] = platform::WithCancel(done_.first);
      const platform::Clock::Timer limit = clock_.AfterFunc(kMicWait, cancel);
      for (;;) {
        auto id = published_.Recv(wait);
        if (ended()) return {};
        if (!id) return Fail(Error("the room didn't take the microphone"));
        if (*id == kMicID) break;
      }
    }
    auto made = peer(servers, 0);
    if (!made) return Fail(made.error());
    const std::shared_ptr<webrtc::PeerConnection> pub = made->pc;
    auto tr = pub->AddTrack({.Codec = kOpus, .ID = kMicID, .StreamID = "brivanta"});
    if (!tr) {
      pub->Close();
      retire({pub});
      return Fail(tr.error());
    }
    std::shared_ptr<webrtc::RTPSender> sender = tr->Sender;
    (void)tasks_.Go("simplisafe livekit mic rtcp", [sender] {
      while (sender->ReadRTCP()) {
      }
    });
    bool over = false;
    {
      std::lock_guard lk(mu_);
      over = ended_;
      if (!over) pub_ = pub;
    }
    if (over) {
      pub->Close();
      retire({pub});
      return {};
    }
    auto offer = pub->CreateOffer();
    if (!offer) return Fail(offer.error());
    if (auto r = pub->SetLocalDescription(webrtc::SDPType::kOffer, *offer); !r) return Fail(r.error());
    if (auto r = send(offerMsg(*offer)); !r) return Fail(r.error());
    openGate(*made->gate, 0);
    std::lock_guard lk(mu_);
    mic_ = tr->Track;
    return {};
  }

  void end(std::optional<Error> why) {
    if (once_.exchange(true)) return;
    std::shared_ptr<webrtc::PeerConnection> pc, pub;
    {
      std::lock_guard lk(mu_);
      err_ = std::move(why);
      ended_ = true;
      pc = std::move(pc_);
      pub = std::move(pub_);
      mic_.reset();
    }
    done_.second();
    (void)conn_->Close();
    if (pc) pc->Close();
    if (pub) pub->Close();
    retire({pc, pub});
  }

  // Fixed after construction.
  const std::shared_ptr<ws::Conn> conn_;
  const hapcam::Sink sink_;
  const platform::LogFunc logf_;
  const LiveOptions opts_;
  platform::Clock& clock_;
  const std::pair<Context, platform::CancelFunc> first_, done_;
  std::atomic<bool> once_{false}, fonce_{false}, talkOnce_{false};
  platform::Chan<std::string> published_{4};

  mutable std::mutex mu_;
  // Guarded by mu_.
  bool ended_ = false;
  std::shared_ptr<webrtc::PeerConnection> pc_;
  std::shared_ptr<trickleGate> pcGate_;  // pc_'s
  std::uint32_t video_ = 0;
  std::vector<webrtc::ICECandidate> pending_;
  bool described_ = false;  // the subscriber has the room's offer
  std::optional<Error> err_;
  std::vector<iceServer> servers_;
  bool canPublish_ = false;
  std::shared_ptr<webrtc::PeerConnection> pub_;
  std::vector<webrtc::ICECandidate> pubPending_;
  bool pubDescribed_ = false;
  std::shared_ptr<webrtc::LocalTrack> mic_;
  std::vector<std::shared_ptr<webrtc::PeerConnection>> retired_;

  platform::TaskGroup& tasks_;  // the owner's; outlives every use
};

// The running view the engine holds: it owns the tasks, and destroys the
// peer connections after their callbacks are done.
class liveView final : public LiveKitStream {
 public:
  liveView(std::shared_ptr<ws::Conn> conn, hapcam::Sink sink, platform::LogFunc logf, LiveOptions opts)
      : c_(std::make_shared<core>(std::move(conn), std::move(sink), std::move(logf), std::move(opts), tasks_)) {
    c_->start();
  }
  ~liveView() override {
    c_->end(std::nullopt);
    tasks_.Close();
    tasks_.Wait();
    c_->takePeers().clear();
  }
  liveView(const liveView&) = delete;
  liveView& operator=(const liveView&) = delete;

  [[nodiscard]] const Context& First() const { return c_->First(); }
  void Close() override { c_->Close(); }
  [[nodiscard]] Context Done() override { return c_->Done(); }
  void KeyFrame() override { c_->KeyFrame(); }
  void Talk(hapcam::RtpPacket p) override { c_->Talk(std::move(p)); }
  [[nodiscard]] std::optional<Error> Err() const override { return c_->Err(); }

 private:
  platform::TaskGroup tasks_;  // first: the core borrows it
  std::shared_ptr<core> c_;
};

}  // namespace

Result<std::shared_ptr<LiveKitStream>> startLive(const Context& ctx, Client& c, const Dialer& dial, std::int64_t sid,
                                                 const std::string& uuid, const platform::LogFunc& logf,
                                                 hapcam::Sink sink, LiveOptions opts) {
  auto room = c.liveRoom(ctx, sid, uuid);
  if (!room) return Fail(room.error());
  auto url = joinURL(room->first, room->second);
  if (!url) return Fail(url.error());
  const Dialer d = dial ? dial : DefaultDialer(c.Cloud());
  auto [dctx, dcancel] = platform::WithTimeout(ctx, kJoinLimit);
  auto conn = d(dctx, *url, {{"User-Agent", {std::string(kUserAgent)}}});
  dcancel();
  if (!conn) return Fail(scrubbed(conn.error(), *url, room->second));
  platform::Clock& clock = opts.clock != nullptr ? *opts.clock : platform::SystemClock();
  auto view = std::make_shared<liveView>(std::move(*conn), std::move(sink), logf, std::move(opts));
  // Waits for the first of video, the view's end, 30 s and the caller.
  auto [wait, stop] = platform::WithCancel(ctx);
  const platform::Clock::Timer limit = clock.AfterFunc(kFirstVideo, stop);
  const std::uint64_t a = view->First().OnDone(stop);
  const Context done = view->Done();
  const std::uint64_t b = done.OnDone(stop);
  wait.Wait();
  view->First().StopCallback(a);
  done.StopCallback(b);
  stop();
  if (view->First().Done()) return std::shared_ptr<LiveKitStream>(view);
  if (done.Done()) {
    auto e = view->Err();
    return Fail(e.value_or(Error("simplisafe: livekit: room closed")));
  }
  view->Close();
  if (ctx.Done()) return Fail(*ctx.Err());
  return Fail(Error("simplisafe: live view: no video"));
}

}  // namespace brivanta::drivers::simplisafe
