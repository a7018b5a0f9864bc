#include "internal/hapcam/secure.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "internal/hapcam/session.h"
#include "internal/hapcam/webrtc.h"
#include "pellow/camera/formats.h"
#include "pellow/camera/secure.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/hash.h"

namespace brivanta::hapcam {
namespace {

namespace pc = pellow::camera;
namespace hap = pellow::hap;

constexpr char kServicesVersion[] = "17.99";
constexpr std::string_view kIDSeed = "brivanta secure video ";

// The live view's fixed formats: H.265 and Opus at 16 kHz, one tier each.
constexpr std::uint8_t kVideoCodecH265 = 2, kVideoPayloadType = 99;
constexpr std::uint8_t kAudioPayloadType = 110;
constexpr std::uint32_t kTier = 1;
constexpr std::int64_t kSelectedMTU = 1378;

// The status bytes of a streaming-control answer.
constexpr std::uint8_t kControlDone = 0, kControlNoSession = 1, kControlNoTier = 2, kControlBusy = 3,
                       kControlOff = 4;

platform::Error invalid() { return hap::Status{hap::kInvalidValue}; }
platform::Error gone() { return hap::Status{hap::kUnableToCommunicate}; }

ServicePtr service(std::string type, std::vector<CharPtr> chars) {
  auto s = std::make_shared<hap::Service>();
  s->Type = std::move(type);
  s->Chars = std::move(chars);
  return s;
}

// The written on/off value of a bool switch; none for another kind.
std::optional<bool> boolWritten(const hap::Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

// The written on/off value of an integer switch (on unless 0); none for
// another kind.
std::optional<bool> intWritten(const hap::Value& v) {
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return *i != 0;
  return std::nullopt;
}

class securePart final : public SecurePart {
 public:
  explicit securePart(Secure s)
      : set(std::move(s)), sensorID(uuidFor(set.ID + " sensor")), rtc(set, camOn, globalOn) {
    camOn.store(set.Switches.Camera);
    globalOn.store(set.Switches.Global);
    tierOn.store(set.Switches.Tier);
  }

  std::vector<ServicePtr> leading() const override { return {Capabilities, Global, Zones, MultiTier}; }
  std::vector<ServicePtr> trailing() const override { return {WebRTC}; }
  bool cameraOn() const override { return camOn.load(); }
  bool streamOn() const override { return camOn.load() && globalOn.load() && tierOn.load(); }
  bool viewing() const override { return rtc.active() > 0; }
  void stopAll(std::string_view reason) override { rtc.stopAll(reason); }
  ServicePtr multiTier() const override { return MultiTier; }
  ServicePtr webRTC() const override { return WebRTC; }
  SensorID sensor() const override { return sensorID; }

  // Builds the services; their handlers hold the camera and the part weakly.
  void build(const std::weak_ptr<Camera>& cam, const std::weak_ptr<securePart>& self);

  // Sets one switch to on: saved first, then taken.
  [[nodiscard]] platform::Result<void> setSwitch(std::atomic<bool> securePart::*flag, bool on);
  // The status-active value: every switch on.
  void updateStatusActive() { status->SetValue(streamOn()); }

  [[nodiscard]] platform::Result<hap::Input> streamingControl(const std::shared_ptr<Camera>& cam,
                                                              const hap::Value& value) const;

  // Fixed after construction.
  const Secure set;  // after defaults
  const SensorID sensorID;
  ServicePtr Capabilities, Global, Zones, MultiTier, WebRTC;
  CharPtr status;  // "75" of the multi-tier service

  std::atomic<bool> camOn{true}, globalOn{true}, tierOn{true};
  remote rtc;  // the WebRTC service and its views

 private:
  [[nodiscard]] std::uint8_t start(const std::shared_ptr<Camera>& cam, const pc::StreamingControl& req,
                                   bool known) const;

  // Orders the switch writes, so that each save holds the others' latest
  // values, an older one never lands after a newer one, and status active
  // follows the last. Readers of the flags never take it.
  std::mutex saveMu_;
};

platform::Result<void> securePart::setSwitch(std::atomic<bool> securePart::*flag, bool on) {
  std::lock_guard lk(saveMu_);
  SecureSwitches next{camOn.load(), globalOn.load(), tierOn.load()};
  bool& slot = flag == &securePart::camOn ? next.Camera : flag == &securePart::globalOn ? next.Global : next.Tier;
  if (slot != on && set.Save) {
    slot = on;
    if (auto r = set.Save(next); !r) return r;
  }
  (this->*flag).store(on);
  // Under the lock too, so that the last write's value is the one shown.
  updateStatusActive();
  return {};
}

std::uint8_t securePart::start(const std::shared_ptr<Camera>& cam, const pc::StreamingControl& req,
                               bool known) const {
  if (!known) return kControlNoSession;
  if (!streamOn()) return kControlOff;
  if (req.VideoTier != kTier || (req.Audio && req.AudioTier != kTier)) return kControlNoTier;
  pc::Selected sel;
  sel.Session = req.Session;
  sel.Command = pc::kCommandStart;
  sel.Video = pc::SelectedVideo{
      .Profile = 0,
      .Level = 0,
      .Resolution = {set.Width, set.Height, set.FPS},
      .RTP = {.PayloadType = kVideoPayloadType, .SSRC = req.VideoSSRC, .MaxBitrate = set.Kbps, .MTU = kSelectedMTU},
  };
  if (req.Audio) {
    sel.Audio = pc::SelectedAudio{.Codec = pc::kCodecOpus,
                                  .Channels = 1,
                                  .Rate = pc::kRate16k,
                                  .PacketTime = 20,
                                  .RTP = {.PayloadType = kAudioPayloadType, .SSRC = req.AudioSSRC}};
  }
  switch (startView(cam, req.Session, sel, req.VideoSSRC, req.Audio ? req.AudioSSRC : 0)) {
    case viewStart::kNoView:
    // Stopped at once, the view is gone as one never set up.
    case viewStart::kNotStarted:
      return kControlNoSession;
    case viewStart::kBusy:
      return kControlBusy;
    case viewStart::kAlready:
    case viewStart::kStarted:
      break;
  }
  return kControlDone;
}

platform::Result<hap::Input> securePart::streamingControl(const std::shared_ptr<Camera>& cam,
                                                          const hap::Value& value) const {
  auto raw = tlvValue(hap::Input(value));
  if (!raw) return platform::Fail(invalid());
  auto req = pc::ParseStreamingControl(*raw);
  if (!req) return platform::Fail(invalid());
  const std::shared_ptr<LiveView> view = cam->views.find(req->Session);
  std::uint8_t st = kControlOff;
  if (req->Command == pc::kStreamingStop) {
    st = kControlNoSession;
    if (view) {
      view->stop("Home closed it");
      st = kControlDone;
    }
  } else if (req->Command == pc::kStreamingStart) {
    st = start(cam, *req, view != nullptr);
  }
  return hap::Input(pc::SessionStatus(st, req->Session));
}

// A switch characteristic whose writes go through setSwitch; read turns the
// written value into on or off, none refusing it.
void switchInto(const CharPtr& c, const std::weak_ptr<securePart>& self, std::atomic<bool> securePart::*flag,
                std::optional<bool> (*read)(const hap::Value&)) {
  c->OnWrite = [self, flag, read](const hap::Value& v) -> platform::Result<void> {
    const std::optional<bool> on = read(v);
    if (!on) return platform::Fail(invalid());
    auto part = self.lock();
    if (!part) return platform::Fail(gone());
    return part->setSwitch(flag, *on);
  };
}

// The rate and bit rates as the capability and tier records hold them:
// measured or saved numbers past a field's range are held at its ends, not
// cut to their low bits.
std::uint8_t fpsField(int fps) { return static_cast<std::uint8_t>(std::clamp(fps, 0, 255)); }
std::uint32_t kbpsField(std::int64_t kbps) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(kbps, 0, std::numeric_limits<std::uint32_t>::max()));
}

void securePart::build(const std::weak_ptr<Camera>& cam, const std::weak_ptr<securePart>& self) {
  const std::string streamID = set.ID + " stream";
  const pc::SensorStream stream{.ID = uuidFor(streamID),
                                .Quality = 1,
                                .Width = set.Width,
                                .Height = set.Height,
                                .FPS = fpsField(set.FPS),
                                .Kbps = kbpsField(set.Kbps),
                                .PeakKbps = kbpsField(std::int64_t{set.Kbps} * 3 / 2)};
  const pc::Sensor sensors[] = {{.Width = set.Width,
                                 .Height = set.Height,
                                 .UUID = sensorID,
                                 .Type = 1,
                                 .Intent = 1,
                                 .Streams = {stream}}};
  const pc::AudioTier audioTiers[] = {{kTier, 24000, 1, 2, 20, 1}};
  const pc::VideoTier videoTiers[] = {{kTier, 1, kbpsField(set.Kbps), set.Width, set.Height, fpsField(set.FPS)}};
  const pc::Bytes audio = pc::SupportedAudioTiers(pc::kCodecOpus, kAudioPayloadType, audioTiers);
  const pc::Bytes video = pc::SupportedVideoTiers(kVideoCodecH265, kVideoPayloadType, videoTiers);

  Capabilities = service("8010", {hap::CapabilitiesConfig(pc::Capabilities(sensors)), hap::Version(kServicesVersion)});

  CharPtr camActive = hap::HomeKitCameraActive();
  camActive->SetValue(std::int64_t{camOn.load() ? 1 : 0});
  switchInto(camActive, self, &securePart::camOn, intWritten);
  CharPtr globalStream = hap::StreamingEnabled();
  globalStream->SetValue(globalOn.load());
  switchInto(globalStream, self, &securePart::globalOn, boolWritten);
  Global = service("8032", {hap::OperatingModeIndicator(), camActive, globalStream, hap::ThirdPartyCameraActive(),
                            hap::ManuallyDisabled()});

  CharPtr zonesOn = hap::Active();
  zonesOn->SetValue(std::int64_t{1});
  Zones = service("8021", {zonesOn, hap::CameraZones(), hap::Version(kServicesVersion)});

  CharPtr control = hap::RTPStreamingControl();
  control->OnWriteValue = [cam, self](const hap::Value& v) -> platform::Result<hap::Input> {
    auto c = cam.lock();
    auto part = self.lock();
    if (!c || !part) return platform::Fail(gone());
    return part->streamingControl(c, v);
  };
  CharPtr setup = hap::SetupEndpoints();
  setup->OnWriteValue = [cam](const hap::Value& v) -> platform::Result<hap::Input> {
    auto c = cam.lock();
    if (!c) return platform::Fail(gone());
    return setupView(c, v);
  };
  status = hap::StatusActive();
  status->SetValue(streamOn());
  CharPtr tierStream = hap::StreamingEnabled();
  tierStream->SetValue(tierOn.load());
  switchInto(tierStream, self, &securePart::tierOn, boolWritten);
  const std::uint8_t suites[] = {pc::kSuiteAES128};
  MultiTier = service("8031", {control, hap::SensorUUID(sensorID), setup, status, tierStream,
                               hap::SupportedAudioTiers(audio), hap::SupportedRTP(pc::SupportedRTP(suites)),
                               hap::SupportedVideoTiers(video)});
  MultiTier->Primary = true;

  WebRTC = rtc.service(cam, video, audio, sensorID);

  MultiTier->Linked.push_back(WebRTC.get());
  WebRTC->Linked.push_back(MultiTier.get());
}

int orDefault(int v, int d) { return v == 0 ? d : v; }

}  // namespace

SensorID uuidFor(std::string_view text) {
  platform::Sha256 h;
  h.Write(std::span(reinterpret_cast<const std::uint8_t*>(kIDSeed.data()), kIDSeed.size()));
  h.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  const platform::Sha256Digest sum = h.Sum();
  SensorID id{};
  std::copy_n(sum.begin(), id.size(), id.begin());
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x50);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

std::shared_ptr<Camera> Camera::NewSecure(std::shared_ptr<Source> src, const AssignFunc& assign,
                                          platform::LogFunc logf, hapcam::Secure settings, platform::Clock* clock) {
  settings.Width = orDefault(settings.Width, hapcam::Secure::kWidth);
  settings.Height = orDefault(settings.Height, hapcam::Secure::kHeight);
  settings.FPS = orDefault(settings.FPS, hapcam::Secure::kFPS);
  settings.Kbps = orDefault(settings.Kbps, hapcam::Secure::kKbps);
  std::shared_ptr<Camera> cam(
      new Camera(std::move(src), std::move(logf), clock != nullptr ? *clock : platform::SystemClock()));
  const std::weak_ptr<Camera> self = cam;
  auto part = std::make_shared<securePart>(std::move(settings));
  part->build(self, part);
  cam->sv = part;
  cam->micServices(self);
  if (assign) {
    assign(*part->Capabilities, "capabilities");
    assign(*part->Global, "global");
    assign(*part->Zones, "zones");
    assign(*part->MultiTier, "multitier");
    assign(*cam->Mic, "microphone");
    assign(*cam->Speaker, "speaker");
    assign(*cam->Picture, "picture");
    assign(*part->WebRTC, "webrtc");
  }
  return cam;
}

}  // namespace brivanta::hapcam
