#include "internal/reolink/setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include "internal/reolink/api.h"
#include "internal/reolink/errors.h"
#include "internal/reolink/live.h"
#include "internal/reolink/udp.h"
#include "internal/reolink/udp_wire.h"
#include "platform/clock.h"
#include "platform/strings.h"

// Messages of setup:
//   "reolink: choose a camera on the home network"       the address is neither private nor link-local
//   "reolink: the camera already has a password"          every password tried was refused (ErrHasPassword)
//   "reolink: can't reach the camera: %w"                 the TCP connection failed
//   "reolink: turning on %s: %w"                          a port did not switch on
//   "reolink: the camera's web API: %w"                   the web API never signed in
//   "reolink: setting the password: %w"                   the password change failed
//   "reolink: the camera didn't take the new password: %w" the new password does not sign in
//   "reolink: giving the camera the Wi-Fi: %w"            the Wi-Fi was not taken

namespace brivanta::reolink {

const platform::Error ErrHasPassword = platform::Error::Sentinel("reolink: the camera already has a password");

namespace {

using platform::Context;
using platform::Fail;
using platform::Result;
using platform::net::IP;

constexpr std::uint16_t kSetupTCPPort = 9000;
constexpr auto kSetupExchange = std::chrono::seconds(10);
constexpr auto kSetupMinExchange = std::chrono::milliseconds(1);
constexpr auto kSetupAPITimeout = std::chrono::seconds(15);
constexpr int kSetupAPIPasses = 8;
constexpr auto kSetupAPIPause = std::chrono::seconds(2);
// Turned on in this order; the program needs every one of them.
constexpr std::array<std::string_view, 4> kSetupPorts = {"Https", "Http", "Rtsp", "Onvif"};

// The certificate a camera first showed over HTTPS during one Run. A
// camera's certificate is self-signed, so the first one is taken as it is;
// from then on only that one is, and plain HTTP is out: whoever could make
// HTTPS fail later would otherwise get the passwords in the clear.
class firstCertPin {
 public:
  // Runs during a handshake, on the requesting task.
  bool Check(std::span<const std::uint8_t> der) {
    std::lock_guard lk(mu_);
    if (!seen_) {
      der_.assign(der.begin(), der.end());
      seen_ = true;
      return true;
    }
    return std::equal(der.begin(), der.end(), der_.begin(), der_.end());
  }
  bool Seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  bool seen_ = false;
  Bytes der_;
};

// The web API client's settings for one Run, pinned to the first HTTPS
// certificate after whatever check the caller's own settings make.
platform::http::ClientOptions setupAPIOptions(const std::optional<platform::http::ClientOptions>& given,
                                              const std::shared_ptr<firstCertPin>& pin) {
  platform::http::ClientOptions opts;
  if (given) {
    opts = *given;
  } else {
    opts.timeout = kSetupAPITimeout;
  }
  auto theirs = std::move(opts.tls.verify_cert);
  opts.tls.verify_cert = [pin, theirs](std::span<const std::uint8_t> der) {
    if (theirs && !theirs(der)) return false;
    return pin->Check(der);
  };
  return opts;
}

// The host of a URL: the zone of an IPv6 address escaped as URLs want it.
std::string setupURLHost(const IP& ip) {
  std::string h = detail::hostPort(ip);
  if (const auto pct = h.find('%'); pct != std::string::npos) h.replace(pct, 1, "%25");
  return h;
}

// The time one exchange may take: 10 s, cut to what is left of ctx, never
// under 1 ms.
std::chrono::steady_clock::duration setupExchange(const Context& ctx) {
  std::chrono::steady_clock::duration t = kSetupExchange;
  if (auto dl = ctx.Deadline()) t = std::min(t, *dl - platform::SystemClock().Now());
  return std::max<std::chrono::steady_clock::duration>(t, kSetupMinExchange);
}

// Signs out of and closes a signed-in connection on every way out.
class setupSignOut {
 public:
  explicit setupSignOut(Conn& c) : c_(c) {}
  ~setupSignOut() {
    c_.Logout();
    (void)c_.Close();
  }
  setupSignOut(const setupSignOut&) = delete;
  setupSignOut& operator=(const setupSignOut&) = delete;

 private:
  Conn& c_;
};

class setupAPISignOut {
 public:
  setupAPISignOut(API& api, const Context& ctx) : api_(api), ctx_(ctx) {}
  ~setupAPISignOut() { api_.Logout(ctx_); }
  setupAPISignOut(const setupAPISignOut&) = delete;
  setupAPISignOut& operator=(const setupAPISignOut&) = delete;

 private:
  API& api_;
  const Context& ctx_;
};

void fillFromVersion(Conn& c, std::string& name, std::string& model, std::string& serial, std::string& firmware) {
  auto v = c.Version();
  if (!v) return;
  name = v->Name;
  model = v->Model;
  serial = v->Serial;
  firmware = v->Firmware;
}

// The error of a failed Run or RunUDP, carrying what was learned so far.
platform::Error withCamera(const platform::Error& err, const Camera& cam) {
  return platform::Error::WithValue(err.Text(), cam, err);
}

}  // namespace

namespace detail {

std::string hostPort(const IP& ip) { return ip.Is6() ? "[" + ip.String() + "]" : ip.String(); }

bool onHomeNetwork(const IP& addr) {
  const IP ip = addr.Unmap();
  if (!ip.IsValid()) return false;
  if (ip.IsLinkLocalUnicast()) return true;
  const auto b = ip.Bytes();
  if (ip.Is4()) return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
  return (b[0] & 0xFE) == 0xFC;  // unique local addresses
}

}  // namespace detail

platform::Clock& Setup::clock() const { return Clock != nullptr ? *Clock : platform::SystemClock(); }

Result<std::unique_ptr<platform::net::Conn>> Setup::dial(const Context& ctx, const std::string& addr) const {
  return Dial ? Dial(ctx, addr) : onboard::TCP(ctx, addr);
}

Result<void> Setup::sleep(const Context& ctx, std::chrono::steady_clock::duration d) const {
  return Sleep ? Sleep(ctx, d) : clock().Sleep(ctx, d);
}

Result<std::unique_ptr<platform::net::PacketConn>> Setup::listen() const {
  if (ListenUDP) return ListenUDP();
  auto s = platform::net::UDPConn::Listen(platform::net::Addr{IP::V4Any(), 0});
  if (!s) return Fail(s.error());
  return std::unique_ptr<platform::net::PacketConn>(std::move(*s));
}

Setup::ConnDialer Setup::tcp(const IP& addr) const {
  return [this, where = detail::hostPort(addr) + ":" + std::to_string(kSetupTCPPort)](
             const Context& ctx) -> Result<std::unique_ptr<NetConn>> {
    auto c = dial(ctx, where);
    if (!c) return Fail(platform::Wrapf(c.error(), "reolink: can't reach the camera: {}", c.error().Text()));
    return WrapTCP(std::move(*c), &clock());
  };
}

Setup::ConnDialer Setup::udp(const IP& addr, std::string_view uid) const {
  return [this, addr, uid = std::string(uid)](const Context& ctx) -> Result<std::unique_ptr<NetConn>> {
    auto pc = listen();
    if (!pc) return Fail(pc.error());
    return DialUDP(ctx, std::move(*pc), addr, uid, clock());
  };
}

Setup::ConnDialer Setup::dialerFor(const IP& addr, std::string_view uid) const {
  return uid.empty() ? tcp(addr) : udp(addr, uid);
}

Result<Setup::SignedIn> Setup::bc(const Context& ctx, const ConnDialer& dial,
                                  const std::vector<std::string>& passwords) const {
  // Every password on a fresh connection: a camera may hang up on a refusal.
  for (const std::string& pw : passwords) {
    auto nc = dial(ctx);
    if (!nc) return Fail(nc.error());
    auto c = NewConn(std::move(*nc));
    c->Timeout = setupExchange(ctx);
    auto r = c->Login("admin", pw);
    if (r) return SignedIn{std::move(c), pw};
    (void)c->Close();
    if (!platform::Is(r.error(), ErrRefused)) return Fail(r.error());
  }
  return Fail(ErrHasPassword);
}

Result<Found> Setup::probe(const Context& ctx, const ConnDialer& dial, const IP& addr,
                           std::string_view password) const {
  Found f;
  f.Addr = addr;
  std::vector<std::string> passwords{""};
  if (!password.empty()) passwords.emplace_back(password);
  auto s = bc(ctx, dial, passwords);
  if (!s) {
    if (platform::Is(s.error(), ErrHasPassword)) {
      f.State = State::kHasPassword;
      return f;
    }
    if (platform::Is(s.error(), ErrCloudOnly)) {
      f.State = State::kAccountOnly;
      return f;
    }
    return Fail(s.error());
  }
  setupSignOut out(*s->conn);
  f.State = s->password.empty() ? State::kNoPassword : State::kPasswordWorked;
  fillFromVersion(*s->conn, f.Name, f.Model, f.Serial, f.Firmware);
  return f;
}

Result<Found> Setup::Probe(const Context& ctx, const IP& addr, std::string_view password) const {
  return probe(ctx, tcp(addr), addr, password);
}

Result<Found> Setup::ProbeUDP(const Context& ctx, const IP& addr, std::string_view uid,
                              std::string_view password) const {
  if (auto r = CheckUID(uid); !r) return Fail(r.error());
  return probe(ctx, udp(addr, uid), addr, password);
}

Result<Found> Setup::FindUDP(const Context& ctx, std::string_view uid,
                             const std::vector<platform::net::IfAddr>& prefixes, std::string_view password) const {
  if (auto r = CheckUID(uid); !r) return Fail(r.error());
  auto pc = listen();
  if (!pc) return Fail(pc.error());
  auto found = reolink::FindUDP(ctx, std::move(*pc), prefixes, uid, clock());
  if (!found) return Fail(found.error());
  // The transport that found the camera serves the first sign-in; one not
  // handed out closes with the last copy of the dialer.
  auto first = std::make_shared<std::unique_ptr<NetConn>>(std::move(found->conn));
  const ConnDialer again = udp(found->addr, uid);
  const ConnDialer dial = [first, again](const Context& c) -> Result<std::unique_ptr<NetConn>> {
    if (*first) return std::move(*first);
    return again(c);
  };
  return probe(ctx, dial, found->addr, password);
}

Result<Camera> Setup::Run(const Context& ctx, const IP& addr, std::string_view password, std::string_view ssid,
                          std::string_view wifiPassword) const {
  Camera cam;
  cam.Addr = addr;
  if (!detail::onHomeNetwork(addr)) {
    return Fail(withCamera(platform::Error("reolink: choose a camera on the home network"), cam));
  }
  if (auto r = CheckPassword(password); !r) return Fail(withCamera(r.error(), cam));

  std::string old;
  {
    auto s = bc(ctx, tcp(addr), {"", std::string(password)});
    if (!s) return Fail(withCamera(s.error(), cam));
    old = s->password;
    setupSignOut out(*s->conn);
    fillFromVersion(*s->conn, cam.Name, cam.Model, cam.Serial, cam.Firmware);
    for (const std::string_view port : kSetupPorts) {
      if (auto r = s->conn->SetPort(port, true); !r) {
        return Fail(withCamera(platform::Wrapf(r.error(), "reolink: turning on {}: {}", port, r.error().Text()), cam));
      }
    }
  }
  if (auto r = runAPI(ctx, cam, old, password, ssid, wifiPassword); !r) return Fail(withCamera(r.error(), cam));
  return cam;
}

Result<void> Setup::runAPI(const Context& ctx, Camera& cam, std::string_view oldPassword, std::string_view password,
                           std::string_view ssid, std::string_view wifiPassword) const {
  const auto pin = std::make_shared<firstCertPin>();
  const platform::http::ClientOptions opts = setupAPIOptions(HTTP, pin);
  std::optional<API> api;
  std::optional<platform::Error> last;
  for (int pass = 1;; ++pass) {
    for (const std::string_view scheme : {std::string_view("https"), std::string_view("http")}) {
      if (scheme == "http" && pin->Seen()) continue;
      API a(fmt::format("{}://{}/api.cgi", scheme, setupURLHost(cam.Addr)), opts);
      auto r = a.Login(ctx, "admin", oldPassword);
      if (r) {
        cam.Scheme = std::string(scheme);
        api.emplace(std::move(a));
        break;
      }
      last = r.error();
    }
    if (api) break;
    if (platform::Is(*last, ErrRefused) || pass == kSetupAPIPasses) {
      return Fail(platform::Wrapf(*last, "reolink: the camera's web API: {}", last->Text()));
    }
    if (auto r = sleep(ctx, kSetupAPIPause); !r) return r;
  }
  setupAPISignOut out(*api, ctx);

  if (password != oldPassword) {
    if (auto r = api->SetPassword(ctx, "admin", oldPassword, password); !r) {
      return Fail(platform::Wrapf(r.error(), "reolink: setting the password: {}", r.error().Text()));
    }
    api->ClearToken();
    if (auto r = api->Login(ctx, "admin", password); !r) {
      return Fail(platform::Wrapf(r.error(), "reolink: the camera didn't take the new password: {}", r.error().Text()));
    }
  }
  if (auto info = api->DevInfo(ctx)) {
    if (!info->Model.empty()) cam.Model = info->Model;
    if (!info->Name.empty()) cam.Name = info->Name;
    if (!info->Serial.empty()) cam.Serial = info->Serial;
    cam.HasWiFi = info->Wifi == 1;
  }
  if (auto link = api->LocalLink(ctx)) {
    cam.MAC = platform::ToLowerASCII(link->MAC);
    cam.OnWiFi = platform::EqualFoldASCII(link->ActiveLink, "wifi");
  }
  if (cam.HasWiFi && !cam.OnWiFi && !ssid.empty()) {
    if (auto r = api->SetWifi(ctx, ssid, wifiPassword); !r) {
      return Fail(platform::Wrapf(r.error(), "reolink: giving the camera the Wi-Fi: {}", r.error().Text()));
    }
    cam.WiFiSet = true;
  }
  return {};
}

Result<Camera> Setup::RunUDP(const Context& ctx, const IP& addr, std::string_view uid,
                             std::string_view password) const {
  Camera cam;
  cam.Addr = addr;
  cam.OnWiFi = true;
  if (!detail::onHomeNetwork(addr)) {
    return Fail(withCamera(platform::Error("reolink: choose a camera on the home network"), cam));
  }
  if (auto r = CheckUID(uid); !r) return Fail(withCamera(r.error(), cam));
  if (auto r = CheckPassword(password); !r) return Fail(withCamera(r.error(), cam));

  auto s = bc(ctx, udp(addr, uid), {"", std::string(password)});
  if (!s) return Fail(withCamera(s.error(), cam));
  fillFromVersion(*s->conn, cam.Name, cam.Model, cam.Serial, cam.Firmware);
  if (s->password == password) {
    setupSignOut out(*s->conn);
    return cam;
  }
  auto changed = s->conn->SetPassword("admin", password);
  // No sign-out: the old password no longer signs anything.
  (void)s->conn->Close();
  s->conn.reset();
  // A camera often goes quiet once it has taken the password; the sign-in
  // with it below is what tells.
  if (!changed && !platform::Is(changed.error(), ErrPasswordUnconfirmed)) {
    return Fail(withCamera(
        platform::Wrapf(changed.error(), "reolink: setting the password: {}", changed.error().Text()), cam));
  }
  auto again = bc(ctx, udp(addr, uid), {std::string(password)});
  if (!again) {
    return Fail(withCamera(platform::Wrapf(again.error(), "reolink: the camera didn't take the new password: {}",
                                           again.error().Text()),
                           cam));
  }
  setupSignOut out(*again->conn);
  return cam;
}

}  // namespace brivanta::reolink
