/*
 * Drives a peer connection from its creation through ICE and DTLS to its close. Handlers called by
 * the ICE agent and the end of the DTLS handshake update shared state under mu_ and queue user
 * callbacks as events, which one dispatcher task takes off and runs in order without the lock. The
 * connection counts as connected only when ICE is up and the SRTP keys are in place, in whichever
 * order the two come. Closing first shuts the transports, then lets the dispatcher drain, then
 * drops the keys and the last references. SRTP state has a mutex of its own, srtpMu_.
 */
#include "platform/webrtc/peer.h"

#include <algorithm>
#include <utility>

#include "platform/random.h"
#include "platform/webrtc/peer_core.h"

namespace platform::webrtc {

const Error ErrClosedPipe = Error::Sentinel("webrtc: the connection is closed");

namespace peer_internal {

// The Core whose dispatch loop runs on this thread, null on other threads. close compares it with
// this to learn that it was called from inside a callback, where waiting for the dispatcher would
// mean waiting for itself.
thread_local const Core* tlsDispatching = nullptr;

// The handlers capture a bare this, so the agent must be closed before the Core goes; teardown
// does that. It also runs here when the dispatcher can't start, leaving nothing open behind the
// error.
Result<void> Core::start() {
  ice_->OnCandidate([this](const std::string& line) { iceCandidate(line); });
  ice_->OnGatheringDone([this] { iceGatheringDone(); });
  ice_->OnState([this](ICEState s) { iceState(s); });
  ice_->OnReceive([this](std::span<const std::uint8_t> b) { datagram(b); });
  if (!tasks_.Go("webrtc peer", [this] { dispatch(); })) {
    teardown(Dispatcher::kWait);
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
      // The stop flag alone doesn't end the loop: with two events still queued when it is set,
      // both run before the return. That is how the kClosed event queued by close still reaches
      // the user.
      if (events_.empty()) return;
      fn = std::move(events_.front());
      events_.pop_front();
    }
    // Runs with mu_ released, since the events lock it themselves and a user callback may call
    // back into the connection.
    fn();
  }
}

// Needs mu_ held. kClosed is final and kFailed gives way only to kClosed, so a kConnected arriving
// after kFailed changes nothing and queues no event; neither does a repeated state. The callback
// is looked up when the event runs, not when it is queued.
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

std::uint32_t Core::newSSRCLocked() const {
  std::uint32_t ssrc = 0;
  // 0 serves as "not drawn yet", so it is never handed out; a number one of the tracks already has
  // is drawn again.
  while (ssrc == 0 || std::any_of(tracks_.begin(), tracks_.end(), [&](const auto& x) { return x->SSRC() == ssrc; })) {
    ssrc = static_cast<std::uint32_t>(RandomBelow(std::uint64_t{1} << 32));
  }
  return ssrc;
}

Result<Transceiver> Core::addTrack(const TrackInit& t) {
  std::lock_guard lk(mu_);
  if (closing_) return Fail(ErrClosedPipe);
  if (tracksFixed_) return Fail(peerErr("tracks are added before the first offer or answer"));
  if (tracks_.size() >= kMaxTracks) return Fail(peerErr(fmt::format("at most {} tracks", kMaxTracks)));
  // The engine's own entry goes to the track from here on; the caller's codec only serves to find
  // it.
  auto codec = std::find_if(codecs_.begin(), codecs_.end(), [&](const Codec& c) { return sameCodec(c, t.Codec); });
  if (codec == codecs_.end()) {
    return Fail(peerErr(fmt::format("no codec {}/{}/{} in the engine", t.Codec.MimeType, t.Codec.ClockRate,
                                    t.Codec.Channels)));
  }
  // A section that also receives offers every engine codec of its kind,
  // the track's first: the remote may send in one it prefers (a camera's
  // PCMU), though the track itself sends only its own.
  std::vector<Codec> more;
  if (t.Direction == Direction::kSendRecv) {
    for (const Codec& c : codecs_) {
      if (sameText(kindOf(c), kindOf(*codec)) && !sameCodec(c, *codec)) more.push_back(c);
    }
  }
  // The number of tracks so far becomes the new track's text id, so the third one added gets "2".
  auto track = std::make_shared<Track>(weak_from_this(), clock_, *codec, t, newSSRCLocked(),
                                       std::to_string(tracks_.size()), cname_,
                                       t.Direction == Direction::kSendRecv ? "sendrecv" : "sendonly", std::move(more));
  tracks_.push_back(track);
  return Transceiver{.Track = track, .Sender = track};
}

Result<void> Core::addRecvOnly(const std::string& kind) {
  std::lock_guard lk(mu_);
  if (closing_) return Fail(ErrClosedPipe);
  if (tracksFixed_) return Fail(peerErr("tracks are added before the first offer or answer"));
  if (tracks_.size() >= kMaxTracks) return Fail(peerErr(fmt::format("at most {} tracks", kMaxTracks)));
  std::vector<Codec> of;
  for (const Codec& c : codecs_) {
    if (sameText(kindOf(c), kind)) of.push_back(c);
  }
  if (of.empty()) return Fail(peerErr(fmt::format("no {} codec in the engine", kind)));
  // Copied before the erase, which would shift another codec into its place. The first engine
  // codec of the kind leads and the rest follow in engine order.
  Codec first = of.front();
  of.erase(of.begin());
  tracks_.push_back(std::make_shared<Track>(weak_from_this(), clock_, std::move(first), TrackInit{},
                                            newSSRCLocked(), std::to_string(tracks_.size()), cname_, "recvonly",
                                            std::move(of)));
  return {};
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
  // Queued after every candidate, so once it has run the callback has been
  // handed them all and the end: what waitGathering waits for.
  postLocked([this] {
    std::function<void(const std::optional<ICECandidate>&)> fn;
    {
      std::lock_guard lk(mu_);
      fn = candidateFn_;
    }
    if (fn) fn(std::nullopt);
    std::lock_guard lk(mu_);
    gatheringTold_ = true;
    cv_.notify_all();
  });
}

// Runs on the agent's task. The DTLS transport to start is only picked under mu_ and held by a
// reference of its own, so Start runs unlocked and a teardown can't destroy it midway.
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
        // Only a new connection moves forward here; checks that run later don't take a connected
        // or disconnected one back to kConnecting.
        if (state_ == PeerState::kNew) setStateLocked(PeerState::kConnecting);
        break;
      case ICEState::kConnected:
        iceConnected_ = true;
        if (state_ == PeerState::kNew) setStateLocked(PeerState::kConnecting);
        if (dtlsDone_) {
          // Only the DTLS client starts the handshake from here, and dtlsStarted_ keeps a second
          // kConnected from starting it again.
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

// Both directions must get their crypto or neither is kept, so testing out alone covers a failed
// handshake as well as keys that one side refused.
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
  // With ICE down at this moment the state stays as it is, and the next kConnected in iceState
  // completes it through dtlsDone_.
  if (iceConnected_) setStateLocked(PeerState::kConnected);
  armReportsLocked();
}

// The first caller does the work. Later ones wait for closeDone_, except on the dispatcher task,
// which returns at once because the teardown may be waiting for it.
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
    if (closer_.Go("webrtc close", [this] { teardown(Dispatcher::kWait); })) return;
    // No task to be had: everything but the wait happens here, and the
    // dispatcher ends once this callback returns.
    teardown(Dispatcher::kLeave);
    return;
  }
  teardown(Dispatcher::kWait);
}

void Core::teardown(Dispatcher dispatcher) {
  std::shared_ptr<DTLSTransport> dtls;
  std::shared_ptr<ICEAgent> agent;
  Clock::Timer reports;
  {
    // The members are taken out under mu_ but closed without it: the agent's Close waits for its
    // task, whose handlers lock mu_, so holding it here would deadlock.
    std::lock_guard lk(mu_);
    dtls = dtls_;
    agent = ice_;
    reports = std::move(reports_);
  }
  reports.Stop();
  if (dtls) dtls->Close();
  if (agent) agent->Close();
  {
    // Comes after the transports are closed, so that what their last callbacks queued is still
    // delivered before the dispatcher ends.
    std::lock_guard lk(mu_);
    stopDispatch_ = true;
    cv_.notify_all();
  }
  if (dispatcher == Dispatcher::kWait) tasks_.Wait();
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
  // closeDone_ is set while the closing task is still inside teardown, so its end is awaited too
  // before the Core may be destroyed.
  closer_.Wait();
}

class Peer final : public PeerConnection {
 public:
  explicit Peer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // Must not run inside one of the connection's callbacks: waitClosed would hold up the dispatcher
  // that the closing task is waiting for.
  ~Peer() override {
    core_->close();
    core_->waitClosed();
  }
  Result<Transceiver> AddTrack(const TrackInit& t) override { return core_->addTrack(t); }
  Result<void> AddRecvOnly(const std::string& kind) override { return core_->addRecvOnly(kind); }
  void OnTrack(std::function<RTPFunc(const RemoteTrack&)> fn) override { core_->onTrack(std::move(fn)); }
  Result<void> WriteRTCP(const std::vector<rtp::RTCPPacket>& pkts) override { return core_->writeRTCP(pkts); }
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
  auto ice = ICEAgent::New({.Controlling = true, .STUNServers = cfg.STUNServers, .Servers = cfg.ICEServers,
                            .LocalAddresses = cfg.LocalAddresses, .ReceiveMTU = cfg.ReceiveMTU});
  if (!ice) return Fail(Wrap(ice.error(), "webrtc"));
  // Held by a shared pointer because the tracks are given weak_from_this. Errors before this point
  // get the "webrtc" prefix here, while start's error is passed on unchanged.
  auto core = std::make_shared<peer_internal::Core>(cfg, std::move(*cert), std::move(*ice));
  if (auto r = core->start(); !r) return Fail(r.error());
  return std::unique_ptr<PeerConnection>(std::make_unique<peer_internal::Peer>(std::move(core)));
}

}  // namespace platform::webrtc
