#include "internal/hapcam/camera.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <variant>

#include "internal/hapcam/session.h"
#include "pellow/camera/formats.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/json.h"
#include "platform/net/socket.h"
#include "platform/strings.h"

namespace brivanta::hapcam {

namespace hap = pellow::hap;

namespace {

constexpr char kPictureServiceType[] = "C685E470-816D-4003-92C8-EB3D29EBFDF9";
constexpr char kPictureTakenType[] = "77DE5601-927B-4BB8-970A-9A54170284D0";
// Why Close and the destructor stop the views.
constexpr std::string_view kStopped = "the helper stopped";

// The sizes offered to Home, largest first. The first is 1024 high, not
// 1080, on purpose: keep it.
const std::vector<pellow::camera::Resolution>& offeredResolutions() {
  static const std::vector<pellow::camera::Resolution> table = {
      {1920, 1024, 30}, {1280, 720, 30}, {1024, 768, 30}, {640, 480, 30}, {640, 360, 30},
      {480, 360, 30},   {480, 270, 30},  {320, 240, 30},  {320, 240, 15}, {320, 180, 30},
  };
  return table;
}

// A UDP socket connected to one controller address, so the system picks the
// local address that reaches it and only that peer's datagrams arrive.
class connectedUDP final : public Conn {
 public:
  connectedUDP(std::unique_ptr<platform::net::Socket> s, platform::net::Addr local, platform::net::Addr remote)
      : sock_(std::move(s)), local_(std::move(local)), remote_(std::move(remote)) {}

  platform::Result<void> Close() override { return sock_->Close(); }
  std::optional<platform::net::Addr> LocalAddr() const override { return local_; }

  platform::Result<std::size_t> Read(const platform::Context& ctx, std::span<std::uint8_t> buf) override {
    auto n = sock_->Do("read udp " + local_.String(), POLLIN, ctx, std::nullopt, [&](int fd) {
      const long got = ::recv(fd, buf.data(), buf.size(), 0);
      // A port-unreachable answer to an earlier send surfaces here on a
      // connected socket. It says nothing about what there is to read, and
      // ending the reader for it would deafen the view for good: read on.
      if (got < 0 && errno == ECONNREFUSED) errno = EINTR;
      return got;
    });
    if (!n) return platform::Fail(n.error());
    return static_cast<std::size_t>(*n);
  }

  platform::Result<std::size_t> Write(const platform::Context& ctx, std::span<const std::uint8_t> b) override {
    auto n = sock_->Do("write udp " + remote_.String(), POLLOUT, ctx, std::nullopt,
                       [&](int fd) { return static_cast<long>(::send(fd, b.data(), b.size(), MSG_NOSIGNAL)); });
    if (!n) return platform::Fail(n.error());
    return static_cast<std::size_t>(*n);
  }

 private:
  std::unique_ptr<platform::net::Socket> sock_;
  const platform::net::Addr local_;
  const platform::net::Addr remote_;
};

platform::Result<std::unique_ptr<Conn>> dialConnectedUDP(const platform::net::IP& ip, std::uint16_t port) {
  const platform::net::Addr remote{ip.Unmap(), port};
  const std::string what = "dial udp " + remote.String();
  const int family = remote.ip.Is4() ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Fail(platform::net::SocketError(what, errno));
  auto sock = std::make_unique<platform::net::Socket>(fd, family);
  auto sa = platform::net::ToSockAddr(remote, family);
  if (!sa) return platform::Fail(platform::Wrap(sa.error(), what));
  // Connecting a datagram socket only records the peer; it never blocks.
  if (auto r = sock->With(what.c_str(), [&](int s) { return static_cast<long>(::connect(s, sa->ptr(), sa->len)); });
      !r) {
    return platform::Fail(r.error());
  }
  platform::net::SockAddr local;
  local.len = sizeof(local.ss);
  if (auto r = sock->With(what.c_str(),
                          [&](int s) { return static_cast<long>(::getsockname(s, local.ptr(), &local.len)); });
      !r) {
    return platform::Fail(r.error());
  }
  return std::unique_ptr<Conn>(
      std::make_unique<connectedUDP>(std::move(sock), platform::net::FromSockAddr(local.ptr(), local.len), remote));
}

std::shared_ptr<hap::Service> cameraService(std::string type, std::vector<CharPtr> chars) {
  auto s = std::make_shared<hap::Service>();
  s->Type = std::move(type);
  s->Chars = std::move(chars);
  return s;
}

// A mute characteristic whose writes land in `off`; a value that is not a
// bool unmutes. The camera is held weakly: the server may outlive it.
CharPtr muteInto(const std::weak_ptr<Camera>& self, std::atomic<bool> Camera::*off) {
  CharPtr c = hap::Mute();
  c->OnWrite = [self, off](const hap::Value& v) -> platform::Result<void> {
    if (auto cam = self.lock()) {
      const bool* b = std::get_if<bool>(&v);
      ((*cam).*off).store(b != nullptr && *b, std::memory_order_relaxed);
    }
    return {};
  };
  return c;
}

}  // namespace

Camera::Camera(std::shared_ptr<Source> src, platform::LogFunc logf, platform::Clock& clock)
    : pictures(*this), src_(std::move(src)), logf_(std::move(logf)), clock_(clock) {}

Camera::~Camera() {
  // A view's task uses the pictures, the source and the logger: its view is
  // stopped and the task waited for before any of them goes.
  stopAll(kStopped);
  if (sv) sv->stopAll(kStopped);
  tasks_.Wait();
  // The fetch task uses the source and the logger, which go before the
  // picture cache would otherwise stop it.
  pictures.Stop();
}

std::shared_ptr<Camera> Camera::New(std::shared_ptr<Source> src, const AssignFunc& assign, platform::LogFunc logf,
                                    platform::Clock* clock) {
  std::shared_ptr<Camera> cam(
      new Camera(std::move(src), std::move(logf), clock != nullptr ? *clock : platform::SystemClock()));
  const std::weak_ptr<Camera> self = cam;

  CharPtr setup = hap::SetupEndpoints();
  setup->OnWriteValue = [self](const hap::Value& v) -> platform::Result<hap::Input> {
    auto c = self.lock();
    if (!c) return platform::Fail(hap::Status{hap::kUnableToCommunicate});
    return setupView(c, v);
  };
  CharPtr selected = hap::SelectedStream();
  selected->OnWriteValue = [self](const hap::Value& v) -> platform::Result<hap::Input> {
    auto c = self.lock();
    if (!c) return platform::Fail(hap::Status{hap::kUnableToCommunicate});
    return selectView(c, v);
  };

  namespace cam_fmt = pellow::camera;
  cam->status = hap::StreamingStatus(cam_fmt::Status(cam_fmt::kStreamAvailable));
  const std::uint8_t profiles[] = {cam_fmt::kProfileBaseline, cam_fmt::kProfileMain, cam_fmt::kProfileHigh};
  const std::uint8_t levels[] = {cam_fmt::kLevel31, cam_fmt::kLevel32, cam_fmt::kLevel4};
  const cam_fmt::AudioFormat audio[] = {
      {cam_fmt::kCodecOpus, 1, cam_fmt::kRate16k, cam_fmt::kBitrateVariable},
      {cam_fmt::kCodecOpus, 1, cam_fmt::kRate24k, cam_fmt::kBitrateVariable},
  };
  const std::uint8_t suites[] = {cam_fmt::kSuiteAES128};

  cam->Stream = cameraService("110", {
                                      hap::SupportedVideo(cam_fmt::SupportedVideo(profiles, levels, offeredResolutions())),
                                      hap::SupportedAudio(cam_fmt::SupportedAudio(0, audio)),
                                      hap::SupportedRTP(cam_fmt::SupportedRTP(suites)),
                                      selected,
                                      setup,
                                      cam->status,
                                  });
  cam->Stream->Primary = true;
  cam->micServices(self);

  if (assign) {
    assign(*cam->Stream, "stream");
    assign(*cam->Mic, "microphone");
    assign(*cam->Speaker, "speaker");
    assign(*cam->Picture, "picture");
  }
  return cam;
}

void Camera::micServices(const std::weak_ptr<Camera>& self) {
  Mic = cameraService("112", {muteInto(self, &Camera::micOff)});
  Speaker = cameraService("113", {muteInto(self, &Camera::spkOff)});
  pictures.takenChar = hap::NewChar(kPictureTakenType, "uint32", {"pr", "ev"}, 0);
  Picture = cameraService(kPictureServiceType, {hap::Name("Picture"), pictures.takenChar});
}

std::vector<ServicePtr> Camera::Services() const {
  if (!sv) return {Stream, Mic, Speaker, Picture};
  std::vector<ServicePtr> out = sv->leading();
  out.insert(out.end(), {Mic, Speaker, Picture});
  for (auto& s : sv->trailing()) out.push_back(std::move(s));
  return out;
}

bool Camera::streamAllowed() const {
  if (sv) return sv->streamOn();
  return !homeOff || !homeOff();
}

bool Camera::picturesAllowed() const {
  if (sv) return sv->cameraOn();
  return streamAllowed();
}

bool Camera::cameraOn() const { return !sv || sv->cameraOn(); }

bool Camera::streaming() const { return views.any() || (sv && sv->viewing()); }

platform::Result<std::unique_ptr<Conn>> Camera::dial(const platform::net::IP& addr, std::uint16_t port) const {
  if (Dial) return Dial(addr, port);
  return dialConnectedUDP(addr, port);
}

void Camera::stopAll(std::string_view reason) {
  for (auto& v : views.all()) v->stop(reason);
}

bool Camera::goView(std::string name, std::function<void()> fn) {
  views.begin();
  const bool ok = tasks_.Go(std::move(name), [this, fn = std::move(fn)]() mutable {
    fn();
    // Close waits for ended(): the view goes first, with what fn held.
    fn = nullptr;
    views.ended();
  });
  if (!ok) views.ended();
  return ok;
}

void Camera::Close() {
  stopAll(kStopped);
  if (sv) sv->stopAll(kStopped);
  if (!views.waitIdle(clock_, kCloseWait)) {
    logf("camera {}: a live view still ending after {}; going on", Name,
         platform::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(kCloseWait)));
  }
}

platform::Result<std::vector<std::uint8_t>> Camera::Snapshot(const platform::Context& ctx) {
  return pictures.Snapshot(ctx);
}

void Camera::Refresh() { pictures.Refresh(); }

platform::Clock::WallTime Camera::Taken() const { return pictures.Taken(); }

void Camera::SetSnapshotLife(platform::Clock::Duration d) { pictures.SetLife(d); }

std::function<platform::Result<std::vector<std::uint8_t>>(std::uint64_t, std::int64_t, std::int64_t)>
Camera::PictureCallback() {
  return [self = weak_from_this()](std::uint64_t, std::int64_t, std::int64_t)
             -> platform::Result<std::vector<std::uint8_t>> {
    auto cam = self.lock();
    if (!cam) return platform::Fail(hap::Status{hap::kUnableToCommunicate});
    return cam->Snapshot(platform::Context::Background());
  };
}

std::vector<std::shared_ptr<LiveView>> Views::all() const {
  std::lock_guard lk(mu);
  std::vector<std::shared_ptr<LiveView>> out;
  out.reserve(table.size());
  for (const auto& [id, v] : table) out.push_back(v);
  return out;
}

std::shared_ptr<LiveView> Views::find(const SessionID& id) const {
  std::lock_guard lk(mu);
  auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

bool Views::any() const {
  std::lock_guard lk(mu);
  return !table.empty();
}

void Views::begin() {
  std::lock_guard lk(run_->mu);
  ++run_->running;
}

void Views::ended() {
  std::lock_guard lk(run_->mu);
  if (--run_->running == 0) run_->idle.notify_all();
}

bool Views::waitIdle(platform::Clock& clock, platform::Clock::Duration limit) {
  // The timer's function holds the shared state, not the table: it may run
  // after this call has returned.
  auto st = run_;
  auto expired = std::make_shared<bool>(false);
  platform::Clock::Timer timer = clock.AfterFunc(limit, [st, expired] {
    std::lock_guard lk(st->mu);
    *expired = true;
    st->idle.notify_all();
  });
  std::unique_lock lk(st->mu);
  st->idle.wait(lk, [&] { return st->running == 0 || *expired; });
  return st->running == 0;
}

platform::Result<std::vector<std::uint8_t>> tlvValue(const hap::Input& v) {
  const auto& k = v.Get();
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&k)) return *b;
  if (const auto* s = std::get_if<std::string>(&k)) return platform::json::FromBase64(*s);
  return platform::Fail(hap::Status{hap::kInvalidValue});
}

}  // namespace brivanta::hapcam
