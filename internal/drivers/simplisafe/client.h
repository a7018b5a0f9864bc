#pragma once
// Client is one SimpliSafe user's road to the cloud: the sign-in by pasted
// code (PKCE), the tokens kept fresh by their refresh token, and the API
// requests of the alarm systems, their sensors and locks, and the events.
//
//   auto verifier = simplisafe::Verifier();
//   std::string url = simplisafe::AuthURL(cloud, *verifier, *simplisafe::DeviceID());
//   ... the user signs in and pastes the callback address ...
//   simplisafe::Client c(cloud);
//   c.Saved = [](const simplisafe::Token& t) { ... store it ... };
//   auto r = c.Exchange(ctx, *simplisafe::CodeFrom(pasted), *verifier);
//   auto systems = c.Subscriptions(ctx);
//
// Every request carries the browser's user agent; the API's carry the bearer
// token. An access token with 60 s or less to live is refreshed before use,
// and a request answered 401 is made once more after a refresh. A refresh
// the authorisation service refuses is not posted again at every call: the
// same refusal is given without a request until a pause has passed (one
// minute, doubling to an hour), or a new sign-in brings another token.
// Tokens never reach an error's text or a log line.
//
// Thread-safety: any number of tasks may share a client. One refresh runs at
// a time, and a task that waited for it uses the token it brought. Saved is
// called outside the token's lock but, after a refresh or the learning of
// the user number, with the refresh lock held: it must not call back into
// the client. The owner sets HTTP and Saved before sharing the client.
// Errors: StatusError (platform::As) for a reply that is not 2xx, text
// "simplisafe: <op>: HTTP <code>"; "simplisafe: <op>: <cause>" for transport,
// read and JSON errors (the cause without the request's address);
// "simplisafe: sign-in: no token in the reply", "simplisafe: refresh: no
// token in the reply", "simplisafe: authCheck: no user", "simplisafe: state
// <quoted>", "simplisafe: no sign-in code in that".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/drivers/simplisafe/proto.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform {
class Stream;
}
namespace platform::http {
class Client;
}

namespace brivanta::drivers::simplisafe {

// Where SimpliSafe's services live: the real hosts by default; tests point
// them at fakes. URLs are scheme and authority, no trailing slash.
struct Endpoints {
  std::string Auth = "https://auth.simplisafe.com";                   // "/authorize", "/oauth/token"
  std::string API = "https://api.simplisafe.com";                     // the API base is API + "/v1"
  std::string Camera = "https://app-hub.prd.aser.simplisafe.com/v2";  // camera wake-ups
  std::string Socket = "wss://socketlink.prd.aser.simplisafe.com";    // the event socket
  std::string Media = "https://media.simplisafe.com";                 // cameras' live views and pictures
  // The domain event pictures must lie under.
  std::string Domain = "simplisafe.com";
  // PEM certificates trusted in place of the system's roots, by the HTTPS
  // requests and the event socket alike; empty: the system's (tests give
  // their fakes').
  std::string RootsPEM;
  // Fixed routes for the event socket, "HOST:PORT:TO-HOST:TO-PORT".
  std::vector<std::string> ConnectTo;

  [[nodiscard]] std::string APIBase() const { return API + "/v1"; }
};

// The endpoints of the environment: each of BRIVANTA_SIMPLISAFE_AUTH_URL,
// _API_URL, _CAMERA_URL, _SOCKET_URL, _MEDIA_URL and _DOMAIN that is set replaces its
// default; BRIVANTA_SIMPLISAFE_ROOTS names a PEM file of trusted roots and
// BRIVANTA_SIMPLISAFE_CONNECT_TO a route of the socket (for running the
// program against fakes).
[[nodiscard]] Endpoints EndpointsFromEnvironment();

// Go's url.QueryEscape and url.PathEscape (one path segment).
[[nodiscard]] std::string queryEscape(std::string_view s);
[[nodiscard]] std::string pathEscape(std::string_view s);
// The HTTP client's error as "simplisafe: <op>: <cause>", without the
// request's address, the cause kept behind it.
[[nodiscard]] platform::Error transport(const platform::Error& err, std::string_view op);

// The fixed values the client sends.
inline constexpr std::string_view kClientID = "Tm4Qx8Zr2Vw6Yk1Hp9Ls3Nd7Fb5Gc0Jq";
inline constexpr std::string_view kAuth0Client =
    "ztZ6WNVahK8lRqcgFw3kYiXtHDBgBI8iUebqIDN7iMQnh5jxYxFtPSQwxqRqMxyaq5ctIkZkKfW9GfpcUWWqO8YeWbVpWq7tSg67";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.0 "
    "Safari/605.1.15";

// The app's callback address at the authorisation service of e.
[[nodiscard]] std::string RedirectURI(const Endpoints& e);

// A reply whose status is not 2xx.
struct StatusError {
  int Code = 0;
  std::string Op;
};
[[nodiscard]] platform::Error statusError(int code, std::string op);

// A new PKCE code verifier: 40 random bytes in URL-safe base64 with only its
// letters and digits kept.
[[nodiscard]] platform::Result<std::string> Verifier();
// The "S256" challenge of a verifier: unpadded URL-safe base64 of its SHA-256.
[[nodiscard]] std::string Challenge(std::string_view verifier);
// A new random device identifier: a version-4 UUID in upper case.
[[nodiscard]] platform::Result<std::string> DeviceID();
// The sign-in page to show the user.
[[nodiscard]] std::string AuthURL(const Endpoints& e, std::string_view verifier, std::string_view deviceID);
// The code in a pasted callback address, or a pasted bare code.
[[nodiscard]] platform::Result<std::string> CodeFrom(std::string_view pasted);
// The sign-in or its refresh was refused: the user must sign in again.
[[nodiscard]] bool BadLogin(const platform::Error& err);
// The API refuses for now; callers pause.
[[nodiscard]] bool RateLimited(const platform::Error& err);

class Client {
 public:
  explicit Client(Endpoints e, platform::Clock* clock = nullptr);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Empty: each request uses a client of its own with a 20 s limit.
  std::shared_ptr<const platform::http::Client> HTTP;
  // Called with the whole token after every change but Resume.
  std::function<void(const Token&)> Saved;

  [[nodiscard]] const Endpoints& Cloud() const { return e_; }

  void Resume(Token t);
  // A copy of the current token.
  [[nodiscard]] Token Current() const;

  [[nodiscard]] platform::Result<void> Exchange(const platform::Context& ctx, std::string_view code,
                                                std::string_view verifier);
  [[nodiscard]] platform::Result<std::string> AccessToken(const platform::Context& ctx) { return access(ctx); }
  [[nodiscard]] platform::Result<std::int64_t> UserID(const platform::Context& ctx);
  [[nodiscard]] platform::Result<std::vector<Subscription>> Subscriptions(const platform::Context& ctx);
  [[nodiscard]] platform::Result<Subscription> GetSubscription(const platform::Context& ctx, std::int64_t sid);
  [[nodiscard]] platform::Result<std::vector<SensorInfo>> Sensors(const platform::Context& ctx, std::int64_t sid);
  // state: "off", "home" or "away"; gives the exit delay.
  [[nodiscard]] platform::Result<int> SetState(const platform::Context& ctx, std::int64_t sid, std::string_view state);
  [[nodiscard]] platform::Result<void> SetLock(const platform::Context& ctx, std::int64_t sid, std::string_view serial,
                                               bool lock);
  [[nodiscard]] platform::Result<std::vector<Event>> Events(const platform::Context& ctx, std::int64_t sid, int n);
  [[nodiscard]] platform::Result<void> wakeCameras(const platform::Context& ctx, std::int64_t sid);

  // The current access token when it has more than 60 s to live, else a
  // refreshed one.
  [[nodiscard]] platform::Result<std::string> access(const platform::Context& ctx);
  // A fresh access token in place of stale.
  [[nodiscard]] platform::Result<std::string> refresh(const platform::Context& ctx, const std::string& stale);
  // One authorised JSON request to base + "/" + path, made once more after a
  // 401; gives the reply's body.
  [[nodiscard]] platform::Result<std::string> callAt(const platform::Context& ctx, const std::string& base,
                                                     std::string_view method, std::string_view path,
                                                     std::string_view op, const std::string* in = nullptr);
  // The cameras' media (media.cpp, live.cpp, livekit.cpp).
  // One JPEG of the camera's MJPEG stream at that width, after one refresh
  // on a 401.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> mjpegFrame(const platform::Context& ctx,
                                                                       std::string_view uuid, int width);
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> getJPEG(const platform::Context& ctx,
                                                                    const std::string& url,
                                                                    const std::string& token);
  // An event's picture by its link, within 8 s: one refresh on a 401,
  // waiting 1 s after each 404.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> eventPicture(const platform::Context& ctx,
                                                                         const std::string& link);
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> getPicture(const platform::Context& ctx,
                                                                       const std::string& link,
                                                                       const std::string& token);
  // The camera's FLV live stream at that width, open; one refresh on a 401.
  // The stream ends with ctx or its Close.
  [[nodiscard]] platform::Result<std::unique_ptr<platform::Stream>> flvStream(const platform::Context& ctx,
                                                                              std::string_view uuid, int width);
  [[nodiscard]] platform::Result<std::unique_ptr<platform::Stream>> openFLV(const platform::Context& ctx,
                                                                            const std::string& url,
                                                                            const std::string& token);
  // The camera's LiveKit room: its address and user token.
  [[nodiscard]] platform::Result<std::pair<std::string, std::string>> liveRoom(const platform::Context& ctx,
                                                                               std::int64_t sid,
                                                                               std::string_view uuid);

  [[nodiscard]] platform::Result<std::string> call(const platform::Context& ctx, std::string_view method,
                                                   std::string_view path, std::string_view op,
                                                   const std::string* in = nullptr) {
    return callAt(ctx, e_.APIBase(), method, path, op, in);
  }

 private:
  enum class Limit { kOwn, kNone };
  // HTTP, or a client of the endpoints' roots: kOwn with a 20 s limit when
  // there is no HTTP, kNone the same settings without an overall limit.
  [[nodiscard]] std::shared_ptr<const platform::http::Client> http(Limit limit) const;
  // One JSON request; in is the body's JSON text.
  [[nodiscard]] platform::Result<std::string> send(const platform::Context& ctx, std::string_view method,
                                                   const std::string& url, std::string_view op,
                                                   const std::string& bearer, const std::string* in) const;
  Token store(const std::string& access, const std::string& refresh, std::int64_t seconds);
  [[nodiscard]] platform::Result<std::string> postToken(const platform::Context& ctx, const std::string& body,
                                                        std::string_view op) const;

  // Fixed after construction.
  const Endpoints e_;
  platform::Clock* const clock_;

  std::mutex auth_;  // serialises refreshes and the learning of the user number; taken before mu_
  // Guarded by auth_: the refresh token last refused, the refusal, and until
  // when it is given again without a request.
  std::string refused_;
  std::optional<platform::Error> refusal_;
  platform::Clock::Time refusedUntil_{};
  std::chrono::seconds refusedPause_{0};

  mutable std::mutex mu_;  // guards t_ alone, held only to copy or replace it
  Token t_;
};

}  // namespace brivanta::drivers::simplisafe
