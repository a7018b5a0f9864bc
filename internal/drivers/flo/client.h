#pragma once
// The Moen Flo cloud as one account sees it: the sign-in (the maker's older
// token sign-in, then its single sign-on service with a refresh token), the
// session that outlives the process through Saved, the hold-off after a
// refused password, renewal when the token runs out or is turned away, and
// the four calls the driver makes: the homes with their devices, one
// device's record, moving a shutoff's valve and the presence ping.
//
//   auto c = std::make_shared<flo::Client>(flo::SettingsFromEnvironment());
//   c->Email = email; c->Password = password;
//   c->Saved = [](const flo::Session& s) { ... };   // persist it
//   c->Resume(saved);
//   auto info = c->Device(ctx, id);
//
// The password goes only to the configured hosts, over https, and no
// redirect is followed. Every answer is read up to 4 MiB.
//
// Thread-safety: every operation may run on several tasks at once. Email,
// Password, HTTP, Saved and the clock are set before the first call and not
// changed afterwards. Sign-ins and renewals are made one at a time (auth_);
// mu_ guards the session, the ping time and the hold-off, is taken inside
// auth_ and never held across a request or Saved.
// Lifetime: the clock, when given, outlives the client.
// Errors: "flo: <op>: <cause>", StatusError's "flo: <op>: HTTP <code>",
// "flo: login gave no token", "flo: <op> gave no access token", "flo:
// users/me gave no ID", "<sso error> (the legacy login: <legacy error>)",
// "<refusal>; not trying again for 14m0s (check the Moen password)" and the
// settings' "flo: ... isn't set (BRIVANTA_FLO_...)".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::flo {

// The most of any answer that is read.
inline constexpr std::size_t kAnswerLimit = 4u << 20;

// Where the maker's services are: the deployment's to give (see
// SettingsFromEnvironment).
struct Settings {
  std::string API;        // the API host (host[:port]); its paths begin "/api/v2"
  std::string Login;      // the legacy sign-in host
  std::string TokenHost;  // the single sign-on token host
  std::string Origin;     // the maker's consumer web app, as https://host
  std::string ClientID;   // the app's public client ID for single sign-on
  std::string RootsPEM;   // PEM roots trusted instead of the system's; empty: the system's
};

// BRIVANTA_FLO_API, BRIVANTA_FLO_LOGIN, BRIVANTA_FLO_TOKEN_HOST,
// BRIVANTA_FLO_ORIGIN, BRIVANTA_FLO_CLIENT_ID and BRIVANTA_FLO_ROOTS (a PEM
// file; one that cannot be read trusts nothing).
[[nodiscard]] Settings SettingsFromEnvironment();
// The first setting missing or malformed, as "flo: the Moen Flo <what> isn't
// set (BRIVANTA_FLO_<NAME>); the helper can't sign in" or "flo: <NAME> ...
// isn't a host name"; none when all are good.
[[nodiscard]] platform::Result<void> checkSettings(const Settings& s);

// An HTTP client for the cloud: timeout a request, https only, no
// redirects (the password goes nowhere else), trusting s's roots.
[[nodiscard]] std::shared_ptr<const platform::http::Client> newHTTP(const Settings& s, std::chrono::seconds timeout);

// The sign-in state kept in accounts.json under the account's "session".
struct Session {
  std::string Token;                              // "token": empty when never signed in
  std::chrono::system_clock::time_point Expires;  // "expires": a minute before the service's own expiry
  std::string Refresh;                            // "refresh", left out when empty
  std::string UserID;                             // "user_id"
  bool SSO = false;                               // "sso", left out when false

  // A session that does not decode (or none) is a fresh one.
  [[nodiscard]] static Session fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Session&, const Session&) = default;
};

// An answer whose status is not 2xx.
struct StatusError {
  int Code = 0;
  std::string Op;
};
[[nodiscard]] platform::Error statusError(int code, std::string op);
// Whether err holds a StatusError of 400, 401 or 403: the email or password
// was refused.
[[nodiscard]] bool BadLogin(const platform::Error& err);

struct LocationDevice {
  std::string ID, MAC;
};
struct Location {
  std::string ID, Nickname;
  std::vector<LocationDevice> Devices;
};

// A device as the cloud describes it. Readings that may be missing are
// optional, so that a missing one differs from 0.
struct Info {
  struct Position {
    std::string Target, LastKnown;
  };
  struct Readings {
    std::optional<double> GPM, PSI, TempF, Humidity;
  };
  struct Pending {
    std::int64_t Info = 0, Warning = 0, Critical = 0;
  };
  std::string ID, MAC, Nickname, DeviceType, DeviceModel, Serial, Firmware;
  bool Connected = false;
  std::string LocationID;  // "location" → "id"
  Position Valve, SystemMode;
  Readings Telemetry;      // "telemetry" → "current"
  Pending Notifications;   // "notifications" → "pending"
  std::optional<double> BatteryLevel;  // "battery" → "level"
  std::optional<double> BatteryOKMin;  // "hardwareThresholds" → "battery" → "okMin"
  std::optional<bool> Water;           // "fwProperties" → "telemetry_water"
};

// A device record from an answer's text; a blank text is an empty record.
// Errors: the decoder's ("json: ...").
[[nodiscard]] platform::Result<Info> ParseInfo(std::string_view text);

class Client {
 public:
  explicit Client(Settings s);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  std::string Email, Password;
  // Empty: a client of the package's own (newHTTP, 20 s a request).
  std::shared_ptr<const platform::http::Client> HTTP;
  // Called with each new session (sign-in or refresh), while the sign-in
  // lock is held; it must not call back into the client's sign-in.
  std::function<void(const Session&)> Saved;
  // Empty: the system's clock.
  platform::Clock* Clock = nullptr;

  // Installs a saved session and ends any hold-off.
  void Resume(Session s);
  // A copy of the current session.
  [[nodiscard]] Session Current() const;

  [[nodiscard]] platform::Result<void> Login(const platform::Context& ctx);
  [[nodiscard]] platform::Result<std::vector<Location>> Locations(const platform::Context& ctx);
  [[nodiscard]] platform::Result<Info> Device(const platform::Context& ctx, const std::string& id);
  [[nodiscard]] platform::Result<Info> SetValve(const platform::Context& ctx, const std::string& id, bool open);
  // At most one request every 50 s; a later call in that time succeeds at once.
  [[nodiscard]] platform::Result<void> Ping(const platform::Context& ctx);

 private:
  using Decode = std::function<platform::Result<void>(std::string_view body)>;
  struct token {
    std::string Access, Refresh;
    std::int64_t Expires = 0;
  };

  [[nodiscard]] platform::Clock& clock() const;
  [[nodiscard]] const platform::http::Client& http();
  [[nodiscard]] platform::Result<void> send(const platform::Context& ctx, const char* method, const std::string& url,
                                            const std::string& op, const nlohmann::json* body, const Decode& decode,
                                            const Session* s);
  [[nodiscard]] platform::Result<void> call(const platform::Context& ctx, const char* method, const std::string& path,
                                            const std::string& op, const nlohmann::json* body, const Decode& decode);
  // A call whose answer is a device record.
  [[nodiscard]] platform::Result<Info> infoCall(const platform::Context& ctx, const char* method, const std::string& id,
                                                const std::string& op, const nlohmann::json* body);
  [[nodiscard]] platform::Result<void> login(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> renew(const platform::Context& ctx, const std::string& seen);
  [[nodiscard]] platform::Result<Session> legacy(const platform::Context& ctx);
  [[nodiscard]] platform::Result<token> ssoToken(const platform::Context& ctx, const std::string& op,
                                                 const nlohmann::json& body);
  [[nodiscard]] Session ssoSession(const token& t, const std::string& oldRefresh, const std::string& userID);
  void store(Session s);
  void holdOff(const platform::Error& err);
  [[nodiscard]] std::optional<platform::Error> refused();

  const Settings settings_;
  std::once_flag ownOnce_;
  std::shared_ptr<const platform::http::Client> own_;

  std::mutex auth_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  Session s_;
  std::optional<platform::Clock::WallTime> pinged_;
  std::optional<platform::Error> refusedErr_;
  platform::Clock::WallTime refusedAt_{};
  std::chrono::minutes refusedFor_{0};
};

}  // namespace brivanta::drivers::flo
