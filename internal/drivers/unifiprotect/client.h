#pragma once
// The client of one UniFi OS console running UniFi Protect, over HTTPS on
// the home network: it signs in with a local user of the console, keeps the
// session (the "TOKEN" cookie and the CSRF token), checks the console's
// certificate against a saved fingerprint, and reads Protect's bootstrap
// document, which describes every camera. It only reads.
//
//   auto c = unifiprotect::Client::New({.Addr = "192.168.1.1", .Username = u,
//                                       .Password = pw, .Pin = saved});
//   auto b = c->Bootstrap(ctx);   // signs in when it has to
//   std::string pin = c->Seen();  // the certificate's fingerprint
//
// Refused sign-ins back off (30 s, doubling up to 600 s) on the given clock:
// meanwhile Bootstrap gives the same refusal without asking the console.
//
// Thread-safety: every method may be called from any task; mu_ guards the
// session and back-off and is never held during a request.
// Lifetime: the clock and HTTP (when given) must outlive the client.
// Errors: ErrCertChanged, ErrRefused and ErrSessionExpired by identity,
// also through wrapping; "the console signed in but sent no session; is it a
// UniFi OS console?", "sign-in answered <status>", "<path> answered
// <status>"; transport and JSON errors unchanged.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
struct ClientOptions;
}

namespace brivanta::drivers::unifiprotect {

extern const platform::Error ErrCertChanged;     // "the console's certificate changed since it was added"
extern const platform::Error ErrRefused;         // "the console refused the username or password"
extern const platform::Error ErrSessionExpired;  // "session expired"


struct NVR {
  std::string ID{}, Name{}, Mac{};
};

struct FeatureFlags {
  bool IsDoorbell = false;
  bool HasChime = false;
};

// One camera of the bootstrap.
struct Camera {
  std::string ID{}, Name{}, Mac{}, Type{}, MarketName{}, Firmware{};
  bool IsConnected = false;
  bool IsMotionDetected = false;
  std::int64_t LastMotion = 0;  // grows with each motion; only compared
  std::int64_t LastRing = 0;
  FeatureFlags Flags{};

  // Its feature flags say so, or its type contains "doorbell" in any case.
  [[nodiscard]] bool Doorbell() const;
};

struct Bootstrap {
  NVR Nvr{};
  std::string LastUpdateID{};
  std::vector<Camera> Cameras{};
};

// The bootstrap's JSON text as a Bootstrap.
[[nodiscard]] platform::Result<Bootstrap> decodeBootstrap(std::string_view body);

// The longest sign-in back-off, and the first.
inline constexpr std::chrono::seconds kFirstBackoff{30};
inline constexpr std::chrono::seconds kLongestBackoff{600};

class Client {
 public:
  struct Config {
    // An IP address or host name with an optional ":port"; white space, a
    // leading scheme and one trailing "/" are ignored.
    std::string Addr{};
    std::string Username{};
    std::string Password{};
    // The expected SHA-256 of the certificate (64 hex digits, any case);
    // empty accepts any certificate (the first contact).
    std::string Pin{};
    // Carries every request instead of the pinned client; null: the pinned
    // one, made by New.
    const platform::http::Client* HTTP = nullptr;
    platform::Clock* clock = nullptr;  // null: the system's
  };
  [[nodiscard]] static std::shared_ptr<Client> New(Config c);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // The console's bootstrap; signs in first when no session is held, and
  // once more when the console says the session expired.
  [[nodiscard]] platform::Result<unifiprotect::Bootstrap> Bootstrap(const platform::Context& ctx);
  // The fingerprint of the last handshake's certificate (64 lower-case hex
  // digits), or empty before any.
  [[nodiscard]] std::string Seen() const;
  [[nodiscard]] const std::string& Addr() const { return cfg_.Addr; }
  // The settings of the HTTP client that carries the requests.
  [[nodiscard]] const platform::http::ClientOptions& HTTPOptions() const;
  // "https://" + the cleaned address + path.
  [[nodiscard]] std::string url(std::string_view path) const;

 private:
  explicit Client(Config c);
  struct login_result {
    bool answered = false;
    std::optional<platform::Error> err;
  };
  [[nodiscard]] login_result login(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> signIn(const platform::Context& ctx);
  [[nodiscard]] platform::Result<unifiprotect::Bootstrap> get(const platform::Context& ctx, const std::string& path);
  // A failed request's error, as the certificate sentinel when the
  // handshake refused the certificate since the request began.
  [[nodiscard]] platform::Error requestError(const platform::Error& err, std::uint64_t refusalsBefore) const;

  // Fixed after construction.
  const Config cfg_;
  platform::Clock& clock_;
  std::unique_ptr<platform::http::Client> own_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string token_, csrf_, seen_;
  bool signed_ = false;
  std::optional<platform::Error> loginErr_;
  platform::Clock::Time loginNext_{};
  platform::Clock::Duration loginWait_{0};
  std::uint64_t refusals_ = 0;  // certificates the handshakes refused
};

}  // namespace brivanta::drivers::unifiprotect
