/*
 * Carries one live view from setup to teardown: setupView opens two UDP sockets with their SRTP
 * contexts and files a session in the camera's view table, selectView or startView marks it
 * started, and a task then drives run. Outgoing media enters through the sink callbacks, gets a
 * new RTP header in video or audioOut, and leaves through send. Two reader tasks turn what Home
 * sends into key-frame requests, loss figures and talk-back. The media callbacks and the periodic
 * reports share each path's counters and outgoing context, so each path has its own lock. The
 * order is open, table entry, start, run; a running view ends through stop, which acts once.
 */
#include "internal/hapcam/session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/hevc_packer.h"
#include "internal/hapcam/opus.h"
#include "internal/hapcam/rtp.h"
#include "internal/hapcam/rtp.h"
#include "internal/hapcam/stats.h"
#include "pellow/camera/formats.h"
#include "pellow/hap/status.h"
#include "platform/hex.h"
#include "platform/net/socket.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::hapcam {
namespace {

namespace pc = pellow::camera;
namespace hap = pellow::hap;
using namespace std::chrono_literals;
using Clock = platform::Clock;

constexpr auto kStartWait = 30s;       // a set-up view Home never starts
constexpr auto kReportEvery = 500ms;   // sender reports, loss and silence checks
constexpr auto kKeyEvery = 10s;        // key frames asked for regularly
constexpr auto kLossKeyGap = 2s;       // at most one loss-driven key frame per this
constexpr auto kSilenceGrace = 15s;    // Home's RTCP is not awaited before this
constexpr auto kSilence = 5s;          // no RTCP for this long ends the view
constexpr std::size_t kReadBuf = 1500;

platform::Error invalidWrite() { return hap::Status{hap::kInvalidValue}; }

// 32-bit values from the secure random source, each read big-endian, with
// its lowest bit set.
template <std::size_t N>
platform::Result<std::array<std::uint32_t, N>> randomOdd() {
  std::array<std::uint8_t, 4 * N> b{};
  if (auto r = platform::SecureRandom(b); !r) return platform::Fail(platform::Wrap(r.error(), "hapcam"));
  std::array<std::uint32_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint8_t* p = &b[4 * i];
    // Each byte is widened before its shift, so a high first byte can't land in the sign bit of an
    // int. Setting bit 0 also rules out a zero: bytes 12 34 56 78 (hex) give 0x12345679, and four
    // zero bytes give 1.
    out[i] = (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]) | 1u;
  }
  return out;
}

// NTP time: seconds since 1900 above, the fraction of the second below.
std::uint64_t ntpTime(Clock::WallTime t) {
  // The 70 years from 1900 to 1970 hold 17 leap days: (70 * 365 + 17) * 86400 = 2208988800
  // seconds.
  constexpr std::uint64_t kUnixToNTP = 2208988800ull;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const auto secs = static_cast<std::uint64_t>(ns / 1000000000) + kUnixToNTP;
  const auto frac = static_cast<std::uint64_t>(ns % 1000000000);
  // The fraction counts units of 1/2^32 s: half a second is 500000000 ns and becomes 0x80000000.
  // The nanoseconds stay below 2^30, so shifting them by 32 still fits 64 bits.
  return secs << 32 | ((frac << 32) / 1000000000ull);
}

struct Contexts {
  std::unique_ptr<Crypto> out;  // encrypts what we send
  std::unique_ptr<Crypto> in;   // decrypts what arrives
};

// The SRTP contexts of one stream; none for a suite without encryption.
platform::Result<Contexts> contexts(std::uint8_t suite, std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> salt) {
  // Both pointers stay null here, and send and read take a null context to mean that packets pass
  // without the crypto step.
  if (suite != pc::kSuiteAES128 && suite != pc::kSuiteAES256) return Contexts{};
  const auto s = static_cast<Suite>(suite);
  // One key and salt serve both directions, but each direction gets its own context. That lets a
  // reader task decrypt without taking the lock under which the sending side encrypts.
  auto out = Crypto::New(s, key, salt, Crypto::kOut);
  if (!out) return platform::Fail(out.error());
  auto in = Crypto::New(s, key, salt, Crypto::kIn);
  if (!in) return platform::Fail(in.error());
  return Contexts{std::move(*out), std::move(*in)};
}

// Several tasks use a session at once: run, its two readers, the source's callbacks and the HAP
// handlers. vmu_ and amu_ are never held together. stop takes views.mu, vmu_ and amu_ itself, so
// it must not be called with any of them held, and its caller needs its own shared_ptr, because
// stop may erase the table's.
class session final : public LiveView, public std::enable_shared_from_this<session> {
 public:
  session(Camera& cam, const SessionID& id) : cam_(cam), id_(id) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    done_ = ctx;
    closeDone_ = cancel;
  }
  // Covers a session dropped without stop, such as one whose open failed in setupView. After a
  // stop it merely repeats the cancel and the close.
  ~session() override {
    closeDone_();
    closeConns();
  }

  // Opens the sockets and makes the contexts (newSession).
  platform::Result<void> open(const pc::Endpoints& ep);

  void stop(std::string_view reason) override;
  // Pairs with the release store in start: whoever reads true here also sees the sel_ and SSRCs
  // written before it, without a lock.
  [[nodiscard]] bool started() const override { return started_.load(std::memory_order_acquire); }

  // Starts the 30 s wait for Home's start.
  void armStartTimer();
  // Marks the view started with its configuration, sending as the SSRCs
  // given where they are not 0; false when it already was.
  bool start(const pc::Selected& sel, std::uint32_t videoSSRC = 0, std::uint32_t audioSSRC = 0);
  void run();

  [[nodiscard]] const platform::net::IP& local() const { return local_; }
  [[nodiscard]] std::uint16_t vport() const { return vport_; }
  [[nodiscard]] std::uint16_t aport() const { return aport_; }
  [[nodiscard]] std::uint32_t vSSRC() const { return vSSRC_; }
  [[nodiscard]] std::uint32_t aSSRC() const { return aSSRC_; }
  [[nodiscard]] std::string String() const { return "stream " + platform::HexEncode(std::span(id_).first(4)); }

 private:
  void closeConns();
  void video(const RtpPacket& p);
  void hevc(std::span<const std::uint8_t> unit, std::uint32_t time);
  void audio(const RtpPacket& p);
  void audioOut(std::span<const std::uint8_t> payload, std::uint32_t ts);
  void send(Conn& c, Crypto* ctx, std::vector<std::uint8_t>& pkt, bool rtcp);
  void report(Clock::WallTime t);
  void read(Conn& c, Crypto* ctx, bool isAudio);
  void talk(std::span<std::uint8_t> datagram);
  [[nodiscard]] std::shared_ptr<Stream> current() const;
  [[nodiscard]] std::string summary(Clock::Time now);
  // The count is in the clock's own duration ticks, whatever the name says; run turns it back into
  // a time through Clock::Duration.
  [[nodiscard]] std::int64_t nowNs() const { return cam_.clock().Now().time_since_epoch().count(); }

  // The camera outlives every use: it stops its views and waits for their
  // tasks before it goes, and stop() waits out a media call in flight.
  Camera& cam_;
  const SessionID id_;
  platform::Context done_ = platform::Context::Background();
  platform::CancelFunc closeDone_;

  // Set by open, fixed afterwards (a secure-video start may replace the
  // SSRCs before the task runs).
  std::unique_ptr<Conn> vconn_, aconn_;
  platform::net::IP local_;
  std::uint16_t vport_ = 0, aport_ = 0;
  std::uint32_t vSSRC_ = 0, aSSRC_ = 0;
  std::uint32_t aFirstBase_ = 0;  // the first camera stream's outgoing audio time
  std::unique_ptr<Crypto> vIn_, aIn_;  // used by the readers alone

  // Written under the camera's views.mu before started_ is set; read-only after.
  pc::Selected sel_;
  std::atomic<bool> started_{false};
  // Clock time of the last RTCP from Home in clock ticks; 0 for none yet.
  std::atomic<std::int64_t> lastRTCP_{0};
  // Home's latest cumulative loss count for our video SSRC, stored by the readers and read for the
  // summary line.
  std::atomic<std::uint32_t> vLost_{0};
  std::once_flag once_;
  std::string why_;  // written once by stop
  Clock::Timer startTimer_;

  // The video path.
  std::mutex vmu_;
  // Used under vmu_ for both RTP and sender reports, so the two never enter the context at the
  // same time.
  std::unique_ptr<Crypto> vOut_;
  // Sequence number and, below, RTP time of the newest packet sent. A new camera stream is
  // numbered on from these, and sender reports quote the time.
  std::uint16_t vSeq_ = 0;
  std::uint32_t vTS_ = 0, vPackets_ = 0, vOctets_ = 0, vSrc_ = 0;
  bool vBased_ = false;
  // vSeqOff_ is added to a camera sequence number, modulo 65536, to get ours. vHigh_ is the newest
  // camera number seen and vFloor_ the oldest still accepted, both in the camera's numbering.
  std::uint16_t vSeqOff_ = 0, vHigh_ = 0, vFloor_ = 0;
  std::uint32_t vTSOff_ = 0;
  streamStats st_;
  std::vector<std::uint8_t> vbuf_;
  hevcPacker hpk_;  // a secure-video camera's H.265, before the video path

  // The audio path.
  std::mutex amu_;
  std::unique_ptr<Crypto> aOut_;
  std::uint16_t aSeq_ = 0;
  std::uint32_t aTS_ = 0, aPackets_ = 0, aOctets_ = 0;
  // A pair of matching instants: camera time aBaseIn_ on the 48 kHz clock corresponds to aBaseOut_
  // on the clock of the rate Home chose. Both change together when the camera's SSRC changes.
  std::uint32_t aBaseIn_ = 0, aBaseOut_ = 0, aSrc_ = 0;
  bool aBased_ = false;
  opusPacker pack_;
  // Packets taken from the camera and packets sent to Home. They can differ, since the packer
  // stands between the two.
  int aIn0_ = 0, aOut0_ = 0;
  std::vector<std::uint8_t> abuf_;

  // Talk-back time base; the audio reader alone touches it (tBaseOut_ is
  // drawn by open, before the reader starts).
  std::uint32_t tBaseIn_ = 0, tBaseOut_ = 0;
  bool tBased_ = false;

  mutable std::mutex streamMu_;
  std::shared_ptr<Stream> stream_;  // guarded by streamMu_
};

// Runs before setupView puts the session in the table, so no other task sees these fields yet and
// no lock is taken. A failure after the first dial closes whatever sockets exist by then.
platform::Result<void> session::open(const pc::Endpoints& ep) {
  // Every random value the view uses is drawn here, so a failing source
  // refuses the setup rather than put a fixed value on the wire.
  auto draws = randomOdd<4>();
  if (!draws) return platform::Fail(draws.error());
  vSSRC_ = (*draws)[0];
  aSSRC_ = (*draws)[1];
  aFirstBase_ = (*draws)[2];
  tBaseOut_ = (*draws)[3];
  auto v = cam_.dial(ep.Addr, ep.VideoPort);
  if (!v) return platform::Fail(v.error());
  vconn_ = std::move(*v);
  auto a = cam_.dial(ep.Addr, ep.AudioPort);
  if (!a) {
    closeConns();
    return platform::Fail(a.error());
  }
  aconn_ = std::move(*a);
  const auto vl = vconn_->LocalAddr(), al = aconn_->LocalAddr();
  // Setup's reply tells Home this address and these ports, so a socket that can't name its local
  // end is of no use.
  if (!vl || !al) {
    closeConns();
    return platform::Fail(platform::Error("hapcam: not a UDP socket"));
  }
  local_ = vl->ip.Unmap();
  vport_ = vl->port;
  aport_ = al->port;
  auto vc = contexts(ep.Video.Suite, ep.Video.Key, ep.Video.Salt);
  if (!vc) {
    closeConns();
    return platform::Fail(vc.error());
  }
  auto ac = contexts(ep.Audio.Suite, ep.Audio.Key, ep.Audio.Salt);
  if (!ac) {
    closeConns();
    return platform::Fail(ac.error());
  }
  vOut_ = std::move(vc->out);
  vIn_ = std::move(vc->in);
  aOut_ = std::move(ac->out);
  aIn_ = std::move(ac->in);
  return {};
}

// Closes the sockets but keeps the objects, because readers and senders may still hold references
// to them. Either pointer can be null when open failed early.
void session::closeConns() {
  if (vconn_) (void)vconn_->Close();
  if (aconn_) (void)aconn_->Close();
}

void session::armStartTimer() {
  // A weak pointer, so that the pending timer doesn't keep a replaced or ended session alive. The
  // timer isn't cancelled by a start; its callback sees started() and does nothing.
  std::weak_ptr<session> weak = shared_from_this();
  startTimer_ = cam_.clock().AfterFunc(kStartWait, [weak] {
    if (auto s = weak.lock(); s && !s->started()) s->stop("Home never started it");
  });
}

// Both callers hold views.mu, which makes the check and the store one step between competing
// starts. A second start returns before touching sel_ or the SSRCs, which the running tasks read
// without a lock.
bool session::start(const pc::Selected& sel, std::uint32_t videoSSRC, std::uint32_t audioSSRC) {
  if (started()) return false;
  sel_ = sel;
  if (videoSSRC != 0) vSSRC_ = videoSSRC;
  if (audioSSRC != 0) aSSRC_ = audioSSRC;
  // Has to come last: the media callbacks and started() take this flag as proof that the
  // configuration above is complete.
  started_.store(true, std::memory_order_release);
  return true;
}

// The first reason wins; a concurrent caller waits in call_once until the first has finished, and
// then passes through the two locks below as well.
void session::stop(std::string_view reason) {
  std::call_once(once_, [&] {
    why_ = std::string(reason);
    if (started()) cam_.logf("{}", summary(cam_.clock().Now()));
    // Cancelled before the sockets close, so that a write failing because of the close finds done_
    // set and isn't logged as an error.
    closeDone_();
    closeConns();
    {
      std::lock_guard lk(cam_.views.mu);
      // After a repeated setup the slot under this id already holds the newer session. Comparing
      // the pointer keeps the old one from removing its successor.
      auto it = cam_.views.table.find(id_);
      if (it != cam_.views.table.end() && it->second.get() == this) cam_.views.table.erase(it);
    }
    // Takes views.mu itself, so it has to stay outside the block above, and it must follow the
    // erase for this view to be left out of the count.
    setStatus(cam_);
  });
  // A driver's task may be inside video() or audio(): let it finish, so that
  // none touches the camera once the view has stopped (they check done_).
  { std::lock_guard lk(vmu_); }
  { std::lock_guard lk(amu_); }
}

// Takes the two path locks one after the other, so the caller may hold neither. why_ must be set
// before the call.
std::string session::summary(Clock::Time now) {
  summaryInput in;
  in.name = cam_.Name;
  in.id = id_;
  in.reason = why_;
  in.video = sel_.Video;
  in.audio = sel_.Audio;
  {
    std::lock_guard lk(vmu_);
    in.st = st_;
  }
  in.lost = vLost_.load();
  {
    std::lock_guard lk(amu_);
    in.audioIn = aIn0_;
    in.audioOut = aOut0_;
  }
  return summaryLine(in, now);
}

// Hands out a copy, so that KeyFrame and Talk run without the lock and the stream can't be
// destroyed during the call. Null until run has obtained a stream.
std::shared_ptr<Stream> session::current() const {
  std::lock_guard lk(streamMu_);
  return stream_;
}

// Each return is reached with done_ cancelled, either by a stop just before it or by one made
// elsewhere. That matters because leaving the function joins the readers, which stay in their
// loops until a read fails.
void session::run() {
  Clock& clock = cam_.clock();
  // The camera's context ends with the view.
  auto [camCtx, cancelCam] = platform::WithCancel(done_);
  struct Cancel {
    platform::CancelFunc f;
    ~Cancel() { f(); }
  } cancelOnExit{cancelCam};

  platform::TaskGroup readers;  // joined on every way out, after stop closed the sockets
  // Without either reader Home's reports, key-frame asks or talk-back would
  // never be heard while the view went on: it ends before the camera starts.
  const bool reading = readers.Go("camera video reader", [this] { read(*vconn_, vIn_.get(), false); }) &&
                       readers.Go("camera audio reader", [this] { read(*aconn_, aIn_.get(), true); });

  // Stored in the statistics before the check below, since stop builds its summary from them even
  // when no reader could be started.
  const Clock::Time begin = clock.Now();
  {
    std::lock_guard lk(vmu_);
    st_.start = begin;
  }
  if (!reading) {
    cam_.logf("camera live view: no task could be started to read from Home");
    stop("no task could read from Home");
    return;
  }

  // The sink goes to the camera's source, which may keep it longer than the view lives. Through
  // weak pointers a late callback finds no session and does nothing, and the source doesn't
  // prolong the session's life.
  std::weak_ptr<session> weak = shared_from_this();
  Sink sink;
  // A secure camera delivers whole access units with a time, which hevc splits into packets; other
  // cameras deliver RTP packets that go straight to video.
  if (cam_.Secure()) {
    sink.H265 = [weak](std::span<const std::uint8_t> unit, std::uint32_t time) {
      if (auto s = weak.lock()) s->hevc(unit, time);
    };
  } else {
    sink.Video = [weak](RtpPacket p) {
      if (auto s = weak.lock()) s->video(p);
    };
  }
  sink.Audio = [weak](RtpPacket p) {
    if (auto s = weak.lock()) s->audio(p);
  };
  // startView doesn't insist on a video selection, so without one the sink's size and bitrate keep
  // their defaults.
  if (sel_.Video) {
    sink.Width = static_cast<int>(sel_.Video->Resolution.Width);
    sink.Height = static_cast<int>(sel_.Video->Resolution.Height);
    sink.Kbps = static_cast<int>(sel_.Video->RTP.MaxBitrate);
  }
  auto live = cam_.source().Live(camCtx, std::move(sink));
  if (!live || !*live) {
    cam_.logf("camera live view: {}", live ? "no stream" : live.error().Text());
    stop("the camera didn't start it");
    return;
  }
  std::shared_ptr<Stream> stream = *live;
  {
    // From here on the readers can reach the stream: until now current() gave them null, and
    // key-frame asks and talk-back were dropped.
    std::lock_guard lk(streamMu_);
    stream_ = stream;
  }
  struct Leave {
    Camera& cam;
    Stream& stream;
    ~Leave() {
      cam.Refresh();
      stream.Close();
    }
  } leave{cam_, *stream};

  // Wakes the wait below when the stream ends by itself or the view stops.
  auto [wake, wakeUp] = platform::WithCancel(done_);
  const platform::Context streamDone = stream->Done();
  const std::uint64_t cb = streamDone.OnDone([w = wakeUp] { w(); });
  struct Unhook {
    const platform::Context& c;
    std::uint64_t id;
    platform::CancelFunc w;
    // The hook comes off before wake is cancelled. Being declared last, this guard runs before
    // leave closes the stream.
    ~Unhook() {
      c.StopCallback(id);
      w();
    }
  } unhook{streamDone, cb, wakeUp};

  // A decoder can begin only at a key frame, so one is asked for at once rather than at the first
  // 10 s mark. It also counts as the last one for the spacing of loss-driven requests.
  stream->KeyFrame();
  Clock::Time lastKey = clock.Now();
  Clock::Time nextReport = lastKey + kReportEvery;
  Clock::Time nextKey = lastKey + kKeyEvery;
  int prevLoss = 0;
  for (;;) {
    (void)clock.SleepUntil(wake, std::min(nextReport, nextKey));
    if (done_.Done()) return;
    if (streamDone.Done()) {
      stop("the camera ended it");
      return;
    }
    const Clock::Time now = clock.Now();
    if (now >= nextReport) {
      // The checks use the time the report was due, and the loop below skips missed slots instead
      // of catching up. Due at 1000 ms but woken at 2300 ms, one report goes out, t is 1000 and
      // the next is due at 2500.
      const Clock::Time t = nextReport;
      while (nextReport <= now) nextReport += kReportEvery;
      report(clock.Wall());
      int loss = 0;
      {
        std::lock_guard lk(vmu_);
        // A gap counts as missing at first, and a packet that turns up afterwards takes one back:
        // three missing and one late leave a loss of 2.
        loss = st_.missing - st_.late;
      }
      // Only a loss that grew since the last check asks for a key frame. The request also restarts
      // the regular interval: with one due at 10 s, a loss handled at 6.5 s moves it to 16.5 s.
      if (loss > prevLoss && t - lastKey >= kLossKeyGap) {
        stream->KeyFrame();
        lastKey = t;
        nextKey = t + kKeyEvery;
      }
      prevLoss = loss;
      const std::int64_t last = lastRTCP_.load();
      // With the last RTCP at 12 s, the check due at 17 s still passes, as the gap is not above 5
      // s, and the one due at 17.5 s ends the view. Zero means that none ever came, which counts
      // only after the grace period.
      const bool silent = last == 0 || t - Clock::Time(Clock::Duration(last)) > kSilence;
      if (t - begin > kSilenceGrace && silent) {
        cam_.logf("camera: no RTCP from Home for {}; stopping",
                  platform::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(kSilence)));
        stop("Home stopped answering");
        return;
      }
    }
    if (now >= nextKey) {
      stream->KeyFrame();
      lastKey = now;
      while (nextKey <= now) nextKey += kKeyEvery;
    }
  }
}

void session::video(const RtpPacket& p) {
  if (!started() || !sel_.Video) return;
  std::lock_guard lk(vmu_);
  // Tested under the lock on purpose: stop cancels done_ and then takes vmu_, so a call either
  // finishes before stop returns or sees the cancel here.
  if (done_.Done()) return;
  if (!vBased_ || p.SSRC != vSrc_) {
    if (vBased_) vTSOff_ = vTS_ - p.Timestamp + 3000;  // a new camera stream continues after the last
    vSrc_ = p.SSRC;
    vBased_ = true;
    // Makes this packet follow the last one sent. With vSeq_ 0 and camera number 500 the offset is
    // 65037, and 500 + 65037 wraps to 1.
    vSeqOff_ = static_cast<std::uint16_t>(vSeq_ - p.SequenceNumber + 1);
    // One below this packet, so that the first distance is 1 and the new stream starts with
    // nothing missing.
    vHigh_ = static_cast<std::uint16_t>(p.SequenceNumber - 1);
    vFloor_ = p.SequenceNumber;
  }
  // A number from before the stream's first packet would map onto one the previous stream has
  // already used, so it is dropped. The signed 16-bit difference keeps the order right across the
  // wrap from 65535 to 0.
  if (static_cast<std::int16_t>(p.SequenceNumber - vFloor_) < 0) {
    st_.late++;
    return;
  }
  // Distance from the newest number. With vHigh_ at 100, packet 103 gives 3 and adds two missing;
  // packet 101 coming after it gives -2, counts as late and is still forwarded under its own
  // number.
  const int d = static_cast<std::int16_t>(p.SequenceNumber - vHigh_);
  if (d <= 0) {
    st_.late++;
  } else {
    st_.missing += d - 1;
    vHigh_ = p.SequenceNumber;
    // The signed comparison with the floor works only for distances below 32768, so the floor has
    // to follow. From floor 1000, packet 17385 is 16385 ahead and moves it to 9193; a floor left
    // behind would in time make new packets look old.
    if (static_cast<std::uint16_t>(p.SequenceNumber - vFloor_) > 0x4000) {
      vFloor_ = static_cast<std::uint16_t>(p.SequenceNumber - 8192);
    }
  }
  const RtpPacket h{.Marker = p.Marker,
                    .PayloadType = sel_.Video->RTP.PayloadType,
                    .SequenceNumber = static_cast<std::uint16_t>(p.SequenceNumber + vSeqOff_),
                    .Timestamp = p.Timestamp + vTSOff_,
                    .SSRC = vSSRC_,
                    .Payload = {}};
  // Late packets must not pull these back, or the next camera stream would reuse sequence numbers
  // already sent.
  if (d > 0) {
    vSeq_ = h.SequenceNumber;
    vTS_ = h.Timestamp;
  }
  vPackets_++;
  vOctets_ += static_cast<std::uint32_t>(p.Payload.size());
  st_.video(p, sel_.Video->RTP.MTU, cam_.clock().Now());
  marshalRTP(h, p.Payload, vbuf_);
  send(*vconn_, vOut_.get(), vbuf_, false);
}

void session::hevc(std::span<const std::uint8_t> unit, std::uint32_t time) {
  if (!started()) return;
  {
    std::lock_guard lk(vmu_);
    if (done_.Done()) return;
    st_.hevcPicture(unit);
  }
  // Runs without vmu_, because video takes that lock for each packet and a std::mutex can't be
  // locked twice by one task.
  for (const RtpPacket& p : hpk_.packets(unit, time)) video(p);
}

void session::audio(const RtpPacket& p) {
  if (!started() || !sel_.Audio) return;
  std::lock_guard lk(amu_);
  if (done_.Done() || cam_.micOff.load()) return;
  const std::uint32_t rate = static_cast<std::uint32_t>(sel_.Audio->SampleRate());
  const auto emit = [this](std::span<const std::uint8_t> pkt, std::uint32_t ts) { audioOut(pkt, ts); };
  if (!aBased_ || p.SSRC != aSrc_) {
    std::uint32_t base = 0;
    if (aBased_) {
      // Has to happen before the bases change, since audioOut converts with aBaseIn_ and aBaseOut_
      // and updates the aTS_ used just below.
      pack_.flush(emit);  // the old stream's frames go out on the old base
      const std::int64_t ms = std::max<std::int64_t>(sel_.Audio->PacketTime, 20);
      // Puts the new stream one packet time, and at least 20 ms, after the last audio sent: at
      // 16000 Hz and 20 ms that is 320 ticks.
      base = aTS_ + static_cast<std::uint32_t>(static_cast<std::int64_t>(rate) * ms / 1000);
    } else {
      base = aFirstBase_;
    }
    aBaseIn_ = p.Timestamp;
    aBaseOut_ = base;
    aSrc_ = p.SSRC;
    aBased_ = true;
    pack_ = opusPacker(std::chrono::milliseconds(std::max<std::int64_t>(sel_.Audio->PacketTime, 0)));
  }
  aIn0_++;
  pack_.push(p.Payload, p.Timestamp, emit);
}

// Reached through the packer's emit callback with amu_ held. The counter is raised before use, so
// the first packet carries sequence number 1.
void session::audioOut(std::span<const std::uint8_t> payload, std::uint32_t ts) {
  aSeq_++;
  aOut0_++;
  const std::uint64_t rate = static_cast<std::uint64_t>(sel_.Audio->SampleRate());
  // Rescales from 48 kHz to the chosen rate: at 16000 Hz, 960 ticks after the base become 320. The
  // product needs 64 bits; in 32 it would overflow after 268435 input ticks, about 5.6 s.
  const std::uint32_t out = aBaseOut_ + static_cast<std::uint32_t>(
                                            std::uint64_t{static_cast<std::uint32_t>(ts - aBaseIn_)} * rate / 48000);
  const RtpPacket h{.Marker = false,
                    .PayloadType = sel_.Audio->RTP.PayloadType,
                    .SequenceNumber = aSeq_,
                    .Timestamp = out,
                    .SSRC = aSSRC_,
                    .Payload = {}};
  aTS_ = out;
  aPackets_++;
  aOctets_ += static_cast<std::uint32_t>(payload.size());
  marshalRTP(h, payload, abuf_);
  send(*aconn_, aOut_.get(), abuf_, false);
}

// The caller holds the lock of the path that owns ctx and pkt. Protection works on pkt itself, and
// a packet that can't be protected is dropped, not sent in the clear.
void session::send(Conn& c, Crypto* ctx, std::vector<std::uint8_t>& pkt, bool rtcp) {
  const char* what = rtcp ? "camera rtcp: {}" : "camera rtp: {}";
  if (ctx != nullptr) {
    auto r = rtcp ? ctx->ProtectRTCP(pkt) : ctx->ProtectRTP(pkt);
    if (!r) {
      cam_.logf(fmt::runtime(what), r.error().Text());
      return;
    }
  }
  auto w = c.Write(done_, pkt);
  // Errors caused by the view's own ending are expected and stay out of the log. Others are logged
  // and the view goes on.
  if (!w && !platform::Is(w.error(), platform::net::ErrClosed) && !done_.Done()) {
    cam_.logf(fmt::runtime(what), w.error().Text());
  }
}

// Each report is built and sent under its path's lock, so its packet count, octet count and time
// belong together and no media packet uses the context meanwhile.
void session::report(Clock::WallTime t) {
  const std::uint64_t ntp = ntpTime(t);
  {
    std::lock_guard lk(vmu_);
    auto b = marshal(SenderReport{.SSRC = vSSRC_, .NTPTime = ntp, .RTPTime = vTS_, .Packets = vPackets_,
                                  .Octets = vOctets_, .Reports = {}});
    send(*vconn_, vOut_.get(), b, true);
  }
  {
    std::lock_guard lk(amu_);
    auto b = marshal(SenderReport{.SSRC = aSSRC_, .NTPTime = ntp, .RTPTime = aTS_, .Packets = aPackets_,
                                  .Octets = aOctets_, .Reports = {}});
    send(*aconn_, aOut_.get(), b, true);
  }
}

// One task per socket runs this until a read fails, which is how stop ends it. A datagram that
// doesn't decrypt or parse is skipped without ending the loop.
void session::read(Conn& c, Crypto* ctx, bool isAudio) {
  std::array<std::uint8_t, kReadBuf> buf{};
  for (;;) {
    auto n = c.Read(done_, buf);
    if (!n) return;
    std::span<std::uint8_t> d(buf.data(), std::min(*n, buf.size()));
    if (isRTCP(d)) {
      if (ctx != nullptr) {
        auto plain = ctx->UnprotectRTCP(d);
        if (!plain) continue;
        d = d.first(*plain);
      }
      // Set only after decryption succeeded, so a packet failing that step doesn't hold off the
      // silence check. Either socket's reader may set it, and the minimum of 1 keeps a clock at
      // zero from reading as none yet.
      lastRTCP_.store(std::max<std::int64_t>(nowNs(), 1));
      auto pkts = parseRTCP(d);
      if (!pkts) continue;
      for (const auto& p : *pkts) {
        const std::vector<ReceptionReport>* blocks = nullptr;
        if (const auto* sr = std::get_if<SenderReport>(&p)) blocks = &sr->Reports;
        if (const auto* rr = std::get_if<ReceiverReport>(&p)) blocks = &rr->Reports;
        if (blocks != nullptr) {
          for (const auto& b : *blocks) {
            // Home may report on other sources in the same packet; only the block about our video
            // stream counts.
            if (b.SSRC == vSSRC_) vLost_.store(b.TotalLost);
          }
        } else if (std::holds_alternative<PictureLoss>(p) || std::holds_alternative<FullIntra>(p)) {
          // Passed on at once, outside the 2 s spacing that run applies to its own loss-driven
          // requests.
          if (auto s = current()) s->KeyFrame();
        }
      }
      continue;
    }
    if (!isAudio) continue;  // RTP towards the video socket means nothing
    if (ctx != nullptr) {
      auto plain = ctx->UnprotectRTP(d);
      if (!plain) continue;
      d = d.first(*plain);
    }
    talk(d);
  }
}

// The reverse of audioOut's conversion: 320 ticks at 16000 Hz become 960 on the stream's 48 kHz
// clock. The base is taken from the first packet that gets this far and kept for the rest of the
// view.
void session::talk(std::span<std::uint8_t> datagram) {
  if (!sel_.Audio || cam_.spkOff.load()) return;
  auto s = current();
  if (!s) return;
  auto p = parseRTP(datagram);  // copies the payload out of the reused buffer
  if (!p) return;
  if (!tBased_) {
    tBaseIn_ = p->Timestamp;
    tBased_ = true;
  }
  const auto rate = static_cast<std::uint64_t>(sel_.Audio->SampleRate());
  p->Timestamp =
      tBaseOut_ + static_cast<std::uint32_t>(std::uint64_t{static_cast<std::uint32_t>(p->Timestamp - tBaseIn_)} *
                                             48000 / rate);
  s->Talk(std::move(*p));
}

// The reply to a setup that cannot be served: the request's own endpoints.
hap::Input refuse(const pc::Endpoints& req, std::uint8_t status) { return hap::Input(req.Response(status, 0, 0)); }

}  // namespace

// Reads the table under the lock but publishes after releasing it, so whatever SetValue sets off
// doesn't run with views.mu held. Callers must not hold that lock either.
void setStatus(Camera& cam) {
  if (!cam.status) return;
  bool any = false;
  {
    std::lock_guard lk(cam.views.mu);
    any = cam.views.startedBesides();
  }
  cam.status->SetValue(pc::Status(any ? pc::kStreamInUse : pc::kStreamAvailable));
}

platform::Result<hap::Input> setupView(const std::shared_ptr<Camera>& cam, const hap::Value& value) {
  auto raw = tlvValue(hap::Input(value));
  if (!raw) return platform::Fail(invalidWrite());
  auto req = pc::ParseSetup(*raw);
  if (!req) return platform::Fail(invalidWrite());
  if (!cam->sv && !cam->streamAllowed()) {
    cam->logf("camera {}: Home asked for a live view with the camera or its stream off; refused", cam->Name);
    return refuse(*req, pc::kSetupError);
  }
  {
    std::lock_guard lk(cam->views.mu);
    // The request's own session id is left out of the count, so Home may set up a running view
    // again; that view is replaced further down. Two views may still be set up side by side, which
    // is why starting one checks again.
    if (cam->views.startedBesides(req->Session)) return refuse(*req, pc::kSetupBusy);
  }
  auto s = std::make_shared<session>(*cam, req->Session);
  if (auto r = s->open(*req); !r) {
    cam->logf("camera setup: {}", r.error().Text());
    return refuse(*req, pc::kSetupError);
  }
  std::shared_ptr<LiveView> old;
  {
    std::lock_guard lk(cam->views.mu);
    auto& slot = cam->views.table[req->Session];
    // The new session takes the slot before the old one is stopped, and the stop waits until the
    // lock is released because it takes views.mu itself.
    old = std::exchange(slot, s);
  }
  if (old) old->stop("Home started it again");
  s->armStartTimer();

  // The reply repeats Home's request with our own address and ports in place of Home's.
  pc::Endpoints reply = *req;
  reply.Addr = s->local();
  reply.VideoPort = s->vport();
  reply.AudioPort = s->aport();
  return hap::Input(reply.Response(pc::kSetupSuccess, s->vSSRC(), s->aSSRC()));
}

platform::Result<hap::Input> selectView(const std::shared_ptr<Camera>& cam, const hap::Value& value) {
  auto raw = tlvValue(hap::Input(value));
  if (!raw) return platform::Fail(invalidWrite());
  auto sel = pc::ParseSelected(*raw);
  if (!sel) return platform::Fail(invalidWrite());
  const std::shared_ptr<LiveView> view = cam->views.find(sel->Session);
  const hap::Input reply(value);
  switch (sel->Command) {
    case pc::kCommandEnd:
      // Ending a view that is already gone also succeeds, so a repeated end does no harm.
      if (view) view->stop("Home closed it");
      return reply;
    case pc::kCommandReconfigure:
      cam->logf("camera: reconfigure asked; keeping the stream as it is");
      return reply;
    case pc::kCommandStart:
      break;
    default:
      return reply;
  }
  // Only a view setupView made can be started; anything else in the table
  // under this id is refused like a missing one rather than misused.
  std::shared_ptr<session> s = std::dynamic_pointer_cast<session>(view);
  // A start needs a video selection; one without it fails as an invalid write and leaves the view
  // waiting in the table.
  if (!s || !sel->Video) return platform::Fail(invalidWrite());
  if (!cam->streamAllowed()) {
    s->stop("Home has the camera or its stream off");
    return platform::Fail(invalidWrite());
  }
  bool fresh = false;
  bool lost = false;
  {
    // One hold for check and start decides a race: of two views started together, the second finds
    // the first running, is stopped after the lock is released, and answers busy.
    std::lock_guard lk(cam->views.mu);
    lost = cam->views.startedBesides(sel->Session);
    if (!lost) fresh = s->start(*sel);
  }
  if (lost) {
    s->stop("another live view started first");
    return platform::Fail(hap::Status{hap::kBusy});
  }
  // False when the view was already running; that start is answered like the first but launches no
  // second task.
  if (fresh) {
    setStatus(*cam);
    // The task's lambda owns a shared_ptr, so the session lasts until run returns even after stop
    // has erased it from the table.
    if (!cam->goView("camera live view " + s->String(), [s] { s->run(); })) {
      s->stop("the camera didn't start it");
      return platform::Fail(hap::Status{hap::kOutOfResources});
    }
  }
  return reply;
}

viewStart startView(const std::shared_ptr<Camera>& cam, const SessionID& id, const pc::Selected& sel,
                    std::uint32_t videoSSRC, std::uint32_t audioSSRC) {
  std::shared_ptr<session> s;
  bool busy = false, fresh = false;
  {
    std::lock_guard lk(cam->views.mu);
    // Looked up in the same hold as the start, so a repeated setup can't replace the session in
    // between.
    if (auto it = cam->views.table.find(id); it != cam->views.table.end()) {
      s = std::dynamic_pointer_cast<session>(it->second);
    }
    if (!s) return viewStart::kNoView;
    busy = cam->views.startedBesides(id);
    if (!busy) fresh = s->start(sel, videoSSRC, audioSSRC);
  }
  if (busy) {
    s->stop("another live view started first");
    return viewStart::kBusy;
  }
  if (!fresh) return viewStart::kAlready;
  // From here on the steps match selectView's. Camera permission and the presence of a video
  // selection are not checked here, so they are left to the caller.
  setStatus(*cam);
  if (!cam->goView("camera live view " + s->String(), [s] { s->run(); })) {
    s->stop("the camera didn't start it");
    return viewStart::kNotStarted;
  }
  return viewStart::kStarted;
}

}  // namespace brivanta::hapcam
