#include <algorithm>
#include <utility>
#include <variant>

#include "platform/webrtc/peer_core.h"

namespace platform::webrtc::peer_internal {

// NTP time: seconds since 1900 in the high word, the fraction in the low.
std::uint64_t ntpTime(Clock::WallTime wall) {
  constexpr std::uint64_t kNTPEpochOffset = 2208988800;  // 1900-01-01 to 1970-01-01, in seconds
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  const auto secs = static_cast<std::uint64_t>(ns / 1'000'000'000) + kNTPEpochOffset;
  const auto frac = (static_cast<std::uint64_t>(ns % 1'000'000'000) << 32) / 1'000'000'000;
  return secs << 32 | frac;
}

Result<void> Track::WriteRTP(const rtp::RtpPacket& p) {
  auto core = core_.lock();
  if (!core) return Fail(ErrClosedPipe);
  return core->send(*this, p);
}

Result<std::vector<rtp::RTCPPacket>> Track::ReadRTCP() {
  std::unique_lock lk(rtcpMu_);
  rtcpCv_.wait(lk, [&] { return rtcpClosed_ || !rtcp_.empty(); });
  if (rtcpClosed_) return Fail(ErrClosedPipe);
  auto batch = std::move(rtcp_.front());
  rtcp_.pop_front();
  return batch;
}

bool Track::prepare(const rtp::RtpPacket& p, std::vector<std::uint8_t>& out) {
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

void Track::keep(std::uint16_t seq, std::span<const std::uint8_t> pkt) {
  std::lock_guard lk(mu_);
  auto& slot = history_[seq % kNackHistory];
  slot.Seq = seq;
  slot.Valid = true;
  slot.Bytes.assign(pkt.begin(), pkt.end());
}

std::vector<std::vector<std::uint8_t>> Track::kept(const std::vector<std::uint16_t>& seqs) const {
  std::vector<std::vector<std::uint8_t>> out;
  std::lock_guard lk(mu_);
  for (auto seq : seqs) {
    const auto& slot = history_[seq % kNackHistory];
    if (slot.Valid && slot.Seq == seq) out.push_back(slot.Bytes);
  }
  return out;
}

std::optional<rtp::SenderReport> Track::report(Clock::WallTime wall, Clock::Time now) const {
  std::lock_guard lk(mu_);
  if (!sent_ || !neg_.Active) return std::nullopt;
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - lastAt_).count();
  const auto ticks = static_cast<std::uint64_t>(std::max<std::int64_t>(since, 0)) * codec_.ClockRate / 1'000'000;
  return rtp::SenderReport{.SSRC = ssrc_, .NTPTime = ntpTime(wall),
                           .RTPTime = lastTimestamp_ + static_cast<std::uint32_t>(ticks), .Packets = packets_,
                           .Octets = octets_, .Reports = {}};
}

void Track::pushRTCP(std::vector<rtp::RTCPPacket> batch) {
  std::lock_guard lk(rtcpMu_);
  if (rtcpClosed_) return;
  if (rtcp_.size() >= kRTCPBatches) rtcp_.pop_front();
  rtcp_.push_back(std::move(batch));
  rtcpCv_.notify_all();
}

void Track::closeRTCP() {
  std::lock_guard lk(rtcpMu_);
  rtcpClosed_ = true;
  rtcp_.clear();
  rtcpCv_.notify_all();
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
  if (b[0] < 128 || b[0] > 191) return;
  if (!rtp::isRTCP(b)) {
    receiveRTP(b);
    return;
  }
  auto n = unprotect(b, rtcpIn_, Packet::kRTCP);
  if (!n) return;
  auto pkts = rtp::parseRTCP(std::span(rtcpIn_).first(*n));
  if (pkts) routeRTCP(std::move(*pkts));
}

std::optional<std::size_t> Core::unprotect(std::span<const std::uint8_t> b, std::vector<std::uint8_t>& buf,
                                           Packet kind) {
  buf.assign(b.begin(), b.end());
  std::lock_guard lk(srtpMu_);
  if (!srtpIn_) return std::nullopt;
  auto r = kind == Packet::kRTCP ? srtpIn_->UnprotectRTCP(buf) : srtpIn_->UnprotectRTP(buf);
  if (!r) return std::nullopt;
  return *r;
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
      auto agent = ice();
      for (const auto& t : all) {
        if (!agent || t->SSRC() != nack->Media) continue;
        // The packets go again as they were protected the first time.
        for (const auto& pkt : t->kept(rtp::nackedSequences(*nack))) (void)agent->Send(pkt);
      }
    }
  }
  for (std::size_t t = 0; t < all.size(); ++t) {
    if (!batches[t].empty()) all[t]->pushRTCP(std::move(batches[t]));
  }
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

}  // namespace platform::webrtc::peer_internal
