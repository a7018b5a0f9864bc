#include "internal/hapcam/recorder.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "internal/hapcam/feed.h"
#include "pellow/camera/formats.h"
#include "pellow/camera/secure.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/strings.h"

namespace brivanta::hapcam {

const platform::Error ErrNoConfiguration =
    platform::Error::Sentinel("hapcam: no recording configuration selected");
const platform::Error ErrClosed = platform::Error::Sentinel("hapcam: the camera is closed");
const platform::Error ErrNoKeyFrame = platform::Error::Sentinel("hapcam: no key frame from the camera");
const platform::Error ErrCameraStreamEnded = platform::Error::Sentinel("hapcam: the camera's stream ended");

namespace {

namespace hap = pellow::hap;
namespace hds = pellow::hds;
namespace pc = pellow::camera;

constexpr char kTurnedOff[] = "Home turned the camera off";
constexpr char kStreamingOff[] = "Home turned streaming off";
// Home keeps at most this many audio frames waiting for their fragment.
constexpr std::size_t kMaxPendingAudio = 1000;
// A camera sending no key frame for this many fragment lengths ends the
// recording with what it has.
constexpr std::uint32_t kMaxFragments = 8;

// The sizes a recording may be asked for, all at 30 frames a second. Not the
// live view's list: this one starts at 1080.
const std::vector<pc::Resolution>& recordingResolutions() {
  static const std::vector<pc::Resolution> table = {
      {1920, 1080, 30}, {1280, 720, 30}, {1024, 768, 30}, {640, 480, 30},
      {640, 360, 30},   {480, 360, 30},  {480, 270, 30},  {320, 240, 30},
  };
  return table;
}

std::shared_ptr<hap::Service> newService(std::string type, std::vector<CharPtr> chars) {
  auto s = std::make_shared<hap::Service>();
  s->Type = std::move(type);
  s->Chars = std::move(chars);
  return s;
}

// Whether the switch holds the integer 0. Anything else counts as on; the
// write handlers refuse values that are not integers, so only a value the
// program stored itself could be one.
bool holdsZero(const CharPtr& c) {
  const hap::Value v = c->Value();
  const auto* i = std::get_if<std::int64_t>(&v);
  return i != nullptr && *i == 0;
}

// The write handler of an on/off switch: a value that is not an integer is
// refused (HAP status -70410), never read as on; an integer goes to
// `written` of the recorder when it still exists, whose error refuses the
// write too.
std::function<platform::Result<void>(const hap::Value&)> switchWrite(
    std::weak_ptr<Recorder> self, std::function<platform::Result<void>(Recorder&, std::int64_t)> written) {
  return [self = std::move(self), written = std::move(written)](const hap::Value& v) -> platform::Result<void> {
    const auto* i = std::get_if<std::int64_t>(&v);
    if (i == nullptr) return platform::Fail(hap::Status{hap::kInvalidValue});
    auto r = self.lock();
    if (!r) return platform::Fail(hap::Status{hap::kUnableToCommunicate});
    if (written) return written(*r, *i);
    return {};
  };
}

// Runs a function when the scope ends.
template <typename F>
class onExit {
 public:
  explicit onExit(F f) : f_(std::move(f)) {}
  ~onExit() { f_(); }
  onExit(const onExit&) = delete;
  onExit& operator=(const onExit&) = delete;

 private:
  F f_;
};

// What a recording waits for besides its queue: set by timers and context
// callbacks, which then end the wait in progress.
struct events {
  std::mutex mu;
  // Guarded by mu.
  bool tick = false;      // the ticker fired: ask for a key frame
  bool firstKey = false;  // the first key frame's time ran out
  bool feedEnded = false;
  bool deadline = false;  // the longest recording's time ran out
  bool ended = false;     // the stream's context ended
  platform::CancelFunc wake;  // ends the current wait, when there is one

  void set(bool events::*flag) {
    platform::CancelFunc w;
    {
      std::lock_guard lk(mu);
      this->*flag = true;
      w = wake;
    }
    if (w) w();
  }
  [[nodiscard]] bool anyLocked() const { return tick || firstKey || feedEnded || deadline || ended; }
};

// The fragmented MP4 of one recording: the muxer once the first key frame
// came, the video units of the fragment being gathered, and the audio frames
// waiting for their fragment.
class fragmenter {
 public:
  fragmenter(std::uint32_t span, bool audioOn, const hds::SendFunc& send, platform::Clock& clock)
      : span_(span), audioOn_(audioOn), send_(send), clock_(clock) {}

  [[nodiscard]] bool started() const { return mux_.has_value(); }
  [[nodiscard]] bool pending() const { return !units_.empty(); }

  void audio(audioFrame a) {
    if (!audioOn_ || (mux_ && !mux_->Audio)) return;
    audio_.push_back(std::move(a));
    if (audio_.size() > kMaxPendingAudio) {
      audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(audio_.size() - kMaxPendingAudio));
    }
  }

  // Takes one video unit; a result when the recording is over (the final
  // fragment's send) or a send failed.
  [[nodiscard]] std::optional<platform::Result<void>> video(fmp4::AccessUnit au, feed& f) {
    if (!mux_) {
      if (!au.Key) return std::nullopt;
      auto m = f.muxer();
      if (!m) return std::nullopt;  // a later key frame may bring readable parameter sets
      mux_ = std::move(*m);
      mux_->clock = &clock_;
      if (audioOn_) {
        if (auto a = f.aacFormat()) mux_->Audio = *a;
      }
      if (!mux_->Audio) audio_.clear();
      if (auto r = send_(hds::Fragment{.Data = mux_->Init(), .Last = false}); !r) return r;
    }
    if (au.Key && !units_.empty() && since(au.Time) >= span_) {
      hds::Fragment frag{.Data = fragment(au.Time), .Last = false};
      units_.clear();
      if (auto r = send_(frag); !r) return r;
    }
    if (!units_.empty() && since(au.Time) >= kMaxFragments * span_) return last();
    units_.push_back(std::move(au));
    return std::nullopt;
  }

  // Sends what is pending as the final fragment.
  [[nodiscard]] platform::Result<void> last() {
    hds::Fragment frag{.Data = fragment(std::nullopt), .Last = true};
    units_.clear();
    return send_(frag);
  }

 private:
  [[nodiscard]] std::uint32_t since(std::uint32_t t) const { return t - units_.front().Time; }

  // The pending units as one fragment ending at end (none: the last one),
  // with the audio frames of that span.
  [[nodiscard]] fmp4::Bytes fragment(std::optional<std::uint32_t> end) {
    const std::uint32_t start = units_.front().Time;
    std::vector<std::vector<std::uint8_t>> taken;
    std::size_t handled = 0;
    if (mux_->Audio) {
      for (; handled < audio_.size(); ++handled) {
        audioFrame& a = audio_[handled];
        const auto d = static_cast<std::int32_t>(a.t - start);
        if (d < 0 && !audioOut_) continue;  // before the first picture
        if (end && static_cast<std::int32_t>(a.t - *end) >= 0) break;  // the next fragment's
        if (!audioOut_ && d > 0) mux_->AudioStart(a.t, start);
        taken.push_back(std::move(a.raw));
        audioOut_ = true;
      }
    }
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(handled));
    std::vector<fmp4::ByteView> sound(taken.begin(), taken.end());
    return mux_->Fragment(units_, end.value_or(0), sound);
  }

  const std::uint32_t span_;  // the fragment length, 90 kHz ticks
  const bool audioOn_;
  const hds::SendFunc& send_;
  platform::Clock& clock_;
  std::optional<fmp4::Muxer> mux_;
  std::vector<fmp4::AccessUnit> units_;
  std::vector<audioFrame> audio_;
  bool audioOut_ = false;  // some audio frame went into a fragment
};

}  // namespace

Recorder::Recorder(token, std::shared_ptr<Camera> cam)
    : cam_(std::move(cam)),
      clock_(cam_->clock()),
      hds_(std::make_unique<hds::Server>()),
      rec_(std::make_unique<hds::Recording>()) {}

Recorder::~Recorder() {
  Close();
  // The server's connection tasks call the handler, whose recording tasks
  // call back here, and the write handlers' tasks use the handler: end them
  // in that order, then the feed's task.
  hds_.reset();
  tasks_.Cancel();
  tasks_.Wait();
  rec_.reset();
  tasks_.Wait();
}

std::shared_ptr<Recorder> EnableRecording(const std::shared_ptr<Camera>& cam, const AssignFunc& assign,
                                          const ServicePtr& sensor) {
  auto r = std::make_shared<Recorder>(Recorder::token{}, cam);
  r->build(assign, sensor);
  return r;
}

void Recorder::build(const AssignFunc& assign, const ServicePtr& sensor) {
  const std::weak_ptr<Recorder> self = weak_from_this();

  // The camera's logger, for the data stream and the feed; the recorder
  // holds the camera longer than either logs.
  const platform::LogFunc logf = [c = cam_.get()](std::string_view line) { c->logf("{}", line); };
  hds_->Logf = logf;
  hds_->Clock = &clock_;
  hds_->Handle = [this](const std::shared_ptr<hds::Conn>& c, const hds::Message& m) { (void)rec_->Handle(c, m); };
  rec_->Logf = logf;
  rec_->Clock = &clock_;
  rec_->Allowed = [this] { return allowed(); };
  rec_->Record = [this](const platform::Context& ctx, const hds::SendFunc& send) { return record(ctx, send); };

  active_ = hap::Active();
  active_->Update(std::int64_t{1});
  active_->OnWrite = switchWrite(self, &Recorder::activeWritten);
  const std::uint8_t profiles[] = {pc::kProfileBaseline, pc::kProfileMain, pc::kProfileHigh};
  const std::uint8_t levels[] = {pc::kLevel31, pc::kLevel32, pc::kLevel4};
  const pc::AudioRecordingCodec audio[] = {
      {.Codec = pc::kAudioCodecAACLC, .Channels = 1, .BitrateMode = pc::kBitrateVariable, .Rates = {pc::kRate16k}}};
  CharPtr selected = hap::SelectedRecording();
  selected->OnWriteValue = [self](const hap::Value& v) -> platform::Result<hap::Input> {
    auto r = self.lock();
    if (!r) return platform::Fail(hap::Status{hap::kUnableToCommunicate});
    return r->selected(v);
  };
  audioOn_ = hap::RecordingAudioActive();
  audioOn_->OnWrite = switchWrite(self, {});
  Management = newService(
      "204", {active_,
              hap::SupportedRecording(pc::SupportedRecording(
                  std::chrono::duration_cast<std::chrono::milliseconds>(kPrebuffer).count(), 4000,
                  pc::kTriggerMotion | pc::kTriggerDoorbell)),
              hap::SupportedVideoRecording(pc::SupportedVideoRecording(profiles, levels, recordingResolutions())),
              hap::SupportedAudioRecording(pc::SupportedAudioRecording(audio)), selected, audioOn_});

  camActive_ = hap::HomeKitCameraActive();
  camActive_->OnWrite = switchWrite(self, &Recorder::camActiveWritten);
  Operating = newService("21A", {hap::EventSnapshotsActive(), camActive_, hap::PeriodicSnapshotsActive()});

  DataStream = hds_->Service();
  // The server's setup hook holds the server itself; guard it like the
  // others, so a setup written after the recorder went is refused.
  if (CharPtr setup = DataStream->Char("131"); setup && setup->OnWriteFrom) {
    setup->OnWriteFrom = [self, inner = setup->OnWriteFrom](const hap::Value& v,
                                                             const hap::Session& s) -> platform::Result<hap::Input> {
      auto r = self.lock();
      if (!r) return platform::Fail(hap::Status{hap::kUnableToCommunicate});
      return inner(v, s);
    };
  }

  if (assign) {
    assign(*Management, "recording");
    assign(*Operating, "operating");
    assign(*DataStream, "datastream");
  }

  if (cam_->sv) {
    secure(sensor);
    return;
  }
  streamOn_ = hap::Active();
  streamOn_->Update(std::int64_t{1});
  streamOn_->OnWrite = switchWrite(self, &Recorder::streamOnWritten);
  if (!cam_->Stream->Chars.empty()) streamOn_->IID = cam_->Stream->Chars.back()->IID + 1;
  cam_->Stream->Chars.push_back(streamOn_);
  cam_->homeOff = [streamOn = streamOn_, camActive = camActive_] { return holdsZero(streamOn) || holdsZero(camActive); };
  linkSensor(sensor);
}

void Recorder::secure(const ServicePtr& sensor) {
  for (const ServicePtr& s : {cam_->sv->multiTier(), cam_->sv->webRTC()}) {
    if (s) s->Linked.push_back(DataStream.get());
  }
  rec_->Snapshot = [this](const platform::Context& ctx) { return cam_->Snapshot(ctx); };
  rec_->SnapshotAllowed = [this] { return cam_->cameraOn(); };
  if (!sensor) return;
  linkSensor(sensor);
  contributing_ = hap::ContributingSensors(pc::ContributingSensors({}));
  sensor->Chars.push_back(contributing_);
  sensor->Chars.push_back(hap::MotionEnabled());
}

void Recorder::linkSensor(const ServicePtr& sensor) {
  if (!sensor) return;
  for (const CharPtr& c : sensor->Chars) {
    if (c->Type == "75") {
      sensorOn_ = c;
      break;
    }
  }
  Management->Linked.push_back(sensor.get());
}

std::vector<ServicePtr> Recorder::Services() const { return {Management, Operating, DataStream}; }

platform::Result<void> Recorder::go(std::string name, std::function<void()> fn) {
  const std::string what = name;
  if (tasks_.Go(std::move(name), std::move(fn))) return {};
  // Home is told the change didn't happen rather than shown a switch that
  // says off while the camera goes on.
  cam_->logf("{}: no task could be started for it; Home's change is refused", what);
  return platform::Fail(hap::Status{hap::kOutOfResources});
}

platform::Result<void> Recorder::activeWritten(std::int64_t v) {
  if (v != 0) return {};
  return go("camera " + cam_->Name + " recording off", [this] { rec_->Stop(hds::kReasonNotAllowed); });
}

platform::Result<void> Recorder::camActiveWritten(std::int64_t v) {
  const bool on = v != 0;
  if (!on) {
    if (auto r = go("camera " + cam_->Name + " off", [this] { rec_->Stop(hds::kReasonNotAllowed); }); !r) return r;
    if (!cam_->sv) {
      if (auto r = go("camera " + cam_->Name + " off views", [this] { cam_->stopAll(kTurnedOff); }); !r) return r;
    }
  }
  if (sensorOn_) sensorOn_->SetValue(on);
  return {};
}

platform::Result<void> Recorder::streamOnWritten(std::int64_t v) {
  if (v != 0) return {};
  return go("camera " + cam_->Name + " streaming off", [this] { cam_->stopAll(kStreamingOff); });
}

platform::Result<hap::Input> Recorder::selected(const hap::Value& v) {
  auto b = tlvValue(hap::Input(v));
  if (!b) return platform::Fail(hap::Status{hap::kInvalidValue});
  auto rec = pc::ParseRecording(*b);
  if (!rec || rec->VideoCodec != 0 || rec->Container != pc::kContainerFragmentedMP4) {
    return platform::Fail(hap::Status{hap::kInvalidValue});
  }
  std::lock_guard lk(mu_);
  cfg_ = *rec;
  return hap::Input(v);
}

bool Recorder::allowed() const {
  {
    std::lock_guard lk(mu_);
    if (!cfg_) return false;
  }
  return !holdsZero(active_) && !holdsZero(camActive_);
}

void Recorder::Motion(bool moving) {
  if (contributing_) {
    std::vector<pc::SensorID> ids;
    if (moving) ids.push_back(cam_->sv->sensor());
    contributing_->SetValue(pc::ContributingSensors(ids));
  }
  std::lock_guard lk(mu_);
  if (closed_) return;
  if (!moving) {
    lingerLocked();
    return;
  }
  if (!cfg_) {
    cam_->logf(
        "camera {}: motion, but Home hasn't set up recording (in the Home app: the camera's settings, Stream & Allow "
        "Recording)",
        cam_->Name);
    return;
  }
  if (holdsZero(active_)) {
    cam_->logf("camera {}: motion, but Home has recording off", cam_->Name);
    return;
  }
  if (holdsZero(camActive_)) {
    cam_->logf("camera {}: motion, but Home has the camera off", cam_->Name);
    return;
  }
  if (!feed_ || feed_->ended()) cam_->logf("camera {}: motion; waking it for Home to record", cam_->Name);
  (void)feedLocked();
  lingerLocked();
}

void Recorder::Close() {
  rec_->Stop(hds::kReasonNormal);
  hds_->Close();
  std::shared_ptr<feed> f;
  {
    std::lock_guard lk(mu_);
    f = std::move(feed_);
    feed_.reset();
    closed_ = true;
    (void)lingerStop_.Stop();
  }
  if (f) f->close();
}

std::shared_ptr<feed> Recorder::feedLocked() {
  if (feed_ && !feed_->ended()) return feed_;
  // The feed holds the source through the camera, which outlives it anyway.
  feed_ = startFeed(std::shared_ptr<Source>(cam_, &cam_->source()), cam_->Name,
                    [c = cam_.get()](std::string_view line) { c->logf("{}", line); }, clock_, tasks_);
  return feed_;
}

void Recorder::lingerLocked() {
  if (!feed_) return;
  (void)lingerStop_.Stop();
  const std::uint64_t id = ++lingerID_;
  lingerStop_ = clock_.AfterFunc(kLinger, [self = weak_from_this(), id, f = std::weak_ptr<feed>(feed_)] {
    auto r = self.lock();
    auto fp = f.lock();
    if (r && fp) r->lingerFired(id, fp);
  });
}

void Recorder::lingerFired(std::uint64_t timer, const std::shared_ptr<feed>& f) {
  {
    std::lock_guard lk(mu_);
    if (!lingerStop_ || lingerID_ != timer || feed_ != f || f->users() > 0) return;
    feed_.reset();
    lingerStop_ = {};
  }
  f->close();
}

platform::Result<void> Recorder::record(const platform::Context& ctx, const hds::SendFunc& send) {
  cam_->logf("camera {}: Home is recording", cam_->Name);
  const platform::Clock::Time start = clock_.Now();
  int sent = 0;
  auto r = recording(ctx, [&](const hds::Fragment& f) {
    ++sent;
    return send(f);
  });
  // Whole seconds, halves rounded up (the clock never runs backwards).
  const auto took = std::chrono::floor<std::chrono::seconds>(clock_.Now() - start + std::chrono::milliseconds(500));
  cam_->logf("camera {}: recording ended after {}, {} fragments sent: {}", cam_->Name,
             platform::FormatDuration(took), sent, r ? std::string("ok") : r.error().Text());
  return r;
}

platform::Result<void> Recorder::recording(const platform::Context& ctx, const hds::SendFunc& send) {
  std::shared_ptr<feed> f;
  std::shared_ptr<subscriber> sub;
  std::int64_t fragmentMS = 0;
  {
    std::lock_guard lk(mu_);
    if (!cfg_) return platform::Fail(ErrNoConfiguration);
    if (closed_) return platform::Fail(ErrClosed);
    f = feedLocked();
    (void)lingerStop_.Stop();
    lingerStop_ = {};
    sub = f->subscribe();
    fragmentMS = cfg_->FragmentMS;
  }

  auto ev = std::make_shared<events>();
  platform::Clock::Timer deadline = clock_.AfterFunc(kLongest, [ev] { ev->set(&events::deadline); });
  const std::uint64_t ctxWatch = ctx.OnDone([ev] { ev->set(&events::ended); });
  const std::uint64_t feedWatch = f->done().OnDone([ev] { ev->set(&events::feedEnded); });
  platform::Clock::Timer firstKey;
  platform::Clock::Timer ticker;
  const onExit cleanup([&] {
    (void)deadline.Stop();
    (void)firstKey.Stop();
    (void)ticker.Stop();
    ctx.StopCallback(ctxWatch);
    f->done().StopCallback(feedWatch);
    f->unsubscribe(sub);
    std::lock_guard lk(mu_);
    if (feed_ == f) lingerLocked();
  });

  fragmentMS = std::clamp(fragmentMS, kMinFragmentMS, kMaxFragmentMS);
  const auto span = static_cast<std::uint32_t>(90 * fragmentMS);
  const platform::Clock::Duration period = std::chrono::milliseconds(fragmentMS);
  fragmenter out(span, !holdsZero(audioOn_), send, clock_);

  firstKey = clock_.AfterFunc(kFirstKeyFrame, [ev] { ev->set(&events::firstKey); });
  ticker = clock_.AfterFunc(period, [ev] { ev->set(&events::tick); });
  f->keyFrame();

  for (;;) {
    bool tick = false, firstKeyOver = false, feedEnded = false, deadlineOver = false, ended = false;
    {
      std::lock_guard lk(ev->mu);
      tick = std::exchange(ev->tick, false);
      firstKeyOver = std::exchange(ev->firstKey, false);
      feedEnded = ev->feedEnded;
      deadlineOver = ev->deadline;
      ended = ev->ended;
    }
    if (ended) return {};  // the hub closed the stream, or it was stopped
    if (deadlineOver) {
      if (out.started() && out.pending()) return out.last();
      return {};
    }
    if (firstKeyOver && !out.started()) return platform::Fail(ErrNoKeyFrame);
    if (tick) {
      ticker = clock_.AfterFunc(period, [ev] { ev->set(&events::tick); });
      f->keyFrame();
    }

    std::optional<item> it = sub->c.TryRecv();
    if (!it) {
      // What was queued before the feed ended still counts.
      if (feedEnded) {
        if (out.started() && out.pending()) return out.last();
        return platform::Fail(ErrCameraStreamEnded);
      }
      auto [wait, wake] = platform::WithCancel(platform::Context::Background());
      {
        std::lock_guard lk(ev->mu);
        if (ev->anyLocked()) continue;
        ev->wake = wake;
      }
      auto got = sub->c.Recv(wait);
      {
        std::lock_guard lk(ev->mu);
        ev->wake = nullptr;
      }
      wake();
      if (!got) continue;
      it = std::move(*got);
    }

    if (it->isAudio) {
      out.audio(std::move(it->a));
      continue;
    }
    if (auto done = out.video(std::move(it->au), *f)) return *done;
  }
}

}  // namespace brivanta::hapcam
