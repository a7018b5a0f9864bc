#include "internal/drivers/ring/live.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/devices.h"
#include "internal/drivers/ring/live_call.h"
#include "internal/drivers/ring/socket.h"
#include "internal/ws/conn.h"
#include "platform/json_record.h"
#include "platform/strings.h"
#include "platform/webrtc/peer.h"

namespace brivanta::drivers::ring {

namespace pj = platform::json;
namespace rtc = platform::webrtc;
using namespace std::chrono_literals;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kSignalDial = 20s;
constexpr const char* kTicketPath = "/api/v1/clap/ticket/request/signalsocket";

std::string signalQuery(const std::string& ticket) {
  return "api_version=4.0&auth_type=ring_solutions&client_id=ring_site-" + NewHardwareID() +
         "&token=" + locQueryEscape(ticket);
}

// The signalling socket over the WebSocket client.
class wsSignal final : public signalConn {
 public:
  explicit wsSignal(std::shared_ptr<ws::Conn> c) : c_(std::move(c)) {}
  Result<void> WriteText(const platform::Context& ctx, std::string_view text) override {
    return c_->WriteText(ctx, text);
  }
  Result<std::string> Read(const platform::Context& ctx) override {
    for (;;) {
      auto m = c_->Read(ctx);
      if (!m) return Fail(m.error());
      if (m->Opcode == ws::kText) return std::string(m->Text());
    }
  }
  void Close() override { (void)c_->Close(); }

 private:
  const std::shared_ptr<ws::Conn> c_;
};

// The codecs a live view offers, the only ones registered.
std::vector<rtc::Codec> codecs() {
  return {
      {.MimeType = "audio/opus", .ClockRate = 48000, .Channels = 2, .PayloadType = 111,
       .Fmtp = "minptime=10;useinbandfec=1", .Feedback = {}},
      {.MimeType = "audio/PCMU", .ClockRate = 8000, .Channels = 0, .PayloadType = 0, .Fmtp = "", .Feedback = {}},
      {.MimeType = "video/H264", .ClockRate = 90000, .Channels = 0, .PayloadType = 102,
       .Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640029",
       .Feedback = {"goog-remb", "ccm fir", "nack", "nack pli"}},
      {.MimeType = "video/rtx", .ClockRate = 90000, .Channels = 0, .PayloadType = 103, .Fmtp = "apt=102",
       .Feedback = {}},
  };
}

// The trimmed, non-empty items of a comma-separated list.
std::vector<std::string> commaList(std::string_view rest) {
  std::vector<std::string> out;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string part = platform::TrimSpace(rest.substr(0, comma));
    if (!part.empty()) out.push_back(std::move(part));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return out;
}

std::string stateName(rtc::PeerState s) {
  switch (s) {
    case rtc::PeerState::kNew: return "new";
    case rtc::PeerState::kConnecting: return "connecting";
    case rtc::PeerState::kConnected: return "connected";
    case rtc::PeerState::kDisconnected: return "disconnected";
    case rtc::PeerState::kFailed: return "failed";
    case rtc::PeerState::kClosed: return "closed";
  }
  return "unknown";
}

// The WebRTC side of a call. Its callbacks use the call by a plain pointer:
// the call closes the peer connection (which waits for every callback)
// before it goes.
class webrtcPeer final : public peer {
 public:
  webrtcPeer(Call& call, hapcam::Sink sink) : call_(call), sink_(std::move(sink)) {}
  ~webrtcPeer() override {
    if (pc_) pc_->Close();
  }

  // Makes the peer connection and the offer; the offer's SDP text.
  Result<std::string> open(const LiveOptions& opts) {
    auto pc = rtc::NewPeerConnection({.STUNServers = opts.STUNServers, .Codecs = codecs(),
                                      .LocalAddresses = opts.LocalAddresses, .ReceiveMTU = 1472,
                                      .clock = opts.clock});
    if (!pc) return Fail(pc.error());
    pc_ = std::move(*pc);
    auto fail = [&](const platform::Error& e) -> Result<std::string> {
      pc_->Close();
      return Fail(e);
    };
    // Audio first (m-line 0) carries talk-back; video second only receives.
    auto mic = pc_->AddTrack({.Codec = codecs()[0], .ID = "audio", .StreamID = "brivanta",
                              .Direction = rtc::Direction::kSendRecv});
    if (!mic) return fail(mic.error());
    mic_ = mic->Track;
    if (auto r = pc_->AddRecvOnly("video"); !r) return fail(r.error());
    pc_->OnTrack([this](const rtc::RemoteTrack& t) { return track(t); });
    pc_->OnICECandidate([this](const std::optional<rtc::ICECandidate>& c) { localCandidate(c); });
    pc_->OnConnectionStateChange([this](rtc::PeerState s) {
      if (s == rtc::PeerState::kDisconnected || s == rtc::PeerState::kFailed || s == rtc::PeerState::kClosed) {
        call_.endLater(platform::Error("ring: peer " + stateName(s)));
      }
    });
    auto offer = pc_->CreateOffer();
    if (!offer) return fail(offer.error());
    if (auto r = pc_->SetLocalDescription(rtc::SDPType::kOffer, *offer); !r) return fail(r.error());
    return *offer;
  }

  // The offer has gone out: the candidates held for it follow, in order.
  void offerSent() {
    std::vector<rtc::ICECandidate> held;
    {
      std::lock_guard lk(mu_);
      sent_ = true;
      held.swap(pending_);
    }
    for (const auto& c : held) sendCandidate(c);
  }

  Result<void> answer(const std::string& sdp) override {
    return pc_->SetRemoteDescription(rtc::SDPType::kAnswer, sdp);
  }
  Result<void> candidate(const std::string& line, std::uint16_t mline) override {
    return pc_->AddICECandidate({.Candidate = line, .Mid = std::nullopt, .MLineIndex = mline});
  }
  void close() override { pc_->Close(); }
  void keyFrame() override {
    std::uint32_t ssrc = 0;
    {
      std::lock_guard lk(mu_);
      ssrc = video_;
    }
    if (ssrc != 0) (void)pc_->WriteRTCP({platform::rtp::PictureLoss{.Sender = 0, .Media = ssrc}});
  }
  void talk(const hapcam::RtpPacket& p) override { (void)mic_->WriteRTP(p); }

 private:
  rtc::RTPFunc track(const rtc::RemoteTrack& t) {
    std::function<void(hapcam::RtpPacket)> target;
    if (t.Kind == "video") {
      target = sink_.Video;
      {
        std::lock_guard lk(mu_);
        video_ = t.SSRC;
      }
      keyFrame();
    } else if (t.Kind == "audio") {
      if (!platform::EqualFoldASCII(t.Codec.MimeType, "audio/opus")) {
        call_.logf(fmt::format("ring {}: audio is {}, not Opus; no sound", call_.ID, t.Codec.MimeType));
        return {};
      }
      target = sink_.Audio;
    }
    if (!target) return {};
    return [target = std::move(target)](const platform::rtp::RtpPacket& p) { target(p); };
  }

  void localCandidate(const std::optional<rtc::ICECandidate>& c) {
    if (!c || c->Candidate.empty()) return;
    {
      std::lock_guard lk(mu_);
      if (!sent_) {
        pending_.push_back(*c);
        return;
      }
    }
    sendCandidate(*c);
  }

  void sendCandidate(const rtc::ICECandidate& c) {
    const nlohmann::ordered_json extra = {{"ice", c.Candidate}, {"mlineindex", c.MLineIndex.value_or(0)}};
    (void)call_.send("ice", &extra);
  }

  // Fixed after open.
  Call& call_;
  const hapcam::Sink sink_;
  std::unique_ptr<rtc::PeerConnection> pc_;
  std::shared_ptr<rtc::LocalTrack> mic_;

  std::mutex mu_;
  // Guarded by mu_.
  bool sent_ = false;
  std::vector<rtc::ICECandidate> pending_;
  std::uint32_t video_ = 0;
};

}  // namespace

LiveOptions LiveOptionsFromEnvironment() {
  LiveOptions o;
  if (const char* h = std::getenv("BRIVANTA_RING_SIGNALLING_HOST"); h && *h) o.SignallingHost = h;
  if (const char* s = std::getenv("BRIVANTA_RING_STUN"); s && *s) {
    o.STUNServers = std::string_view(s) == "none" ? std::vector<std::string>{} : commaList(s);
  }
  if (const char* r = std::getenv("BRIVANTA_RING_SIGNALLING_CONNECT_TO"); r && *r) o.ConnectTo = commaList(r);
  if (const char* a = std::getenv("BRIVANTA_RING_LIVE_ADDRESSES"); a && *a) o.LocalAddresses = commaList(a);
  return o;
}

Result<std::string> SignalTicket(const platform::Context& ctx, Client& c) {
  pj::Json reply;
  if (auto r = c.Do(ctx, "POST", c.Cloud.LocationAPI + kTicketPath, nullptr, &reply); !r) return Fail(r.error());
  std::string ticket;
  if (!reply.is_null()) {
    if (auto r = pj::Decode(reply, {{"ticket", &ticket}}); !r) return Fail(r.error());
  }
  if (ticket.empty()) return Fail(platform::Error("ring: no signalling ticket"));
  return ticket;
}

std::string signalURL(const std::string& host, const std::string& ticket) {
  return "wss://" + host + ":443/ws?" + signalQuery(ticket);
}

Result<std::shared_ptr<liveCall>> Live(const platform::Context& ctx, Client& c, platform::LogFunc logf,
                                       const Camera& cam, hapcam::Sink sink, const LiveOptions& opts) {
  if (cam.Settings.LiveViewDisabled) return Fail(platform::Error("ring: live view is turned off for this camera"));
  auto ticket = SignalTicket(ctx, c);
  if (!ticket) return Fail(ticket.error());
  platform::Clock& clock = opts.clock ? *opts.clock : platform::SystemClock();
  auto conn = dialSocket(ctx, opts.SignallingHost, opts.ConnectTo, c.Cloud.RootsPEM, "/ws", signalQuery(*ticket), clock,
                         kSignalDial);
  if (!conn) return Fail(conn.error());
  auto signal = std::make_shared<wsSignal>(*conn);
  auto call = std::make_shared<Call>(cam.ID, std::move(logf), signal, opts.clock);
  auto p = std::make_shared<webrtcPeer>(*call, std::move(sink));
  auto offer = p->open(opts);
  if (!offer) {
    signal->Close();
    return Fail(offer.error());
  }
  call->setPeer(p);
  call->read();
  if (auto e = call->Err()) return Fail(*e);  // no reader: the call ended at once
  const nlohmann::ordered_json extra = {{"stream_options", {{"audio_enabled", true}, {"video_enabled", true}}},
                                        {"sdp", *offer}};
  if (auto r = call->send("live_view", &extra); !r) {
    call->end(r.error());
    return Fail(r.error());
  }
  p->offerSent();
  call->pings();
  return std::shared_ptr<liveCall>(std::move(call));
}

}  // namespace brivanta::drivers::ring
