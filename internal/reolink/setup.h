#pragma once
// Setup takes a camera into use: it finds out what a camera is and whether
// the program can sign in to it (Probe, ProbeUDP, FindUDP), gives a new
// camera its admin password, turns on the ports the program needs and hands
// a cabled camera with a Wi-Fi radio the home Wi-Fi (Run, RunUDP), and runs
// short diagnostics (Watch, ReadWebhook, ReadEncoding, WatchAlarms). WiFiQR
// builds the text with which a camera joins Wi-Fi by itself.
//
//   reolink::Setup s;                      // the zero value works
//   auto f = s.Probe(ctx, ip, "");
//   if (f && f->State == reolink::State::kNoPassword) {
//     auto cam = s.Run(ctx, ip, newPassword, ssid, wifiPassword);
//   }
//
// Every field of Setup is a hook that may be left empty; each operation
// dials its own connections, signs out and closes them before it returns.
//
// The passwords go only where the camera was first reached: once the
// camera's web API has answered over HTTPS, Run never tries plain HTTP again,
// and every later HTTPS connection of that Run must show the very
// certificate the first one showed (a camera's certificate is self-signed,
// so that first one is taken as it is).
//
// Thread-safety: Setup holds no state; operations may run from any task and
// several at once. Watch records the live view's packets under a lock of its
// own.
// Lifetime: the hooks must outlive the operations that use them.
// Errors: the texts of setup.cpp's table, the lower layers' errors through
// unchanged (UID and password rules, UDP connect, sign-in, HTTP API). A
// failed Run or RunUDP carries the Camera learned so far
// (platform::As<Camera>). Human-readable refusals (WiFiQR's rules) are whole
// sentences without a prefix.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/onboard/find.h"
#include "internal/reolink/conn.h"
#include "internal/reolink/types.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/net/interfaces.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"

namespace brivanta::reolink {

// Every password tried was refused.
extern const platform::Error ErrHasPassword;  // "reolink: the camera already has a password"

// How the program can sign in to a camera as admin.
enum class State : int {
  kNoPassword = 0,      // the empty password worked: new or reset
  kPasswordWorked = 1,  // the given password worked
  kHasPassword = 2,     // every password tried was refused
  kAccountOnly = 3,     // signs in only through the maker's cloud account
};

// What a probe learned.
struct Found {
  platform::net::IP Addr;
  std::string Name;
  std::string Model;
  std::string Serial;
  std::string Firmware;
  reolink::State State = reolink::State::kNoPassword;
};

// A camera after setup gave it the requested admin password.
struct Camera {
  platform::net::IP Addr;  // as the caller gave it
  std::string Name;
  std::string Model;
  std::string Serial;
  std::string MAC;  // of the active link, lower case; empty when not said
  std::string Firmware;
  bool HasWiFi = false;  // has a Wi-Fi radio
  bool OnWiFi = false;   // the active link is Wi-Fi (always for battery cameras)
  bool WiFiSet = false;  // setup gave it the home Wi-Fi
  std::string Scheme;    // "https" or "http": how the web API answered
};

// What a trial live view and one picture showed.
struct VideoInfo {
  std::string Stream;
  std::string Codec;  // of the last video frame
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint8_t FPS = 0;
  int Frames = 0;
  int KeyFrames = 0;
  int Bytes = 0;      // video data seen
  std::string Audio;  // "AAC" or "ADPCM" once such a sound packet came
  int AudioFrames = 0;
  reolink::Bytes AudioHead;  // the first 12 bytes (or fewer) of the first sound packet
  int PictureBytes = 0;
  std::optional<platform::Error> PictureErr;
  std::optional<platform::Error> VideoErr;
};

class Setup {
 public:
  // Opens a network connection of the binary protocol's own.
  using ConnDialer = std::function<platform::Result<std::unique_ptr<NetConn>>(const platform::Context&)>;

  // Each live view's trace; none: no trace.
  std::function<void(std::string_view)> Trace;
  // Opens TCP connections to "host:port"; none: onboard::TCP.
  onboard::Dialer Dial;
  // The web API client's settings; none: a 15 s time-out. Either way the
  // first HTTPS certificate is accepted unverified and then pinned (after
  // the caller's own verify_cert, when it has one).
  std::optional<platform::http::ClientOptions> HTTP;
  // Waits between web API passes; none: the clock's wait.
  std::function<platform::Result<void>(const platform::Context&, std::chrono::steady_clock::duration)> Sleep;
  // Opens each UDP transport's socket; none: IPv4 on any free port.
  std::function<platform::Result<std::unique_ptr<platform::net::PacketConn>>()> ListenUDP;
  // Deadlines of the connections, the watch durations and the waits; none:
  // platform::SystemClock().
  platform::Clock* Clock = nullptr;

  // Whether and how admin signs in over TCP; the empty password is tried
  // first, then password when it is not empty.
  [[nodiscard]] platform::Result<Found> Probe(const platform::Context& ctx, const platform::net::IP& addr,
                                              std::string_view password) const;
  // The same for a battery camera over its UDP transport.
  [[nodiscard]] platform::Result<Found> ProbeUDP(const platform::Context& ctx, const platform::net::IP& addr,
                                                 std::string_view uid, std::string_view password) const;
  // Looks for the battery camera with this UID on the home networks, then
  // probes it where it answered.
  [[nodiscard]] platform::Result<Found> FindUDP(const platform::Context& ctx, std::string_view uid,
                                                const std::vector<platform::net::IfAddr>& prefixes,
                                                std::string_view password) const;

  // Sets up a camera on TCP: admin password, ports, and the Wi-Fi when it is
  // cabled but has a radio (ssid empty: no Wi-Fi).
  [[nodiscard]] platform::Result<Camera> Run(const platform::Context& ctx, const platform::net::IP& addr,
                                             std::string_view password, std::string_view ssid,
                                             std::string_view wifiPassword) const;
  // Gives a battery camera its admin password.
  [[nodiscard]] platform::Result<Camera> RunUDP(const platform::Context& ctx, const platform::net::IP& addr,
                                                std::string_view uid, std::string_view password) const;

  // A trial live view of d, then one picture. Fails only when the first
  // sign-in does; the view's and the picture's failures are in the result.
  // uid empty: a TCP camera.
  [[nodiscard]] platform::Result<VideoInfo> Watch(const platform::Context& ctx, std::string_view uid,
                                                  const platform::net::IP& addr, std::string_view password,
                                                  std::string_view stream,
                                                  std::chrono::steady_clock::duration d) const;
  [[nodiscard]] platform::Result<reolink::Webhook> ReadWebhook(const platform::Context& ctx, std::string_view uid,
                                                              const platform::net::IP& addr,
                                                              std::string_view password) const;
  [[nodiscard]] platform::Result<EncodingDocs> ReadEncoding(const platform::Context& ctx, std::string_view uid,
                                                           const platform::net::IP& addr,
                                                           std::string_view password) const;
  // Hands every alarm to f for d (or until ctx ends); reaching d, or d of
  // silence, is success.
  [[nodiscard]] platform::Result<void> WatchAlarms(const platform::Context& ctx, std::string_view uid,
                                                   const platform::net::IP& addr, std::string_view password,
                                                   std::chrono::steady_clock::duration d,
                                                   const std::function<void(const Event&)>& f) const;

 private:
  struct SignedIn {
    std::unique_ptr<Conn> conn;
    std::string password;  // the one that worked
  };

  [[nodiscard]] platform::Clock& clock() const;
  [[nodiscard]] platform::Result<std::unique_ptr<platform::net::Conn>> dial(const platform::Context& ctx,
                                                                            const std::string& addr) const;
  [[nodiscard]] platform::Result<void> sleep(const platform::Context& ctx,
                                             std::chrono::steady_clock::duration d) const;
  [[nodiscard]] platform::Result<std::unique_ptr<platform::net::PacketConn>> listen() const;
  [[nodiscard]] ConnDialer tcp(const platform::net::IP& addr) const;
  [[nodiscard]] ConnDialer udp(const platform::net::IP& addr, std::string_view uid) const;
  // The dial function of an operation: udp with a UID, tcp without.
  [[nodiscard]] ConnDialer dialerFor(const platform::net::IP& addr, std::string_view uid) const;
  [[nodiscard]] platform::Result<SignedIn> bc(const platform::Context& ctx, const ConnDialer& dial,
                                              const std::vector<std::string>& passwords) const;
  [[nodiscard]] platform::Result<Found> probe(const platform::Context& ctx, const ConnDialer& dial,
                                              const platform::net::IP& addr, std::string_view password) const;
  // Run's web API part: signs in over the scheme that answers and changes
  // the password, reads the camera and hands it the Wi-Fi.
  [[nodiscard]] platform::Result<void> runAPI(const platform::Context& ctx, Camera& cam, std::string_view oldPassword,
                                              std::string_view password, std::string_view ssid,
                                              std::string_view wifiPassword) const;
};

// The text a camera reads its Wi-Fi from; n is the 4-digit number printed
// under the camera's own code (may be empty).
[[nodiscard]] platform::Result<std::string> WiFiQR(std::string_view ssid, std::string_view password,
                                                   std::string_view n);

namespace detail {
// An IPv6 address in square brackets, any other as its plain text.
[[nodiscard]] std::string hostPort(const platform::net::IP& ip);
// A valid private or link-local unicast address (IPv4 in IPv6 counts as IPv4).
[[nodiscard]] bool onHomeNetwork(const platform::net::IP& ip);
}  // namespace detail

}  // namespace brivanta::reolink
