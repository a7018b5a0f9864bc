/*
 * Carries an ordered byte stream to a camera over UDP. dialUDP repeats a connect request until a
 * camera that passes the caller's filter answers, then hands the socket to a udpConn; DialUDP aims
 * at one address, FindUDP at the broadcast addresses of the given networks. In a connection, a
 * reader task puts numbered packets in order and drops acknowledged ones from sent_, while a timer
 * task sends acknowledgements, resends and heartbeats and notices silence. Both share their state
 * with Read and Write under mu_, and the first error given to fail ends the connection.
 */
#include "internal/reolink/udp.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "internal/reolink/udp_wire.h"
#include "platform/random.h"
#include "platform/task_group.h"

namespace brivanta::reolink {

const platform::Error ErrUDPBacklog = platform::Error::Sentinel("reolink: the camera isn't taking the data sent to it");

namespace {

using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::net::Addr;
using platform::net::IP;
using platform::net::PacketConn;
using std::chrono::steady_clock;

// The timer task's step, and so roughly how late a passed read deadline, a due resend or a silence
// is noticed.
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr auto kResend = std::chrono::milliseconds(500);
constexpr auto kHeartbeat = std::chrono::seconds(1);
constexpr auto kUDPSilence = std::chrono::seconds(10);
constexpr auto kListen = std::chrono::milliseconds(500);
constexpr std::size_t kMaxUnread = 4u << 20;
// How far from want_ a data packet's number may lie, which also bounds what got_ can hold.
constexpr std::uint32_t kWindow = 4096;
// Unacknowledged packets kept for resending: about 1.3 MB. A camera that
// takes nothing gets a refused write instead of an ever-growing queue.
constexpr std::size_t kMaxUnacked = 1024;
constexpr std::uint16_t kPorts[] = {2018, 2015};

std::uint32_t newTID() { return 1 + static_cast<std::uint32_t>(platform::RandomBelow(255)); }

class udpConn final : public NetConn {
 public:
  udpConn(std::unique_ptr<PacketConn> pc, Addr peer, std::int32_t self, std::int32_t other, std::string hb,
          std::string disc, platform::Clock& clock)
      : pc_(std::move(pc)),
        peer_(std::move(peer)),
        self_(self),
        other_(other),
        hb_(std::move(hb)),
        disc_(std::move(disc)),
        clock_(clock),
        done_(Context::Background()),
        last_(clock.Now()) {
    // Counted from here, so time that passes before the timer task runs still counts.
    start_ = clock.Now();
    // Set before the tasks start, since either of them may call fail, which uses endDone_, at
    // once.
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    done_ = ctx;
    endDone_ = cancel;
    // Both watch done_, which Close and every failure end. Without either,
    // reads would wait for data or a silence that is never noticed: the
    // camera is told goodbye and the connection fails at once.
    if (!tasks_.Go("reolink udp reader", [this] { readLoop(); }) ||
        !tasks_.Go("reolink udp timer", [this] { tickLoop(); })) {
      (void)pc_->WriteTo(Context::Background(), detail::encodeNego(newTID(), disc_), peer_);
      // If only the timer is missing, this also ends the reader that already runs. The constructor
      // still returns, and dialUDP asks failedAtStart for the error.
      fail(Errorf("reolink: no task could be started for the UDP connection"));
    }
  }

  // Why the connection failed as it was made; nothing when it runs.
  [[nodiscard]] std::optional<platform::Error> failedAtStart() const {
    std::lock_guard lk(mu_);
    return err_;
  }

  ~udpConn() override {
    (void)Close();
    tasks_.Wait();
  }

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    std::unique_lock lk(mu_);
    for (;;) {
      // Bytes at hand come first, then the error, then the deadline, so data that arrived before a
      // failure or Close can still be read to its end.
      if (!buf_.empty()) {
        const std::size_t n = std::min(buf.size(), buf_.size());
        std::copy_n(buf_.begin(), n, buf.begin());
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
        if (buf_.empty()) buf_.shrink_to_fit();
        return n;
      }
      if (err_) return Fail(*err_);
      if (rdl_ && clock_.Now() >= *rdl_) return Fail(platform::net::ErrTimeout);
      // No timed wait, because the deadline runs on clock_. The reader wakes this for data, fail
      // for an error, and SetReadDeadline or the timer task for a deadline; the loop then checks
      // everything again.
      cv_.wait(lk);
    }
  }

  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    std::vector<Bytes> packets;
    {
      std::lock_guard lk(mu_);
      if (err_) return Fail(*err_);
      // Rounded up, and taken whole or not at all: with 1,000 packets unacknowledged, a write of
      // 24 pieces goes out, while one of 25 is refused before any number is used.
      const std::size_t pieces = (data.size() + detail::kMaxPiece - 1) / detail::kMaxPiece;
      if (sent_.size() + pieces > kMaxUnacked) return Fail(ErrUDPBacklog);
      for (std::size_t i = 0; i < data.size(); i += detail::kMaxPiece) {
        const auto piece = data.subspan(i, std::min(detail::kMaxPiece, data.size() - i));
        Bytes p = detail::encodeData(static_cast<std::uint32_t>(other_), next_, piece);
        // Kept before it is sent. Otherwise its acknowledgement could come before the entry
        // exists, and the packet would be resent although the camera has it.
        sent_[next_] = p;
        ++next_;
        packets.push_back(std::move(p));
      }
    }
    // Sent without mu_, so the socket doesn't hold up the tasks. After an error the packets stay
    // in sent_ and may still go out with a resend, so a failed write doesn't mean that nothing was
    // sent.
    for (const Bytes& p : packets) {
      if (auto w = pc_->WriteTo(Context::Background(), p, peer_); !w) return Fail(w.error());
    }
    return data.size();
  }

  Result<void> Close() override {
    bool sendDisc = false;
    {
      std::lock_guard lk(mu_);
      // The goodbye goes out at most once from here, and not on a connection that already failed.
      // It has to precede fail, which closes the socket.
      sendDisc = !closing_ && !err_;
      closing_ = true;
    }
    if (sendDisc) (void)pc_->WriteTo(Context::Background(), detail::encodeNego(newTID(), disc_), peer_);
    fail(platform::net::ErrClosed);
    return {};
  }

  platform::net::Addr LocalAddr() const override { return pc_->LocalAddr(); }
  platform::net::Addr RemoteAddr() const override { return peer_; }

  void SetDeadline(Deadline d) override { SetReadDeadline(d); }
  void SetReadDeadline(Deadline d) override {
    {
      std::lock_guard lk(mu_);
      rdl_ = d;
    }
    cv_.notify_all();
  }
  // Writes never wait for the camera.
  void SetWriteDeadline(Deadline) override {}
  platform::Clock& DeadlineClock() override { return clock_; }

 private:
  // Takes mu_, so callers must not hold it. The first error stays: a Close after a failure doesn't
  // hide the cause from Read and Write. Closing the socket makes the reader call this again, which
  // then changes nothing.
  void fail(const platform::Error& e) {
    {
      std::lock_guard lk(mu_);
      if (!err_) err_ = e;
    }
    std::call_once(doneOnce_, [&] {
      endDone_();
      (void)pc_->Close();
    });
    cv_.notify_all();
  }

  // Under mu_.
  Bytes ackPacketLocked() const {
    // Until packet 0 arrives there is no in-order number to name, even when later packets already
    // wait in got_.
    if (want_ == 0) return detail::encodeAck(static_cast<std::uint32_t>(other_), std::nullopt, {});
    Bytes map;
    // One byte for each number from want_ to the highest one held. With want_ at 5 and packets 6
    // and 8 held, the in-order value is 4 and the map is 0 1 0 1.
    if (!got_.empty()) {
      std::uint32_t m = want_;
      for (const auto& [s, _] : got_) m = std::max(m, s);
      for (std::uint32_t s = want_;; ++s) {
        map.push_back(got_.contains(s) ? 1 : 0);
        if (s == m) break;
      }
    }
    return detail::encodeAck(static_cast<std::uint32_t>(other_), want_ - 1, map);
  }

  void readLoop() {
    std::uint8_t buf[2048];
    const std::string peerText = peer_.String();
    for (;;) {
      auto d = pc_->ReadFrom(done_, buf);
      if (!d) {
        fail(d.error());
        return;
      }
      if (d->from.String() != peerText) continue;
      auto p = detail::decodeUDP(std::span<const std::uint8_t>(buf, d->size));
      if (!p) continue;
      std::size_t unread = 0;
      {
        std::unique_lock lk(mu_);
        // Set only for packets from the peer that decode, so strangers' packets can't keep a
        // silent connection going.
        last_ = clock_.Now();
        // The subtraction is unsigned, so a repeat below want_ wraps to a huge value and is left
        // out. With want_ at 6, numbers 6 to 4101 are taken, while 5 gives 4294967295.
        if (p->kind == detail::UDPKind::kData && p->connID == static_cast<std::uint32_t>(self_) &&
            p->seq - want_ < kWindow) {
          got_[p->seq] = std::move(p->payload);
          // One packet can release several: with want_ at 5 and 6 and 7 held, packet 5 appends all
          // three and want_ becomes 8.
          for (auto it = got_.find(want_); it != got_.end(); it = got_.find(want_)) {
            buf_.insert(buf_.end(), it->second.begin(), it->second.end());
            got_.erase(it);
            ++want_;
          }
        } else if (p->kind == detail::UDPKind::kAck && p->connID == static_cast<std::uint32_t>(self_) &&
                   p->inOrder != detail::kNothingYet) {
          // Everything up to and including a has arrived, and byte i of the map speaks for number
          // a + 1 + i. With a at 4 and a map of 0 1, packets 0 to 4 and 6 go, and 5 stays to be
          // resent.
          const std::uint32_t a = p->inOrder;
          for (auto it = sent_.begin(); it != sent_.end();) {
            it = it->first <= a ? sent_.erase(it) : std::next(it);
          }
          for (std::size_t i = 0; i < p->payload.size(); ++i) {
            if (p->payload[i] != 0) sent_.erase(a + 1 + static_cast<std::uint32_t>(i));
          }
        } else if (p->kind == detail::UDPKind::kControl) {
          auto m = detail::parseP2P(detail::asText(p->payload));
          if (m && (m->D2CDisc || m->C2DDisc)) {
            // fail locks mu_ itself, so it has to be free here.
            lk.unlock();
            fail(Errorf("reolink: the camera ended the connection"));
            return;
          }
        }
        unread = buf_.size();
      }
      // These bytes count as received in the acknowledgements, so dropping some would leave a hole
      // in the stream; the connection fails instead.
      if (unread > kMaxUnread) {
        fail(Errorf("reolink: the camera sent more than was read"));
        return;
      }
      cv_.notify_all();
    }
  }

  void tickLoop() {
    auto lastResend = start_;
    auto next = start_ + kTick;
    // Empty at first, so the first tick sends a heartbeat without waiting a second.
    std::optional<steady_clock::time_point> lastHeartbeat;
    while (!done_.Done()) {
      if (!clock_.SleepUntil(done_, next) || done_.Done()) return;
      const auto now = clock_.Now();
      next = now + kTick;
      // Packets are gathered under mu_ and sent after its release, so Read and Write don't wait
      // for the socket.
      std::vector<Bytes> out;
      steady_clock::duration silent;
      bool deadlinePassed = false;
      {
        std::lock_guard lk(mu_);
        // Sent on every tick, whether or not data came, so the next tick makes up for a lost one.
        // The reader sends none itself.
        out.push_back(ackPacketLocked());
        // The interval runs between rounds, not per packet: each round repeats all of sent_, even
        // a packet written just before.
        if (now - lastResend >= kResend) {
          for (const auto& [s, p] : sent_) out.push_back(p);
          lastResend = now;
        }
        if (!hb_.empty() && (!lastHeartbeat || now - *lastHeartbeat >= kHeartbeat)) {
          out.push_back(detail::encodeNego(newTID(), hb_));
          lastHeartbeat = now;
        }
        silent = now - last_;
        deadlinePassed = rdl_ && now >= *rdl_;
      }
      // A read waiting for its deadline is woken by the tick that passes it.
      if (deadlinePassed) cv_.notify_all();
      if (silent > kUDPSilence) {
        fail(Errorf("reolink: the camera stopped answering"));
        return;
      }
      for (const Bytes& p : out) (void)pc_->WriteTo(Context::Background(), p, peer_);
    }
  }

  // Fixed after construction.
  const std::unique_ptr<PacketConn> pc_;
  const Addr peer_;
  // The number the camera's data and acknowledgements must carry to be taken; other_ is the one
  // put into ours.
  const std::int32_t self_;
  const std::int32_t other_;
  const std::string hb_;
  const std::string disc_;
  platform::Clock& clock_;
  steady_clock::time_point start_;
  Context done_;
  platform::CancelFunc endDone_;
  std::once_flag doneOnce_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::uint32_t next_ = 0;
  std::map<std::uint32_t, Bytes> sent_;
  std::uint32_t want_ = 0;
  std::map<std::uint32_t, Bytes> got_;
  Bytes buf_;
  std::optional<platform::Error> err_;
  Deadline rdl_;
  steady_clock::time_point last_;
  bool closing_ = false;

  platform::TaskGroup tasks_;  // last: its tasks end before the fields they use go
};

using Accept = std::function<bool(const IP&)>;

Result<std::pair<std::unique_ptr<NetConn>, IP>> dialUDP(const Context& ctx, std::unique_ptr<PacketConn> pc,
                                                        const std::vector<IP>& candidates, const Accept& accept,
                                                        std::string_view uid, platform::Clock& clock) {
  // The socket is this function's to close until a udpConn takes it over.
  auto failClosed = [&](platform::Error e) {
    (void)pc->Close();
    return Fail(std::move(e));
  };
  if (auto r = CheckUID(uid); !r) return failClosed(r.error());
  const auto cid = static_cast<std::int32_t>(1 + platform::RandomBelow(2147483647));
  const Addr local = pc->LocalAddr();
  // Built once, so every round carries the same cid, and a late answer to an earlier round still
  // counts.
  const Bytes request = detail::encodeNego(newTID(), detail::c2dcXML(uid, local.port, cid, detail::kMTU));
  std::uint8_t buf[2048];
  for (;;) {
    std::optional<platform::Error> firstErr;
    bool anySent = false;
    for (const IP& ip : candidates) {
      for (const std::uint16_t port : kPorts) {
        auto w = pc->WriteTo(ctx, request, Addr{ip, port});
        if (w) {
          anySent = true;
        } else if (!firstErr) {
          firstErr = w.error();
        }
      }
    }
    // One failed send doesn't end the search, as another address or port may work. Only a round in
    // which nothing went out does, with its first error.
    if (!anySent) {
      return failClosed(platform::Wrapf(*firstErr, "reolink: can't reach the camera: {}", firstErr->Text()));
    }
    // The listening window runs on the given clock: its timer ends the
    // window's context, and the requests go out again.
    auto [window, endWindow] = platform::WithCancel(ctx);
    const platform::Clock::Timer windowTimer = clock.AfterFunc(kListen, endWindow);
    for (;;) {
      // Tested before the window, which ends along with ctx; the other way round, a cancelled dial
      // would begin another round.
      if (ctx.Done()) {
        const platform::Error e = *ctx.Err();
        return failClosed(platform::Wrapf(
            e, "reolink: no answer from the camera over UDP (is the UID right, and is the camera awake?): {}", e.Text()));
      }
      if (window.Done()) break;
      auto d = pc->ReadFrom(window, buf);
      if (!d) {
        // A read cut short by the window is no failure. The top of the loop sorts out whether ctx
        // ended or only the window.
        if (window.Done()) continue;
        return failClosed(d.error());
      }
      // Brought to plain form, without mapping or zone, so that it compares equal to the address
      // DialUDP prepares the same way.
      const IP from = d->from.ip.Unmap().WithZone("");
      if (!accept(from)) continue;
      auto p = detail::decodeUDP(std::span<const std::uint8_t>(buf, d->size));
      if (!p || p->kind != detail::UDPKind::kControl) continue;
      auto m = detail::parseP2P(detail::asText(p->payload));
      if (!m || !m->D2CCR || m->D2CCR->Cid != cid) continue;
      if (m->D2CCR->Rsp < 0) {
        return failClosed(Errorf("reolink: the camera turned the connection down ({})", m->D2CCR->Rsp));
      }
      const std::int32_t did = m->D2CCR->Did;
      // The peer is where the answer came from, which for a broadcast isn't the address asked. pc
      // is moved away here, so failClosed can't be used below; on failure the conn closes the
      // socket.
      auto conn = std::make_unique<udpConn>(std::move(pc), Addr{from, d->from.port}, cid, did,
                                            detail::idsXML("C2D_HB", cid, did), detail::idsXML("C2D_DISC", cid, did),
                                            clock);
      if (auto e = conn->failedAtStart()) return Fail(std::move(*e));
      return std::make_pair(std::unique_ptr<NetConn>(std::move(conn)), from);
    }
  }
}

}  // namespace

namespace detail {

std::optional<IP> broadcast(const platform::net::IfAddr& p) {
  const IP ip = p.ip.Unmap();
  // A /31 or /32 has no broadcast address of its own, and IPv6 has none at all.
  if (!ip.Is4() || p.prefix_len < 8 || p.prefix_len > 30) return std::nullopt;
  auto b = ip.Bytes();
  std::uint32_t v = static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  // Sets every host bit. A /24 ORs in 255, so a last byte of 20 becomes 255; a /22 ORs in 1023, so
  // a third byte of 1 also becomes 3.
  v |= (1u << (32 - p.prefix_len)) - 1;
  return IP::V4(static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
}

bool contains(const platform::net::IfAddr& p, const IP& ip) {
  const IP a = p.ip.Unmap();
  const IP b = ip.Unmap();
  // Besides telling the families apart, this keeps the byte indexes below within both addresses.
  if (a.Is4() != b.Is4() || p.prefix_len < 0 || static_cast<std::size_t>(p.prefix_len) > a.Bytes().size() * 8) return false;
  const auto x = a.Bytes();
  const auto y = b.Bytes();
  for (int bit = 0; bit < p.prefix_len; ++bit) {
    // Bits count from the top of each byte: bit 10 is in byte 1 under mask 0x20.
    const int mask = 0x80 >> (bit % 8);
    if ((x[bit / 8] & mask) != (y[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace detail

Result<std::unique_ptr<NetConn>> DialUDP(const Context& ctx, std::unique_ptr<PacketConn> pc, const IP& addr,
                                         std::string_view uid, platform::Clock& clock) {
  const IP want = addr.Unmap().WithZone("");
  auto r = dialUDP(ctx, std::move(pc), {want}, [&](const IP& from) { return from == want; }, uid, clock);
  if (!r) return Fail(r.error());
  return std::move(r->first);
}

Result<FoundUDP> FindUDP(const Context& ctx, std::unique_ptr<PacketConn> pc,
                         const std::vector<platform::net::IfAddr>& prefixes, std::string_view uid, platform::Clock& clock) {
  std::vector<IP> targets;
  for (const auto& p : prefixes) {
    // A prefix without a broadcast address adds no target, but the filter below still accepts
    // answers from it.
    if (auto b = detail::broadcast(p)) targets.push_back(*b);
  }
  // dialUDP closes the socket when it fails, but it isn't reached here, so this path closes it.
  if (targets.empty()) {
    (void)pc->Close();
    return Fail(Errorf("reolink: no home network to look for the camera on"));
  }
  if (auto* u = dynamic_cast<platform::net::UDPConn*>(pc.get())) (void)u->SetBroadcast(true);
  auto r = dialUDP(
      ctx, std::move(pc), targets,
      [&](const IP& from) {
        // The camera answers from its own address, not the broadcast one, so any address inside
        // the prefixes is accepted.
        for (const auto& p : prefixes) {
          if (detail::contains(p, from)) return true;
        }
        return false;
      },
      uid, clock);
  if (!r) return Fail(r.error());
  return FoundUDP{std::move(r->first), r->second};
}

}  // namespace brivanta::reolink
