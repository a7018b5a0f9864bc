#include "platform/webrtc/peer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/random.h"
#include "platform/rtp/srtp.h"
#include "platform/task_group.h"
#include "platform/webrtc/dtls.h"
#include "platform/webrtc/ice.h"
#include "platform/webrtc/sdp.h"

namespace platform::webrtc {

const Error ErrClosedPipe = Error::Sentinel("webrtc: the connection is closed");

namespace peer_internal {

constexpr std::size_t kMaxTracks = 16;
constexpr std::size_t kRTCPBatches = 64;   // per sender; the oldest goes first
constexpr std::size_t kNackHistory = 512;  // packets kept per track
constexpr auto kReportInterval = std::chrono::seconds(1);
constexpr std::uint64_t kNTPEpochOffset = 2208988800;  // 1900-01-01 to 1970-01-01, in seconds

Error peerErr(const std::string& what) { return Error("webrtc: " + what); }

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string kindOf(const Codec& c) { return c.MimeType.substr(0, c.MimeType.find('/')); }

// What the remote description made of one track.
struct Negotiated {
  bool Active = false;  // the remote receives it
  std::uint8_t PayloadType = 0;
  int MidExtension = 0;
  int RIDExtension = 0;
  std::string RID;
};

// RTP time stamp and NTP time of a sender report.
std::uint64_t ntpTime(Clock::WallTime wall) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  const auto secs = static_cast<std::uint64_t>(ns / 1'000'000'000) + kNTPEpochOffset;
  const auto frac = (static_cast<std::uint64_t>(ns % 1'000'000'000) << 32) / 1'000'000'000;
  return secs << 32 | frac;
}

class Core;

// One send-only transceiver: the track the caller writes and the sender whose
// RTCP it reads are the same object.
class Track final : public LocalTrack, public RTPSender {
 public:
  Track(std::weak_ptr<Core> core, Clock& clock, Codec codec, const TrackInit& init, std::uint32_t ssrc,
        std::string mid, std::string cname)
      : core_(std::move(core)), clock_(clock), codec_(std::move(codec)), id_(init.ID), stream_(init.StreamID),
        cname_(std::move(cname)), ssrc_(ssrc), mid_(std::move(mid)), history_(kNackHistory) {}

  Result<void> WriteRTP(const rtp::RtpPacket& p) override;
  std::uint32_t SSRC() const override { return ssrc_; }
  Result<std::vector<rtp::RTCPPacket>> ReadRTCP() override {
    std::unique_lock lk(rtcpMu_);
    rtcpCv_.wait(lk, [&] { return rtcpClosed_ || !rtcp_.empty(); });
    if (rtcpClosed_) return Fail(ErrClosedPipe);
    auto batch = std::move(rtcp_.front());
    rtcp_.pop_front();
    return batch;
  }

  const Codec& codec() const { return codec_; }
  std::string kind() const { return kindOf(codec_); }

  sdp::LocalTrack describe() const {
    std::lock_guard lk(mu_);
    return {.Codec = codec_, .Mid = mid_, .TrackID = id_, .StreamID = stream_, .CName = cname_, .SSRC = ssrc_};
  }
  std::string mid() const {
    std::lock_guard lk(mu_);
    return mid_;
  }
  void negotiate(std::string mid, const Negotiated& n) {
    std::lock_guard lk(mu_);
    mid_ = std::move(mid);
    neg_ = n;
  }
  void deactivate() {
    std::lock_guard lk(mu_);
    neg_.Active = false;
  }

  // Marshals p as this track sends it into out; false when the remote
  // doesn't take this track.
  bool prepare(const rtp::RtpPacket& p, std::vector<std::uint8_t>& out) {
    std::lock_guard lk(mu_);
    if (!neg_.Active) return false;
    rtp::RtpPacket h{.Marker = p.Marker, .PayloadType = neg_.PayloadType, .SequenceNumber = p.SequenceNumber,
                     .Timestamp = p.Timestamp, .SSRC = ssrc_, .Payload = {}};
    std::array<rtp::ExtensionElement, 2> ext;
    std::size_t n = 0;
    if (neg_.MidExtension > 0 && !mid_.empty() && mid_.size() <= 16) {
      ext[n++] = {static_cast<std::uint8_t>(neg_.MidExtension),
                  {reinterpret_cast<const std::uint8_t*>(mid_.data()), mid_.size()}};
    }
    if (neg_.RIDExtension > 0 && !neg_.RID.empty() && neg_.RID.size() <= 16) {
      ext[n++] = {static_cast<std::uint8_t>(neg_.RIDExtension),
                  {reinterpret_cast<const std::uint8_t*>(neg_.RID.data()), neg_.RID.size()}};
    }
    rtp::marshalRTP(h, std::span(ext.data(), n), p.Payload, out);
    ++packets_;
    octets_ += static_cast<std::uint32_t>(p.Payload.size());
    lastTimestamp_ = p.Timestamp;
    lastAt_ = clock_.Now();
    sent_ = true;
    return true;
  }

  // Keeps a protected packet to send again when the viewer asks for it.
  void keep(std::uint16_t seq, std::span<const std::uint8_t> pkt) {
    std::lock_guard lk(mu_);
    auto& slot = history_[seq % kNackHistory];
    slot.Seq = seq;
    slot.Valid = true;
    slot.Bytes.assign(pkt.begin(), pkt.end());
  }

  std::vector<std::vector<std::uint8_t>> kept(const std::vector<std::uint16_t>& seqs) const {
    std::vector<std::vector<std::uint8_t>> out;
    std::lock_guard lk(mu_);
    for (auto seq : seqs) {
      const auto& slot = history_[seq % kNackHistory];
      if (slot.Valid && slot.Seq == seq) out.push_back(slot.Bytes);
    }
    return out;
  }

  std::optional<rtp::SenderReport> report(Clock::WallTime wall, Clock::Time now) const {
    std::lock_guard lk(mu_);
    if (!sent_ || !neg_.Active) return std::nullopt;
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - lastAt_).count();
    const auto ticks = static_cast<std::uint64_t>(std::max<std::int64_t>(since, 0)) * codec_.ClockRate / 1'000'000;
    return rtp::SenderReport{.SSRC = ssrc_, .NTPTime = ntpTime(wall),
                             .RTPTime = lastTimestamp_ + static_cast<std::uint32_t>(ticks), .Packets = packets_,
                             .Octets = octets_, .Reports = {}};
  }

  void pushRTCP(std::vector<rtp::RTCPPacket> batch) {
    std::lock_guard lk(rtcpMu_);
    if (rtcpClosed_) return;
    if (rtcp_.size() >= kRTCPBatches) rtcp_.pop_front();
    rtcp_.push_back(std::move(batch));
    rtcpCv_.notify_all();
  }
  void closeRTCP() {
    std::lock_guard lk(rtcpMu_);
    rtcpClosed_ = true;
    rtcp_.clear();
    rtcpCv_.notify_all();
  }

 private:
  struct Sent {
    bool Valid = false;
    std::uint16_t Seq = 0;
    std::vector<std::uint8_t> Bytes;
  };

  // Fixed after construction.
  const std::weak_ptr<Core> core_;
  Clock& clock_;
  const Codec codec_;  // the engine's, with our payload type
  const std::string id_, stream_, cname_;
  const std::uint32_t ssrc_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string mid_;
  Negotiated neg_;
  bool sent_ = false;
  std::uint32_t packets_ = 0, octets_ = 0, lastTimestamp_ = 0;
  Clock::Time lastAt_{};
  std::vector<Sent> history_;  // by sequence number modulo its size

  std::mutex rtcpMu_;
  std::condition_variable rtcpCv_;
  // Guarded by rtcpMu_.
  std::deque<std::vector<rtp::RTCPPacket>> rtcp_;
  bool rtcpClosed_ = false;
};

// The connection itself, shared with the tracks (weakly) and the timer.
// Lock order: sigMu_, then mu_, then a track's lock, then srtpMu_. Nothing
// calls the ICE agent or the DTLS transport while holding mu_: their tasks
// take it in the callbacks.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(const Config& cfg, Certificate cert, std::unique_ptr<ICEAgent> ice)
      : codecs_(cfg.Codecs), clock_(cfg.clock != nullptr ? *cfg.clock : SystemClock()), cert_(std::move(cert)),
        sessionID_(RandomBelow(std::uint64_t{1} << 62)), cname_(randomName()), ice_(std::move(ice)) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  [[nodiscard]] Result<void> start();

  Result<Transceiver> addTrack(const TrackInit& t);
  void onCandidate(std::function<void(const std::optional<ICECandidate>&)> fn) {
    std::lock_guard lk(mu_);
    candidateFn_ = std::move(fn);
  }
  void onState(std::function<void(PeerState)> fn) {
    std::lock_guard lk(mu_);
    stateFn_ = std::move(fn);
  }
  Result<std::string> createOffer();
  Result<std::string> createAnswer();
  Result<void> setLocal(SDPType type, const std::string& text);
  Result<void> setRemote(SDPType type, const std::string& text);
  std::string localDescription() const;
  Result<void> addCandidate(const ICECandidate& c);
  bool waitGathering(const Context& ctx);
  void close();
  // Waits until a close has finished, also one running on a task of its own.
  void waitClosed();

  Result<void> send(Track& t, const rtp::RtpPacket& p);

 private:
  enum class Signaling { kStable, kHaveLocalOffer, kHaveRemoteOffer };

  static std::string randomName() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(16, ' ');
    for (auto& c : s) c = kAlphabet[RandomBelow(64)];
    return s;
  }

  void setStateLocked(PeerState s);
  void postLocked(std::function<void()> fn) {
    events_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void dispatch();
  void iceState(ICEState s);
  void iceCandidate(const std::string& line);
  void iceGatheringDone();
  void datagram(std::span<const std::uint8_t> b);
  void routeRTCP(std::vector<rtp::RTCPPacket> pkts);
  void dtlsDone(Result<SRTPKeys> keys);
  void armReportsLocked();
  void sendReports();
  void teardown();
  std::shared_ptr<ICEAgent> ice() const {
    std::lock_guard lk(mu_);
    return ice_;
  }
  std::vector<std::shared_ptr<Track>> tracks() const {
    std::lock_guard lk(mu_);
    return tracks_;
  }
  Result<void> sendProtected(std::vector<std::uint8_t>& pkt, bool rtcp);
  sdp::LocalTransport transportLocked(std::string setup) const;

  // Fixed after construction.
  const std::vector<Codec> codecs_;
  Clock& clock_;
  const Certificate cert_;
  const std::uint64_t sessionID_;
  const std::string cname_;

  // Serialises the signalling calls, which call the ICE agent.
  std::mutex sigMu_;

  mutable std::mutex mu_;
  std::condition_variable cv_;  // events_, gatheringDone_, closeDone_
  // Guarded by mu_.
  std::shared_ptr<ICEAgent> ice_;
  std::shared_ptr<DTLSTransport> dtls_;  // made by the first remote description
  bool dtlsClient_ = false;
  bool dtlsStarted_ = false;
  bool dtlsDone_ = false;
  bool iceConnected_ = false;
  webrtc::Fingerprint remoteFingerprint_;
  PeerState state_ = PeerState::kNew;
  Signaling signaling_ = Signaling::kStable;
  bool tracksFixed_ = false;
  std::vector<std::shared_ptr<Track>> tracks_;
  std::uint64_t version_ = 1;
  std::string local_;  // as it was set
  std::size_t bundleIndex_ = 0;
  std::string bundleMid_;
  bool gathering_ = false;
  bool gatheringDone_ = false;
  std::vector<std::string> candidates_;
  std::string answer_;  // to the remote offer waiting for it
  std::function<void(const std::optional<ICECandidate>&)> candidateFn_;
  std::function<void(PeerState)> stateFn_;
  std::deque<std::function<void()>> events_;
  bool stopDispatch_ = false;
  bool closing_ = false;
  bool closeDone_ = false;
  Clock::Timer reports_;
  std::vector<std::uint8_t> rtcpIn_;  // used on the ICE agent's task only

  std::mutex srtpMu_;
  // Guarded by srtpMu_.
  std::unique_ptr<rtp::Crypto> srtpOut_, srtpIn_;

  TaskGroup closer_;  // the close started from a callback
  TaskGroup tasks_;   // the dispatcher; last member
};

// The peer whose callback the current task is running, so that Close called
// from inside it does not wait for itself.
thread_local const Core* tlsDispatching = nullptr;

Result<void> Track::WriteRTP(const rtp::RtpPacket& p) {
  auto core = core_.lock();
  if (!core) return Fail(ErrClosedPipe);
  return core->send(*this, p);
}

Result<void> Core::start() {
  ice_->OnCandidate([this](const std::string& line) { iceCandidate(line); });
  ice_->OnGatheringDone([this] { iceGatheringDone(); });
  ice_->OnState([this](ICEState s) { iceState(s); });
  ice_->OnReceive([this](std::span<const std::uint8_t> b) { datagram(b); });
  if (!tasks_.Go("webrtc peer", [this] { dispatch(); })) {
    teardown();
    return Fail(peerErr("no task for the peer"));
  }
  return {};
}

void Core::dispatch() {
  tlsDispatching = this;
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopDispatch_ || !events_.empty(); });
      if (events_.empty()) return;
      fn = std::move(events_.front());
      events_.pop_front();
    }
    fn();
  }
}

void Core::setStateLocked(PeerState s) {
  if (state_ == s || state_ == PeerState::kClosed) return;
  if (state_ == PeerState::kFailed && s != PeerState::kClosed) return;
  state_ = s;
  postLocked([this, s] {
    std::function<void(PeerState)> fn;
    {
      std::lock_guard lk(mu_);
      fn = stateFn_;
    }
    if (fn) fn(s);
  });
}

Result<Transceiver> Core::addTrack(const TrackInit& t) {
  std::lock_guard lk(mu_);
  if (closing_) return Fail(ErrClosedPipe);
  if (tracksFixed_) return Fail(peerErr("tracks are added before the first offer or answer"));
  if (tracks_.size() >= kMaxTracks) return Fail(peerErr(fmt::format("at most {} tracks", kMaxTracks)));
  auto codec = std::find_if(codecs_.begin(), codecs_.end(), [&](const Codec& c) {
    return sameText(c.MimeType, t.Codec.MimeType) && c.ClockRate == t.Codec.ClockRate &&
           c.Channels == t.Codec.Channels;
  });
  if (codec == codecs_.end()) {
    return Fail(peerErr(fmt::format("no codec {}/{}/{} in the engine", t.Codec.MimeType, t.Codec.ClockRate,
                                    t.Codec.Channels)));
  }
  std::uint32_t ssrc = 0;
  while (ssrc == 0 || std::any_of(tracks_.begin(), tracks_.end(), [&](const auto& x) { return x->SSRC() == ssrc; })) {
    ssrc = static_cast<std::uint32_t>(RandomBelow(std::uint64_t{1} << 32));
  }
  auto track = std::make_shared<Track>(weak_from_this(), clock_, *codec, t, ssrc, std::to_string(tracks_.size()),
                                       cname_);
  tracks_.push_back(track);
  return Transceiver{.Track = track, .Sender = track};
}

sdp::LocalTransport Core::transportLocked(std::string setup) const {
  return {.Ufrag = ice_->LocalUfrag(), .Password = ice_->LocalPassword(),
          .FingerprintAlgorithm = cert_.FingerprintAlgorithm(), .Fingerprint = cert_.Fingerprint(),
          .Setup = std::move(setup), .Candidates = {}, .GatheringDone = false, .SessionID = sessionID_,
          .Version = version_};
}

Result<std::string> Core::createOffer() {
  std::lock_guard sig(sigMu_);
  std::lock_guard lk(mu_);
  if (closing_) return Fail(ErrClosedPipe);
  if (signaling_ == Signaling::kHaveRemoteOffer) return Fail(peerErr("a remote offer waits for its answer"));
  if (tracks_.empty()) return Fail(peerErr("no track to offer"));
  tracksFixed_ = true;
  ++version_;
  // A later offer keeps the DTLS role the first negotiation gave.
  auto local = transportLocked(!dtls_ ? "actpass" : dtlsClient_ ? "active" : "passive");
  std::vector<sdp::LocalTrack> tracks;
  for (const auto& t : tracks_) tracks.push_back(t->describe());
  return sdp::BuildOffer(local, tracks);
}

Result<std::string> Core::createAnswer() {
  std::lock_guard lk(mu_);
  if (closing_) return Fail(ErrClosedPipe);
  if (signaling_ != Signaling::kHaveRemoteOffer) return Fail(peerErr("no remote offer to answer"));
  return answer_;
}

Result<void> Core::setLocal(SDPType type, const std::string& text) {
  std::lock_guard sig(sigMu_);
  auto d = sdp::Parse(text);
  if (!d) return Fail(Wrap(d.error(), "webrtc"));
  std::size_t index = 0;
  for (std::size_t i = 0; i < d->Media.size(); ++i) {
    if (d->Media[i].Port != 0) {
      index = i;
      break;
    }
  }
  std::string mid;
  if (!d->Media.empty()) mid = sdp::Find(d->Media[index].Attributes, "mid").value_or("");
  std::shared_ptr<ICEAgent> ice;
  {
    std::lock_guard lk(mu_);
    if (closing_) return Fail(ErrClosedPipe);
    if (type == SDPType::kOffer && signaling_ == Signaling::kHaveRemoteOffer) {
      return Fail(peerErr("a remote offer waits for its answer"));
    }
    if (type == SDPType::kAnswer && signaling_ != Signaling::kHaveRemoteOffer) {
      return Fail(peerErr("an answer without a remote offer"));
    }
    if (!gathering_) ice = ice_;
  }
  // Gathering starts with the first local description, before it counts as
  // set: a failure leaves the peer as it was.
  if (ice) {
    if (auto r = ice->Gather(); !r) return Fail(Wrap(r.error(), "webrtc"));
  }
  std::lock_guard lk(mu_);
  if (closing_) return Fail(ErrClosedPipe);
  gathering_ = true;
  local_ = text;
  bundleIndex_ = index;
  bundleMid_ = mid;
  if (type == SDPType::kOffer) {
    signaling_ = Signaling::kHaveLocalOffer;
  } else {
    signaling_ = Signaling::kStable;
    answer_.clear();
  }
  return {};
}

std::string Core::localDescription() const {
  std::string text;
  std::vector<std::string> cands;
  bool done = false;
  std::size_t index = 0;
  {
    std::lock_guard lk(mu_);
    if (local_.empty()) return "";
    text = local_;
    cands = candidates_;
    done = gatheringDone_;
    index = bundleIndex_;
  }
  auto d = sdp::Parse(text);
  if (!d || index >= d->Media.size()) return text;
  auto& attrs = d->Media[index].Attributes;
  for (auto& c : cands) {
    // Values are kept as the agent gave them, without "candidate:" twice.
    std::string value = c.starts_with("candidate:") ? c.substr(10) : c;
    if (std::none_of(attrs.begin(), attrs.end(),
                     [&](const auto& a) { return a.Key == "candidate" && a.Value == value; })) {
      attrs.push_back({"candidate", std::move(value)});
    }
  }
  if (done && !sdp::Find(attrs, "end-of-candidates")) attrs.push_back({"end-of-candidates", ""});
  return sdp::Write(*d);
}

Result<void> Core::setRemote(SDPType type, const std::string& text) {
  std::lock_guard sig(sigMu_);
  auto d = sdp::Parse(text);
  if (!d) return Fail(Wrap(d.error(), "webrtc"));
  auto remote = sdp::ReadRemote(*d, codecs_);
  if (!remote) return Fail(Wrap(remote.error(), "webrtc"));

  bool renegotiation = false, client = false;
  std::shared_ptr<ICEAgent> ice;
  std::vector<std::shared_ptr<Track>> tracks;
  {
    std::lock_guard lk(mu_);
    if (closing_) return Fail(ErrClosedPipe);
    if (type == SDPType::kAnswer && signaling_ != Signaling::kHaveLocalOffer) {
      return Fail(peerErr("an answer without an offer of ours"));
    }
    if (type == SDPType::kOffer && signaling_ == Signaling::kHaveLocalOffer) {
      return Fail(peerErr("a remote offer while our offer waits for its answer"));
    }
    renegotiation = dtls_ != nullptr;
    client = dtlsClient_;
    if (renegotiation) {
      // The same transport goes on: the certificate must be the one the
      // DTLS session checked, and the roles stay.
      if (!sameText(remote->Fingerprint.Algorithm, remoteFingerprint_.Algorithm) ||
          !sameText(remote->Fingerprint.Value, remoteFingerprint_.Value)) {
        return Fail(peerErr("the remote certificate changed"));
      }
      if ((remote->Setup == "active" && client) || (remote->Setup == "passive" && !client)) {
        return Fail(peerErr(fmt::format("setup {} would change the DTLS roles", remote->Setup)));
      }
    }
    ice = ice_;
    tracks = tracks_;
  }
  if (!ice) return Fail(ErrClosedPipe);
  if (!renegotiation) {
    const std::string& setup = remote->Setup;
    if (type == SDPType::kAnswer) {
      if (setup == "active" || setup.empty()) {
        client = false;
      } else if (setup == "passive") {
        client = true;
      } else {
        return Fail(peerErr(fmt::format("setup {} in an answer", setup)));
      }
    } else if (setup == "actpass" || setup == "passive" || setup.empty()) {
      client = true;
    } else if (setup == "active") {
      client = false;
    } else {
      return Fail(peerErr(fmt::format("setup {} in an offer", setup)));
    }
    if (remote->Fingerprint.Value.empty()) return Fail(peerErr("no fingerprint"));
  }

  // What each track is to the remote: for an answer, the section of its
  // mid; for an offer, the section our answer sends it in.
  std::vector<std::pair<std::string, Negotiated>> neg(tracks.size());
  for (std::size_t t = 0; t < tracks.size(); ++t) neg[t].first = tracks[t]->mid();
  auto negotiated = [](const sdp::RemoteMedia& m) {
    return Negotiated{.Active = !m.Refused && m.Codec.has_value(),
                      .PayloadType = m.Codec ? m.Codec->PayloadType : std::uint8_t{0},
                      .MidExtension = m.MidExtension, .RIDExtension = m.RIDExtension, .RID = m.RID};
  };
  std::string answer;
  if (type == SDPType::kAnswer) {
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      for (const auto& m : remote->Media) {
        if (m.Mid == neg[t].first) neg[t].second = negotiated(m);
      }
    }
  } else {
    sdp::LocalTransport local;
    {
      std::lock_guard lk(mu_);
      ++version_;
      local = transportLocked(client ? "active" : "passive");
    }
    std::vector<sdp::LocalTrack> descs;
    for (const auto& t : tracks) descs.push_back(t->describe());
    auto built = sdp::BuildAnswer(*d, local, descs);
    if (!built) return Fail(Wrap(built.error(), "webrtc"));
    auto a = sdp::Parse(*built);
    if (!a) return Fail(Wrap(a.error(), "webrtc"));
    // The answer names each track it sends by its SSRC.
    for (std::size_t i = 0; i < a->Media.size() && i < remote->Media.size(); ++i) {
      const auto& m = a->Media[i];
      auto ssrc = sdp::Find(m.Attributes, "ssrc");
      int pt = -1;
      if (!m.Formats.empty()) {
        const auto& f = m.Formats[0];
        if (std::from_chars(f.data(), f.data() + f.size(), pt).ec != std::errc{}) pt = -1;
      }
      if (m.Port == 0 || !ssrc || pt < 0 || pt > 127) continue;
      for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (ssrc->starts_with(std::to_string(tracks[t]->SSRC()) + " ")) {
          Negotiated n = negotiated(remote->Media[i]);
          n.Active = true;
          n.PayloadType = static_cast<std::uint8_t>(pt);
          neg[t] = {remote->Media[i].Mid, n};
        }
      }
    }
    answer = std::move(*built);
  }

  std::shared_ptr<DTLSTransport> dtls;
  if (!renegotiation) {
    auto made = DTLSTransport::New({.Cert = cert_, .Client = client, .RemoteFingerprint = remote->Fingerprint,
                                    .Send = [this](std::span<const std::uint8_t> b) -> Result<void> {
                                      auto agent = this->ice();
                                      if (!agent) return Fail(ErrClosedPipe);
                                      return agent->Send(b);
                                    }});
    if (!made) return Fail(Wrap(made.error(), "webrtc"));
    dtls = std::move(*made);
    dtls->OnDone([this](Result<SRTPKeys> keys) { dtlsDone(std::move(keys)); });
    if (type == SDPType::kOffer) ice->SetControlling(false);
    if (auto r = ice->SetRemoteCredentials(remote->Ufrag, remote->Password); !r) {
      if (type == SDPType::kOffer) ice->SetControlling(true);
      return Fail(Wrap(r.error(), "webrtc"));
    }
  }

  {
    std::lock_guard lk(mu_);
    if (closing_) return Fail(ErrClosedPipe);
    if (dtls) {
      dtls_ = dtls;
      dtlsClient_ = client;
      remoteFingerprint_ = remote->Fingerprint;
    }
    tracksFixed_ = true;
    if (type == SDPType::kOffer) {
      signaling_ = Signaling::kHaveRemoteOffer;
      answer_ = std::move(answer);
    } else {
      signaling_ = Signaling::kStable;
    }
  }
  for (std::size_t t = 0; t < tracks.size(); ++t) tracks[t]->negotiate(neg[t].first, neg[t].second);
  if (dtls) {
    // Candidates the agent refuses (other transports, names) are left out.
    for (const auto& c : remote->Candidates) (void)ice->AddRemoteCandidate(c.Candidate);
    if (remote->GatheringDone) ice->RemoteGatheringDone();
    // A server waits for the ClientHello from now on; a client starts once
    // ICE is up, which may have happened already.
    bool now = false;
    {
      std::lock_guard lk(mu_);
      if ((!client || iceConnected_) && !dtlsStarted_) now = dtlsStarted_ = true;
    }
    if (now) {
      if (auto r = dtls->Start(); !r) {
        std::lock_guard lk(mu_);
        setStateLocked(PeerState::kFailed);
      }
    }
  }
  return {};
}

Result<void> Core::addCandidate(const ICECandidate& c) {
  std::lock_guard sig(sigMu_);
  std::shared_ptr<ICEAgent> ice;
  {
    std::lock_guard lk(mu_);
    if (closing_) return Fail(ErrClosedPipe);
    if (!dtls_) return Fail(peerErr("a candidate before the remote description"));
    ice = ice_;
  }
  if (c.Candidate.empty()) {
    ice->RemoteGatheringDone();
    return {};
  }
  if (auto r = ice->AddRemoteCandidate(c.Candidate); !r) return Fail(Wrap(r.error(), "webrtc"));
  return {};
}

bool Core::waitGathering(const Context& ctx) {
  const auto id = ctx.OnDone([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  bool done = false;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return gatheringDone_ || closing_ || ctx.Done(); });
    done = gatheringDone_;
  }
  ctx.StopCallback(id);
  return done;
}

void Core::iceCandidate(const std::string& line) {
  std::lock_guard lk(mu_);
  if (closing_) return;
  candidates_.push_back(line);
  ICECandidate c{.Candidate = line, .Mid = bundleMid_, .MLineIndex = static_cast<std::uint16_t>(bundleIndex_)};
  postLocked([this, c] {
    std::function<void(const std::optional<ICECandidate>&)> fn;
    {
      std::lock_guard lk(mu_);
      fn = candidateFn_;
    }
    if (fn) fn(c);
  });
}

void Core::iceGatheringDone() {
  std::lock_guard lk(mu_);
  if (closing_) return;
  gatheringDone_ = true;
  cv_.notify_all();
  postLocked([this] {
    std::function<void(const std::optional<ICECandidate>&)> fn;
    {
      std::lock_guard lk(mu_);
      fn = candidateFn_;
    }
    if (fn) fn(std::nullopt);
  });
}

void Core::iceState(ICEState s) {
  std::shared_ptr<DTLSTransport> start;
  {
    std::lock_guard lk(mu_);
    if (closing_) return;
    switch (s) {
      case ICEState::kNew:
      case ICEState::kClosed:
        break;
      case ICEState::kChecking:
        if (state_ == PeerState::kNew) setStateLocked(PeerState::kConnecting);
        break;
      case ICEState::kConnected:
        iceConnected_ = true;
        if (state_ == PeerState::kNew) setStateLocked(PeerState::kConnecting);
        if (dtlsDone_) {
          setStateLocked(PeerState::kConnected);  // back after a disconnection
        } else if (dtls_ && dtlsClient_ && !dtlsStarted_) {
          dtlsStarted_ = true;
          start = dtls_;
        }
        break;
      case ICEState::kDisconnected:
        iceConnected_ = false;
        setStateLocked(PeerState::kDisconnected);
        break;
      case ICEState::kFailed:
        iceConnected_ = false;
        setStateLocked(PeerState::kFailed);
        break;
    }
  }
  if (start) {
    if (auto r = start->Start(); !r) {
      std::lock_guard lk(mu_);
      setStateLocked(PeerState::kFailed);
    }
  }
}

void Core::dtlsDone(Result<SRTPKeys> keys) {
  std::unique_ptr<rtp::Crypto> out, in;
  if (keys) {
    auto o = rtp::Crypto::New(keys->Suite, keys->LocalKey, keys->LocalSalt, rtp::Crypto::kOut);
    auto i = rtp::Crypto::New(keys->Suite, keys->RemoteKey, keys->RemoteSalt, rtp::Crypto::kIn);
    if (o && i) {
      out = std::move(*o);
      in = std::move(*i);
    }
  }
  if (!out) {
    std::lock_guard lk(mu_);
    setStateLocked(PeerState::kFailed);
    return;
  }
  {
    std::lock_guard lk(srtpMu_);
    srtpOut_ = std::move(out);
    srtpIn_ = std::move(in);
  }
  std::lock_guard lk(mu_);
  if (closing_) return;
  dtlsDone_ = true;
  if (iceConnected_) setStateLocked(PeerState::kConnected);
  armReportsLocked();
}

void Core::armReportsLocked() {
  reports_ = clock_.AfterFunc(kReportInterval, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lk(self->mu_);
    if (!self->closing_) self->postLocked([raw = self.get()] { raw->sendReports(); });
  });
}

void Core::sendReports() {
  std::vector<std::shared_ptr<Track>> tracks;
  {
    std::lock_guard lk(mu_);
    if (closing_) return;
    if (state_ == PeerState::kConnected) tracks = tracks_;
  }
  const auto wall = clock_.Wall();
  const auto now = clock_.Now();
  for (const auto& t : tracks) {
    auto sr = t->report(wall, now);
    if (!sr) continue;
    auto pkt = rtp::marshal(*sr);
    (void)sendProtected(pkt, true);
  }
  std::lock_guard lk(mu_);
  if (!closing_ && state_ != PeerState::kFailed) armReportsLocked();
}

Result<void> Core::sendProtected(std::vector<std::uint8_t>& pkt, bool rtcp) {
  {
    std::lock_guard lk(srtpMu_);
    if (!srtpOut_) return {};
    auto r = rtcp ? srtpOut_->ProtectRTCP(pkt) : srtpOut_->ProtectRTP(pkt);
    if (!r) return Fail(Wrap(r.error(), "webrtc"));
  }
  auto agent = ice();
  if (!agent) return Fail(ErrClosedPipe);
  return agent->Send(pkt);
}

Result<void> Core::send(Track& t, const rtp::RtpPacket& p) {
  std::shared_ptr<ICEAgent> agent;
  {
    std::lock_guard lk(mu_);
    if (closing_) return Fail(ErrClosedPipe);
    // Until the connection is up (and while it is away) a packet has nowhere
    // to go; the stream goes on without it.
    if (state_ != PeerState::kConnected) return {};
    agent = ice_;
  }
  thread_local std::vector<std::uint8_t> pkt;
  if (!t.prepare(p, pkt)) return {};
  {
    std::lock_guard lk(srtpMu_);
    if (!srtpOut_) return {};
    if (auto r = srtpOut_->ProtectRTP(pkt); !r) return Fail(Wrap(r.error(), "webrtc"));
  }
  t.keep(p.SequenceNumber, pkt);
  if (auto r = agent->Send(pkt); !r) return Fail(Wrap(r.error(), "webrtc"));
  return {};
}

void Core::datagram(std::span<const std::uint8_t> b) {
  if (b.empty()) return;
  if (isDTLS(b)) {
    std::shared_ptr<DTLSTransport> d;
    {
      std::lock_guard lk(mu_);
      if (closing_) return;
      d = dtls_;
    }
    if (d) d->Receive(b);
    return;
  }
  // Media from the viewer is dropped: the transceivers only send.
  if (b[0] < 128 || b[0] > 191 || !rtp::isRTCP(b)) return;
  rtcpIn_.assign(b.begin(), b.end());
  std::size_t n = 0;
  {
    std::lock_guard lk(srtpMu_);
    if (!srtpIn_) return;
    auto r = srtpIn_->UnprotectRTCP(rtcpIn_);
    if (!r) return;
    n = *r;
  }
  auto pkts = rtp::parseRTCP(std::span(rtcpIn_).first(n));
  if (pkts) routeRTCP(std::move(*pkts));
}

void Core::routeRTCP(std::vector<rtp::RTCPPacket> pkts) {
  auto all = tracks();
  std::vector<std::vector<rtp::RTCPPacket>> batches(all.size());
  auto deliver = [&](std::uint32_t ssrc, const rtp::RTCPPacket& p) {
    for (std::size_t t = 0; t < all.size(); ++t) {
      if (all[t]->SSRC() == ssrc) batches[t].push_back(p);
    }
  };
  auto deliverReport = [&](const std::vector<rtp::ReceptionReport>& blocks, const rtp::RTCPPacket& p) {
    for (std::size_t t = 0; t < all.size(); ++t) {
      if (std::any_of(blocks.begin(), blocks.end(), [&](const auto& r) { return r.SSRC == all[t]->SSRC(); })) {
        batches[t].push_back(p);
      }
    }
  };
  for (const auto& p : pkts) {
    if (const auto* sr = std::get_if<rtp::SenderReport>(&p)) deliverReport(sr->Reports, p);
    if (const auto* rr = std::get_if<rtp::ReceiverReport>(&p)) deliverReport(rr->Reports, p);
    if (const auto* pli = std::get_if<rtp::PictureLoss>(&p)) deliver(pli->Media, p);
    if (const auto* fir = std::get_if<rtp::FullIntra>(&p)) deliver(fir->Media, p);
    if (const auto* nack = std::get_if<rtp::Nack>(&p)) {
      deliver(nack->Media, p);
      for (const auto& t : all) {
        if (t->SSRC() != nack->Media) continue;
        auto agent = ice();
        if (!agent) return;
        // The packets go again as they were protected the first time.
        for (const auto& pkt : t->kept(rtp::nackedSequences(*nack))) (void)agent->Send(pkt);
      }
    }
  }
  for (std::size_t t = 0; t < all.size(); ++t) {
    if (!batches[t].empty()) all[t]->pushRTCP(std::move(batches[t]));
  }
}

void Core::close() {
  std::vector<std::shared_ptr<Track>> tracks;
  {
    std::unique_lock lk(mu_);
    if (closing_) {
      if (tlsDispatching != this) cv_.wait(lk, [&] { return closeDone_; });
      return;
    }
    closing_ = true;
    setStateLocked(PeerState::kClosed);
    tracks = tracks_;
    cv_.notify_all();
  }
  for (const auto& t : tracks) t->closeRTCP();
  if (tlsDispatching == this) {
    // The dispatcher is this very task: it must return before the close
    // can wait for it.
    if (closer_.Go("webrtc close", [this] { teardown(); })) return;
  }
  teardown();
}

void Core::teardown() {
  std::shared_ptr<DTLSTransport> dtls;
  std::shared_ptr<ICEAgent> agent;
  Clock::Timer reports;
  {
    std::lock_guard lk(mu_);
    dtls = dtls_;
    agent = ice_;
    reports = std::move(reports_);
  }
  reports.Stop();
  if (dtls) dtls->Close();
  if (agent) agent->Close();
  {
    std::lock_guard lk(mu_);
    stopDispatch_ = true;
    cv_.notify_all();
  }
  tasks_.Wait();
  {
    std::lock_guard lk(srtpMu_);
    srtpOut_.reset();
    srtpIn_.reset();
  }
  {
    std::lock_guard lk(mu_);
    dtls_.reset();
    ice_.reset();
  }
  // The last references go here, with the agent's sockets.
  dtls.reset();
  agent.reset();
  std::lock_guard lk(mu_);
  closeDone_ = true;
  cv_.notify_all();
}

void Core::waitClosed() {
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closeDone_; });
  }
  closer_.Wait();
}

class Peer final : public PeerConnection {
 public:
  explicit Peer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~Peer() override {
    core_->close();
    core_->waitClosed();
  }
  Result<Transceiver> AddTrack(const TrackInit& t) override { return core_->addTrack(t); }
  void OnICECandidate(std::function<void(const std::optional<ICECandidate>&)> fn) override {
    core_->onCandidate(std::move(fn));
  }
  void OnConnectionStateChange(std::function<void(PeerState)> fn) override { core_->onState(std::move(fn)); }
  Result<std::string> CreateOffer() override { return core_->createOffer(); }
  Result<std::string> CreateAnswer() override { return core_->createAnswer(); }
  Result<void> SetLocalDescription(SDPType type, const std::string& sdp) override {
    return core_->setLocal(type, sdp);
  }
  Result<void> SetRemoteDescription(SDPType type, const std::string& sdp) override {
    return core_->setRemote(type, sdp);
  }
  std::string LocalDescription() const override { return core_->localDescription(); }
  Result<void> AddICECandidate(const ICECandidate& c) override { return core_->addCandidate(c); }
  bool WaitGatheringComplete(const Context& ctx) override { return core_->waitGathering(ctx); }
  void Close() override { core_->close(); }

 private:
  const std::shared_ptr<Core> core_;
};

}  // namespace peer_internal

Result<std::unique_ptr<PeerConnection>> NewPeerConnection(const Config& cfg) {
  auto cert = Certificate::Generate();
  if (!cert) return Fail(Wrap(cert.error(), "webrtc"));
  auto ice = ICEAgent::New({.Controlling = true, .STUNServers = cfg.STUNServers, .LocalAddresses = cfg.LocalAddresses});
  if (!ice) return Fail(Wrap(ice.error(), "webrtc"));
  auto core = std::make_shared<peer_internal::Core>(cfg, std::move(*cert), std::move(*ice));
  if (auto r = core->start(); !r) return Fail(r.error());
  return std::unique_ptr<PeerConnection>(std::make_unique<peer_internal::Peer>(std::move(core)));
}

}  // namespace platform::webrtc
