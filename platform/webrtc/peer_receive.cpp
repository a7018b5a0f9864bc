#include <utility>
#include <variant>

#include "platform/webrtc/peer_core.h"

namespace platform::webrtc::peer_internal {

Track::Take Track::take(std::uint8_t pt, std::uint32_t ssrc) {
  std::lock_guard lk(mu_);
  if (!neg_.Receives || neg_.PayloadType != pt) return {};
  Take t{.Ours = true, .First = std::nullopt};
  // A new SSRC is a new remote track (the sender restarted its stream).
  if (remoteSSRC_ != ssrc) {
    remoteSSRC_ = ssrc;
    Codec c = neg_.Other ? *neg_.Other : codec_;
    c.PayloadType = pt;
    t.First = RemoteTrack{.Kind = kindOf(c), .Mid = mid_, .Codec = std::move(c), .SSRC = ssrc};
  }
  return t;
}

void Core::receiveRTP(std::span<const std::uint8_t> b) {
  auto n = unprotect(b, rtpIn_, Packet::kRTP);
  if (!n) return;
  auto p = rtp::parseRTP(std::span(rtpIn_).first(*n));
  if (!p) return;
  std::function<RTPFunc(const RemoteTrack&)> told;
  std::vector<std::shared_ptr<Track>> all;
  {
    std::lock_guard lk(mu_);
    if (closing_) return;
    told = trackFn_;
    all = tracks_;
  }
  for (const auto& t : all) {
    if (!t->receiving()) continue;
    Track::Take take = t->take(p->PayloadType, p->SSRC);
    if (!take.Ours) continue;
    // rtpFn is only touched here, on the receive task.
    if (take.First) t->rtpFn = told ? told(*take.First) : RTPFunc{};
    if (t->rtpFn) t->rtpFn(*p);
    return;
  }
}

Result<void> Core::writeRTCP(const std::vector<rtp::RTCPPacket>& pkts) {
  {
    std::lock_guard lk(mu_);
    if (closing_) return Fail(ErrClosedPipe);
    if (state_ != PeerState::kConnected && !dtlsDone_) return {};
  }
  std::vector<std::uint8_t> compound;
  for (const auto& p : pkts) {
    std::vector<std::uint8_t> one;
    if (const auto* pli = std::get_if<rtp::PictureLoss>(&p)) {
      one = rtp::marshal(*pli);
    } else if (const auto* sr = std::get_if<rtp::SenderReport>(&p)) {
      one = rtp::marshal(*sr);
    } else if (const auto* rr = std::get_if<rtp::ReceiverReport>(&p)) {
      one = rtp::marshal(*rr);
    } else if (const auto* nack = std::get_if<rtp::Nack>(&p)) {
      one = rtp::marshal(*nack);
    } else {
      return Fail(peerErr("only PLI, NACK and reports are written"));
    }
    compound.insert(compound.end(), one.begin(), one.end());
  }
  if (compound.empty()) return {};
  return sendProtected(compound, true);
}

}  // namespace platform::webrtc::peer_internal
