/*
 * Plays a battery camera's UDP side on real sockets. One reader task per socket decodes packets,
 * counts them and answers connects and data. Payloads that arrive in order go into the Pipe, which
 * a FakeCamera can serve like a TCP stream; what is written to the Pipe leaves as numbered data
 * packets for the client answered last. The counters, the client's address and the sequence
 * numbers share mu_, and cv_ lets WaitFor look again after a packet was handled.
 */
#include "internal/reolink/testing/fake_udp_camera.h"

#include <fmt/format.h>

#include <deque>

namespace brivanta::reolink::testing {

using platform::Context;
using platform::net::Addr;

// The camera's side of the stream: bytes received in order, and writes sent
// to the client as data packets.
class FakeUDPCamera::Pipe final : public platform::Stream {
 public:
  explicit Pipe(FakeUDPCamera& cam) : cam_(cam) {}
  platform::Result<std::size_t> Read(const Context&, std::span<std::uint8_t> buf) override {
    std::unique_lock lk(mu_);
    // The context plays no part: only data or Close ends the wait. Bytes queued before Close are
    // still handed out, and the end of the stream is reported once the queue is empty.
    cv_.wait(lk, [&] { return !in_.empty() || closed_; });
    if (in_.empty()) return platform::Fail(platform::ErrEOF);
    const std::size_t n = std::min(buf.size(), in_.size());
    std::copy_n(in_.begin(), n, buf.begin());
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  platform::Result<std::size_t> Write(const Context&, std::span<const std::uint8_t> data) override {
    // Twice kMaxPiece plus one byte becomes three packets, the last holding 1 byte. Empty data
    // sends nothing.
    for (std::size_t i = 0; i < data.size(); i += detail::kMaxPiece) {
      const auto piece = data.subspan(i, std::min(detail::kMaxPiece, data.size() - i));
      std::uint32_t seq;
      std::int32_t cid;
      {
        // The number is taken under the camera's lock, so concurrent writes never share one. The
        // lock must be released before SendToClient, which takes it again.
        std::lock_guard lk(cam_.mu_);
        seq = cam_.nextOut_++;
        cid = cam_.counters_.cid;
      }
      cam_.SendToClient(detail::encodeData(static_cast<std::uint32_t>(cid), seq, piece));
    }
    return data.size();
  }
  platform::Result<void> Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  void Push(std::span<const std::uint8_t> b) {
    std::lock_guard lk(mu_);
    in_.insert(in_.end(), b.begin(), b.end());
    cv_.notify_all();
  }

 private:
  FakeUDPCamera& cam_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::uint8_t> in_;
  bool closed_ = false;
};

FakeUDPCamera::FakeUDPCamera(FakeUDPOptions opts) : opts_(std::move(opts)) {
  // The order matters: socks_[0] is port 2018, the one that answers connects and sends to the
  // client when replyFrom isn't set.
  for (const std::uint16_t port : {2018, 2015}) {
    auto s = platform::net::UDPConn::Listen(Addr{opts_.ip, port});
    if (!s) throw std::runtime_error("fake camera: " + s.error().Text());
    socks_.push_back(std::move(*s));
  }
  if (opts_.replyFrom) {
    auto s = platform::net::UDPConn::Listen(Addr{*opts_.replyFrom, 2018});
    if (!s) throw std::runtime_error("fake camera: " + s.error().Text());
    replySock_ = std::move(*s);
  }
  // Made before the readers start, since readLoop pushes into it.
  pipe_ = std::make_shared<Pipe>(*this);
  for (auto& s : socks_) readers_.Go("fake udp camera", [this, p = s.get()] { readLoop(p); });
  if (replySock_) readers_.Go("fake udp camera", [this, p = replySock_.get()] { readLoop(p); });
}

// Closing the sockets ends the readers' waits, and closing the pipe wakes a blocked Read. A stream
// from TakeStream may outlive this object, but must not be written to afterwards, as the pipe
// sends through the camera.
FakeUDPCamera::~FakeUDPCamera() {
  for (auto& s : socks_) (void)s->Close();
  if (replySock_) (void)replySock_->Close();
  (void)pipe_->Close();
  readers_.Wait();
}

// The handles share one pipe: bytes read through one are gone for the others, and closing one
// closes it for all.
std::unique_ptr<platform::Stream> FakeUDPCamera::TakeStream() {
  struct Handle final : platform::Stream {
    std::shared_ptr<Pipe> p;
    platform::Result<std::size_t> Read(const Context& c, std::span<std::uint8_t> b) override { return p->Read(c, b); }
    platform::Result<std::size_t> Write(const Context& c, std::span<const std::uint8_t> b) override {
      return p->Write(c, b);
    }
    platform::Result<void> Close() override { return p->Close(); }
  };
  auto h = std::make_unique<Handle>();
  h->p = pipe_;
  return h;
}

bool FakeUDPCamera::WaitFor(const std::function<bool(const Counters&)>& pred) {
  std::unique_lock lk(mu_);
  // pred runs with mu_ held, so it must not call Get or SendToClient. False means the time ran out
  // before it held.
  return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return pred(counters_); });
}

FakeUDPCamera::Counters FakeUDPCamera::Get() const {
  std::lock_guard lk(mu_);
  return counters_;
}

void FakeUDPCamera::SendToClient(std::span<const std::uint8_t> b) {
  std::optional<Addr> to;
  {
    std::lock_guard lk(mu_);
    to = client_;
  }
  if (!to) return;
  auto* s = replySock_ ? replySock_.get() : socks_[0].get();
  (void)s->WriteTo(Context::Background(), b, *to);
}

void FakeUDPCamera::readLoop(platform::net::UDPConn* sock) {
  std::uint8_t buf[2048];
  for (;;) {
    auto d = sock->ReadFrom(Context::Background(), buf);
    if (!d) return;
    auto p = detail::decodeUDP(std::span<const std::uint8_t>(buf, d->size));
    if (!p) continue;
    // Held while the packet is handled, Push included, which takes the pipe's own lock. The order
    // is camera first, then pipe, so the pipe must not take this lock while it holds its own.
    std::unique_lock lk(mu_);
    switch (p->kind) {
      case detail::UDPKind::kControl: {
        auto m = detail::parseP2P(detail::asText(p->payload));
        if (!m) break;
        if (m->C2DC) {
          ++counters_.connects;
          counters_.connectPorts.push_back(sock->LocalAddr().port);
          // With ignoreConnects at 2, the first two requests are only counted and the third can be
          // answered. Both ports add to the same count.
          if (counters_.connects <= opts_.ignoreConnects) break;
          // The camera answers on its first port only, so the client's peer is known.
          if (!replySock_ && sock != socks_[0].get()) break;
          counters_.cid = m->C2DC->Cid;
          client_ = d->from;
          const Bytes reply = detail::encodeNego(
              7, fmt::format("<P2P>\n<D2C_C_R>\n<rsp>{}</rsp>\n<cid>{}</cid>\n<did>{}</did>\n</D2C_C_R>\n</P2P>\n",
                             opts_.rsp, m->C2DC->Cid, opts_.did));
          auto* s = replySock_ ? replySock_.get() : sock;
          (void)s->WriteTo(Context::Background(), reply, d->from);
        }
        if (m->C2DHB) ++counters_.heartbeats;
        if (m->C2DDisc) ++counters_.disconnects;
        break;
      }
      case detail::UDPKind::kData: {
        counters_.dataSeqs.push_back(p->seq);
        counters_.dataSizes.push_back(p->payload.size());
        // Without ack the packet is counted but neither delivered nor acknowledged, so the client
        // goes on resending it.
        if (!opts_.ack) break;
        // Loopback keeps order; a repeat below the window is only acknowledged.
        if (p->seq == want_) {
          ++want_;
          pipe_->Push(p->payload);
        }
        const Bytes ack = detail::encodeAck(static_cast<std::uint32_t>(counters_.cid), want_ - 1, {});
        auto* s = replySock_ ? replySock_.get() : sock;
        (void)s->WriteTo(Context::Background(), ack, d->from);
        break;
      }
      case detail::UDPKind::kAck:
        ++counters_.acks;
        counters_.lastAck = p->payload;
        counters_.lastInOrder = p->inOrder;
        break;
    }
    cv_.notify_all();
  }
}

}  // namespace brivanta::reolink::testing
