// The short diagnostic runs of setup: a trial live view with a picture, the
// wake call and video documents, and a watch of the alarms.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "internal/reolink/live.h"
#include "internal/reolink/setup.h"
#include "platform/net/socket.h"

namespace brivanta::reolink {

namespace {

using platform::Context;
using platform::Fail;
using platform::Result;
using platform::net::IP;

constexpr std::size_t kWatchAudioHead = 12;

// Adds one packet of a trial live view to what it saw.
void recordWatched(VideoInfo& info, const Media& m) {
  switch (m.Kind) {
    case 'A':
    case 'D':
      info.Audio = m.Kind == 'A' ? "AAC" : "ADPCM";
      if (info.AudioFrames == 0) {
        info.AudioHead.assign(m.Data.begin(), m.Data.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(m.Data.size(), kWatchAudioHead)));
      }
      ++info.AudioFrames;
      break;
    case 'I':
    case 'P':
      info.Codec = m.Codec;
      ++info.Frames;
      info.Bytes += static_cast<int>(m.Data.size());
      if (m.Kind == 'I') ++info.KeyFrames;
      break;
    case 'i':
      info.Width = m.Width;
      info.Height = m.Height;
      info.FPS = m.FPS;
      break;
    default:
      break;
  }
}

// Closes a watched connection once, from whichever comes first: the
// watch's end, its context's end, or the caller leaving. Shared with the
// timer and the context's callback, which may run late.
class alarmWatchCloser {
 public:
  explicit alarmWatchCloser(Conn& c) : c_(&c) {}
  // from_timer: d has passed.
  void Close(bool from_timer) {
    std::lock_guard lk(mu_);
    if (from_timer) fired_ = true;
    if (c_ == nullptr) return;
    (void)c_->Close();
    c_ = nullptr;
  }
  bool Fired() const {
    std::lock_guard lk(mu_);
    return fired_;
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  Conn* c_;  // none once closed
  bool fired_ = false;
};

}  // namespace

Result<VideoInfo> Setup::Watch(const Context& ctx, std::string_view uid, const IP& addr, std::string_view password,
                               std::string_view stream, std::chrono::steady_clock::duration d) const {
  std::mutex mu;
  VideoInfo info;  // guarded by mu while the view runs
  info.Stream = std::string(stream);
  const ConnDialer dial = dialerFor(addr, uid);
  auto s = bc(ctx, dial, {std::string(password)});
  if (!s) return Fail(s.error());
  s->conn->Trace = Trace;
  {
    auto view = s->conn->Live(stream, [&mu, &info](Media m) {
      std::lock_guard lk(mu);
      recordWatched(info, m);
    });
    if (!view) {
      (void)s->conn->Close();
      std::lock_guard lk(mu);
      info.VideoErr = view.error();
    } else {
      LiveView& v = **view;
      auto [wait, stop] = platform::WithCancel(ctx);
      const std::uint64_t ended = v.Done().OnDone(stop);
      (void)clock().Sleep(wait, d);
      v.Done().StopCallback(ended);
      stop();
      v.Close();
      auto err = v.Err();
      view->reset();  // joins the view's task: no packet comes after this
      std::lock_guard lk(mu);
      info.VideoErr = std::move(err);
    }
  }
  s->conn.reset();

  // The picture on a connection of its own: the view's is closed.
  auto p = bc(ctx, dial, {std::string(password)});
  std::lock_guard lk(mu);
  if (!p) {
    info.PictureErr = p.error();
    return info;
  }
  auto pic = p->conn->Snapshot();
  if (pic) {
    info.PictureBytes = static_cast<int>(pic->size());
  } else {
    info.PictureErr = pic.error();
  }
  p->conn->Logout();
  (void)p->conn->Close();
  return info;
}

Result<reolink::Webhook> Setup::ReadWebhook(const Context& ctx, std::string_view uid, const IP& addr,
                                            std::string_view password) const {
  auto s = bc(ctx, dialerFor(addr, uid), {std::string(password)});
  if (!s) return Fail(s.error());
  auto w = s->conn->Webhook();
  s->conn->Logout();
  (void)s->conn->Close();
  return w;
}

Result<EncodingDocs> Setup::ReadEncoding(const Context& ctx, std::string_view uid, const IP& addr,
                                         std::string_view password) const {
  auto s = bc(ctx, dialerFor(addr, uid), {std::string(password)});
  if (!s) return Fail(s.error());
  auto e = s->conn->Encoding();
  s->conn->Logout();
  (void)s->conn->Close();
  return e;
}

Result<void> Setup::WatchAlarms(const Context& ctx, std::string_view uid, const IP& addr, std::string_view password,
                                std::chrono::steady_clock::duration d,
                                const std::function<void(const Event&)>& f) const {
  auto s = bc(ctx, dialerFor(addr, uid), {std::string(password)});
  if (!s) return Fail(s.error());
  const auto closer = std::make_shared<alarmWatchCloser>(*s->conn);
  platform::Clock::Timer timer = clock().AfterFunc(d, [closer] { closer->Close(true); });
  const std::uint64_t watching = ctx.OnDone([closer] { closer->Close(false); });
  auto r = s->conn->Alarms(d, f);
  ctx.StopCallback(watching);
  timer.Stop();
  // Still open after d of silence: sign out before closing.
  s->conn->Logout();
  closer->Close(false);

  if (ctx.Done()) return r;
  if (closer->Fired()) return {};
  if (!r && (platform::Is(r.error(), platform::net::ErrTimeout) ||
             platform::Is(r.error(), platform::ErrDeadlineExceeded))) {
    return {};
  }
  return r;
}

}  // namespace brivanta::reolink
