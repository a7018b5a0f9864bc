#include "internal/drivers/reolink/dialer.h"

#include <mutex>

#include "internal/onboard/find.h"
#include "internal/reolink/udp.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::reolink {

using platform::Fail;
using platform::Result;
using platform::net::IP;

std::function<Result<std::vector<platform::net::IfAddr>>()> homeNets = [] { return onboard::HomePrefixes(); };

namespace {

constexpr auto kDialLimit = std::chrono::seconds(20);

// The state one Dialer shares between its calls.
struct dialState {
  Camera cam;
  Accessory::AddrFunc onAddr;
  detail::netDeps deps;
  std::mutex mu;
  IP addr;  // guarded by mu: where the camera was last reached
};

// Whether a camera found by the search is the saved one: it must report a
// serial, and that serial must be the saved serial or UID.
bool sameCamera(const Camera& saved, const rl::Version& v) {
  if (v.Serial.empty()) return false;
  return (!saved.Serial.empty() && platform::EqualFoldASCII(v.Serial, saved.Serial)) ||
         platform::EqualFoldASCII(v.Serial, saved.UID);
}

Result<std::unique_ptr<rl::Conn>> login(std::unique_ptr<rl::NetConn> t, const Camera& cam) {
  auto conn = rl::NewConn(std::move(t));
  if (auto r = conn->Login("admin", cam.Password); !r) {
    (void)conn->Close();
    return Fail(r.error());
  }
  return conn;
}

Result<std::unique_ptr<rl::Conn>> dialOnce(dialState& st, const platform::Context& parent) {
  auto [ctx, release] = platform::WithTimeout(parent, kDialLimit);
  struct releaser {
    platform::CancelFunc f;
    ~releaser() { f(); }
  } r{release};
  platform::Clock& clock = st.deps.clock ? *st.deps.clock : platform::SystemClock();
  IP at;
  {
    std::lock_guard lk(st.mu);
    at = st.addr;
  }
  if (st.cam.UID.empty()) {
    auto c = platform::net::DialTCP(ctx, at.String(), st.deps.tcpPort);
    if (!c) return Fail(c.error());
    return login(rl::WrapTCP(std::move(*c)), st.cam);
  }
  if (at.IsValid()) {
    auto [direct, releaseDirect] = platform::WithTimeout(ctx, st.deps.direct);
    auto sock = st.deps.udp();
    if (!sock) {
      releaseDirect();
      return Fail(sock.error());
    }
    auto t = rl::DialUDP(direct, std::move(*sock), at, st.cam.UID, clock);
    releaseDirect();
    if (t) return login(std::move(*t), st.cam);
  }
  auto sock = st.deps.udp();
  if (!sock) return Fail(sock.error());
  std::vector<platform::net::IfAddr> nets;
  if (homeNets) {
    if (auto n = homeNets()) nets = std::move(*n);
  }
  auto found = rl::FindUDP(ctx, std::move(*sock), nets, st.cam.UID, clock);
  if (!found) return Fail(found.error());
  auto conn = login(std::move(found->conn), st.cam);
  if (!conn || found->addr == at) return conn;
  // Something else may answer for the UID on the home network: only the
  // saved camera's new address is taken, and only it is signed in to.
  auto v = (*conn)->Version();
  if (!v || !sameCamera(st.cam, *v)) {
    signOff(std::move(*conn));
    return Fail(platform::Errorf("reolink: the camera answering for UID {} at {} isn't this camera", st.cam.UID,
                                 found->addr.String()));
  }
  bool moved = false;
  {
    std::lock_guard lk(st.mu);
    if (st.addr != found->addr) {
      st.addr = found->addr;
      moved = true;
    }
  }
  if (moved && st.onAddr) st.onAddr(found->addr);
  return conn;
}

}  // namespace

namespace detail {

Dialer netDialer(Camera cam, Accessory::AddrFunc onAddr, netDeps deps) {
  if (!deps.udp) {
    deps.udp = []() -> Result<std::unique_ptr<platform::net::PacketConn>> {
      auto s = platform::net::UDPConn::Listen(platform::net::Addr{IP::V4(0, 0, 0, 0), 0});
      if (!s) return Fail(s.error());
      return std::unique_ptr<platform::net::PacketConn>(std::move(*s));
    };
  }
  auto st = std::make_shared<dialState>();
  st->addr = cam.Addr;
  st->cam = std::move(cam);
  st->onAddr = std::move(onAddr);
  st->deps = std::move(deps);
  return [st](const platform::Context& ctx) { return dialOnce(*st, ctx); };
}

}  // namespace detail

Dialer NetDialer(Camera cam, Accessory::AddrFunc onAddr) {
  return detail::netDialer(std::move(cam), std::move(onAddr), {});
}

}  // namespace brivanta::drivers::reolink
