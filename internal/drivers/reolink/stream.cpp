/*
 * Opens a camera connection for a viewer, picks the camera stream by what the viewer's sink takes,
 * and sorts the arriving packets into sink calls. Video goes out as it came or through a
 * transcoder started at a key frame; sound goes out as AAC or is turned into Opus. The accessory's
 * live count rises before dialing and falls when the view ends, and Snapshot refuses while it is
 * above zero. A failure sets flags on the accessory, which the next Live reads when it chooses
 * again.
 */
#include "internal/drivers/reolink/stream.h"

#include <algorithm>
#include <chrono>

#include "internal/media/annexb.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::drivers::reolink {

using platform::Fail;
using platform::Result;

const platform::Error ErrH265Video =
    platform::Error::Sentinel("reolink: the camera sends H.265 video; Home only shows H.264");

namespace {
constexpr std::string_view kSecureH264 =
    "the camera's big stream is H.264, and secure video shows only H.265: turn it off with reolink secure-video "
    "-camera NAME off";
constexpr std::uint32_t kOpusTicks = 960;  // 20 ms at 48 kHz
}  // namespace

stream::stream(Accessory& a, hapcam::Sink sink, std::unique_ptr<rl::Conn> conn)
    : a_(a), sink_(std::move(sink)), pk_(randSSRC()), conn_(std::move(conn)) {}

stream::~stream() {
  Close();
  // Closed, the view, the transcoder and the sound process end, and with
  // them the watchers; the stream starts nothing more. The reading task ends
  // with the view, before anything it uses goes.
  tasks_.Close();
  tasks_.Wait();
  std::unique_ptr<rl::LiveView> lv;
  std::unique_ptr<transcode::Video> tc;
  std::unique_ptr<transcode::Audio> snd;
  {
    std::lock_guard lk(mu_);
    lv = std::move(lv_);
    tc = std::move(tc_);
    snd = std::move(snd_);
  }
  lv.reset();
  // The processes' output tasks call back into the stream: they are joined
  // here, outside mu_, before the fields they use go.
  tc.reset();
  snd.reset();
}

// Setting stop_ under the same lock that reads the slots leaves no gap for adopt: a process is
// either seen here or closed by adopt. The raw pointers stay valid after unlocking because only
// the destructor empties the slots, after waiting for tasks_.
void stream::Close() {
  rl::LiveView* lv = nullptr;
  transcode::Video* tc = nullptr;
  transcode::Audio* snd = nullptr;
  {
    std::lock_guard lk(mu_);
    lv = lv_.get();
    tc = tc_.get();
    snd = snd_.get();
    stop_ = true;
  }
  if (lv) lv->Close();
  if (tc) tc->Close();
  if (snd) snd->Close();
}

platform::Context stream::Done() {
  std::lock_guard lk(mu_);
  return done_;
}

void stream::closeSoon() {
  (void)tasks_.Go("reolink live view close", [this] { Close(); });
}

// The first frame adds nothing, so time starts at 0. The 32-bit difference survives a wrap of the
// camera's clock: 1000 then 34333 adds 33333 µs, which videoTime turns into 33333 * 9 / 100 = 2999
// ticks.
void stream::tick(const rl::Media& m) {
  if (seen_) total_ += static_cast<std::uint32_t>(m.Micros - last_);
  seen_ = true;
  last_ = m.Micros;
}

void stream::media(rl::Media m) {
  const Camera& cam = a_.cam_;
  if (m.Kind == 'A') {
    if (sink_.AAC) {
      sink_.AAC(m.Data, videoTime());
    } else {
      sound(m.Data);
    }
    return;
  }
  if (m.Kind == 'i' && m.FPS != 0) {
    fps_ = m.FPS;
    if (cam.Secure && mainRec_) {
      a_.checkSize(static_cast<int>(m.Width), static_cast<int>(m.Height), static_cast<int>(m.FPS));
    }
  }
  if (m.Kind != 'I' && m.Kind != 'P') return;
  if (m.Codec == "H265" && sink_.H265) {
    tick(m);
    sink_.H265(m.Data, videoTime());
    return;
  }
  // H.265 for a viewer that takes it has already returned above. Frames may keep coming until the
  // close takes effect, so warned_ holds this to one line per stream.
  if (cam.Secure) {
    if (!warned_.exchange(true)) {
      a_.logf("reolink {}: {}", cam.Name, kSecureH264);
      closeSoon();
    }
    return;
  }
  // seen_ is still false only at the first video frame, before any tick. main264_ makes later
  // calls to Live drop the H.265 callback; this stream keeps its main stream, re-encoded if
  // sharper() allows it.
  if (mainRec_ && !big_ && !seen_ && m.Codec == "H264" && cam.Stream != "mainStream") {
    a_.main264_ = true;
    big_ = a_.sharper();
  }
  if (big_) {
    tick(m);
    toBig(std::move(m));
    return;
  }
  if (m.Codec == "H264") {
    tick(m);
    if (sink_.Video) {
      for (auto& p : pk_.packets(m.Data, videoTime())) sink_.Video(std::move(p));
    }
    return;
  }
  // why() reads h265_ to explain the end of the view, so it is set before the close is started.
  if (!h265_.exchange(true)) closeSoon();
}

void stream::toBig(rl::Media m) {
  transcode::Video* tc = nullptr;
  {
    std::lock_guard lk(mu_);
    if (stop_) return;
    tc = tc_.get();
  }
  if (tc == nullptr) {
    // The transcoder starts only at a key frame, since the frames after it can't be decoded
    // without one; earlier P frames are dropped.
    if (m.Kind != 'I') return;
    auto v = transcode::Video::Start(m.Codec, fps_, sink_.Width, sink_.Height, sink_.Kbps,
                                     [this](transcode::Bytes unit, std::uint32_t time) { picture(unit, time); });
    if (!v) {
      failed(v.error());
      return;
    }
    tc = adopt(tc_, std::move(*v), "reolink sharper picture watch", [this](const platform::Error& e) { failed(e); });
    if (tc == nullptr) return;
  }
  if (auto r = tc->Frame(std::move(m.Data), videoTime()); !r) failed(r.error());
}

void stream::picture(std::span<const std::uint8_t> unit, std::uint32_t time) {
  if (!sink_.Video) return;
  for (auto& p : pk_.packets(unit, time)) sink_.Video(std::move(p));
}

void stream::failed(const platform::Error& err) {
  // The reading task and the transcoder's watcher can both report the same failure; the first one
  // wins. This stream ends rather than switching, and small_ makes sharper() false for the next
  // one.
  std::call_once(fail_, [&] {
    a_.small_ = true;
    a_.logf("reolink {}: the sharper picture stopped ({}); showing the camera's own smaller one from now on",
            a_.cam_.Name, err.Text());
    closeSoon();
  });
}

void stream::sound(std::span<const std::uint8_t> frame) {
  for (;;) {
    if (!sink_.Audio || a_.mute_) return;
    bool ff = false;
    transcode::Audio* snd = nullptr;
    {
      std::lock_guard lk(mu_);
      if (sndOff_ || stop_) return;
      if (!sndPicked_) {
        // Picked once, at the first frame, so a later change of converter keeps the SSRC and the
        // running timestamp.
        sndPicked_ = true;
        sndSSRC_ = randSSRC();
        sndFF_ = !a_.ffMute_ && transcode::Available();
      }
      ff = sndFF_;
      snd = snd_.get();
    }
    if (!ff) {
      if (!gs_) {
        auto g = soundconv::New([this](std::vector<std::uint8_t> p) { opus(std::move(p)); });
        if (!g) {
          soundFailed(g.error());
          return;
        }
        gs_ = std::move(*g);
      }
      if (auto r = gs_->Frame(frame); !r) soundFailed(r.error());
      return;
    }
    if (snd == nullptr) {
      auto s = transcode::Audio::StartAudio([this](transcode::Bytes p) { opus(std::move(p)); });
      if (!s) {
        ffFailed(s.error());
        continue;  // this same frame, now through the built-in converter
      }
      snd = adopt(snd_, std::move(*s), "reolink sound watch", [this](const platform::Error& e) { ffFailed(e); });
      if (snd == nullptr) return;
    }
    // A frame refused here is lost; sndFF_ is false afterwards, so the next one takes the built-in
    // path.
    if (auto r = snd->Frame(frame); !r) ffFailed(r.error());
    return;
  }
}

// Timestamps count packets, not arrival times: 0, 960, 1920 and so on, whichever converter made
// them.
void stream::opus(std::vector<std::uint8_t> packet) {
  hapcam::RtpPacket p;
  {
    std::lock_guard lk(mu_);
    p.Timestamp = sndTS_;
    sndTS_ += kOpusTicks;
    p.SSRC = sndSSRC_;
  }
  p.Payload = std::move(packet);
  sink_.Audio(std::move(p));
}

void stream::ffFailed(const platform::Error& err) {
  std::call_once(ffFail_, [&] {
    a_.ffMute_ = true;
    transcode::Audio* snd = nullptr;
    {
      std::lock_guard lk(mu_);
      sndFF_ = false;
      snd = snd_.get();
    }
    a_.logf("reolink {}: ffmpeg stopped making the live view's sound ({}); making it without ffmpeg from now on",
            a_.cam_.Name, err.Text());
    // snd_ keeps the process after the close, so this pointer and the watcher's stay good until
    // the destructor.
    if (snd) (void)tasks_.Go("reolink sound close", [snd] { snd->Close(); });
  });
}

void stream::soundFailed(const platform::Error& err) {
  std::call_once(sndFail_, [&] {
    a_.mute_ = true;
    transcode::Audio* snd = nullptr;
    {
      std::lock_guard lk(mu_);
      sndOff_ = true;
      snd = snd_.get();
    }
    a_.logf("reolink {}: no sound in the live view from now on ({})", a_.cam_.Name, err.Text());
    if (snd) (void)tasks_.Go("reolink sound close", [snd] { snd->Close(); });
  });
}

std::optional<platform::Error> stream::why(std::optional<platform::Error> err) const {
  if (h265_) {
    return platform::Wrapf(ErrH265Video, "{}; choose a stream sending H.264 in the camera's settings",
                           ErrH265Video.Text());
  }
  return err;
}

void stream::watch() {
  rl::LiveView* lv = nullptr;
  {
    std::lock_guard lk(mu_);
    lv = lv_.get();
  }
  lv->Done().Wait();
  // Counted down before the logging, so pictures are possible again as soon as the view is over.
  --a_.live_;
  if (auto reason = why(lv->Err())) a_.logf("reolink {}: live view ended: {}", a_.cam_.Name, reason->Text());
  transcode::Video* tc = nullptr;
  {
    std::lock_guard lk(mu_);
    tc = tc_.get();
  }
  if (tc == nullptr) return;
  const auto [n, delay] = tc->Stats();
  if (n >= 1) {
    a_.logf("reolink {}: {} sharper pictures made, {} each", a_.cam_.Name, n,
            platform::FormatDuration(std::chrono::round<std::chrono::milliseconds>(delay)));
  }
}

bool Accessory::sharper() const { return cam_.Stream == "subStream" && !small_ && transcode::Available(); }

Result<std::shared_ptr<hapcam::Stream>> Accessory::Live(const platform::Context& ctx, hapcam::Sink sink) {
  // Counted before dialing so that Snapshot already refuses meanwhile; each failure below gives
  // the count back, and after success watch does.
  ++live_;
  auto c = dial_(ctx);
  if (!c) {
    --live_;
    return Fail(c.error());
  }
  auto s = std::make_shared<stream>(*this, std::move(sink), std::move(*c));
  std::string name = cam_.Stream;
  // The sink must be settled before the view starts, because media reads it without a lock.
  if (s->sink_.H265 && main264_ && !cam_.Secure) s->sink_.H265 = nullptr;
  if (s->sink_.H265) {
    name = "mainStream";
    s->mainRec_ = true;
  } else if (sharper()) {
    name = "mainStream";
    s->big_ = true;
  }
  stream* raw = s.get();
  auto lv = s->conn_->Live(name, [raw](rl::Media m) { raw->media(std::move(m)); });
  if (!lv) {
    (void)s->conn_->Close();
    --live_;
    return Fail(lv.error());
  }
  rl::LiveView* view = lv->get();
  bool stopped = false;
  {
    std::lock_guard lk(s->mu_);
    s->lv_ = std::move(*lv);
    s->done_ = view->Done();
    stopped = s->stop_;
  }
  // Packets can arrive before lv_ is stored, and a Close in that gap finds no view to close. It
  // leaves stop_ set, and the view is closed here instead.
  if (stopped) view->Close();
  if (!s->tasks_.Go("reolink live view end", [raw] { raw->watch(); })) --live_;
  return std::shared_ptr<hapcam::Stream>(std::move(s));
}

// Unset camera values count as 2560x1440 at 20 fps, so 1920x1080 at 15 is reported on such a
// camera. sized_ belongs to the accessory, so later streams don't report again.
void Accessory::checkSize(int width, int height, int fps) {
  if (width <= 0 || height <= 0) return;
  const int w = cam_.Width != 0 ? cam_.Width : 2560;
  const int h = cam_.Height != 0 ? cam_.Height : 1440;
  const int f = cam_.FPS != 0 ? cam_.FPS : 20;
  if (width == w && height == h && fps == f) return;
  if (sized_.exchange(true)) return;
  logf("reolink {}: its picture is {}x{} at {} fps, not what Home was offered; saved for the next start, then remove "
       "the camera from Home and add it again",
       cam_.Name, width, height, fps);
  if (OnSize) (void)tasks_.Go("reolink picture size", [this, width, height, fps] { OnSize(width, height, fps); });
}

}  // namespace brivanta::drivers::reolink
