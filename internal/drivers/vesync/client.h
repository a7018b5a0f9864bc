#pragma once
// The VeSync cloud, the only way Levoit humidifiers are reached: signing in
// with the account's email and password hash, keeping and renewing the
// session, listing the account's devices and sending one "bypass" request
// (a command or a query) to one device.
//
//   vesync::Client c;
//   c.Email = email;
//   c.PasswordMD5 = vesync::PasswordMD5(typed);
//   c.TerminalID = *vesync::NewTerminalID();
//   auto devices = c.Devices(ctx);  // signs in first
//   nlohmann::json status;
//   auto ok = c.Bypass(ctx, devices->front(), "getHumidifierStatus", nullptr, &status);
//
// The client keeps only the MD5 of the password: it is all the cloud is
// sent, so the typed password is never needed again.
//
// Thread-safety: one Client serves every humidifier of its account, from
// any task. mu_ guards the session and the trace counter and is never held
// during a request; auth_ lets one renewal run at a time, so tasks meeting
// the same expired token cause one sign-in.
// Lifetime: HTTP and Clock, when set, must outlive the client.
// Errors: "vesync: unknown region %q", "vesync: <path>: HTTP <status>",
// "vesync: <path>: <decoding error>", APIError's "vesync: <code> <msg>",
// "vesync: no authorize code", "vesync: login gave no token"; the
// transport's error as it is.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::vesync {

// What a sign-in yields, as the account record saves it.
struct Session {
  std::string Token, AccountID, Country, Region;

  [[nodiscard]] static platform::Result<Session> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  bool operator==(const Session&) const = default;
};

// One device of the account, as the device list gives it and the account
// record saves it. CID is its identity everywhere in the program.
struct Device {
  std::string CID, UUID, Name, Type, ConfigModule, Region, ConnectionStatus, MAC, Firmware;

  [[nodiscard]] static platform::Result<Device> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  bool operator==(const Device&) const = default;
};

// A failure the cloud reported inside a well-formed reply.
struct APIError {
  std::int64_t Code = 0;
  std::string Msg;
  [[nodiscard]] std::string Text() const;  // "vesync: <code> <msg>"
};
[[nodiscard]] std::optional<APIError> AsAPIError(const platform::Error& err);
// The session token has expired (code thousands -11001).
[[nodiscard]] bool TokenExpired(const platform::Error& err);
// The account's daily request limit is used up (-16906).
[[nodiscard]] bool RateLimited(const platform::Error& err);
// The cloud refused the email or the password (-11201, -11202).
[[nodiscard]] bool BadLogin(const platform::Error& err);

// Where the two regions' REST origins are, and the roots trusted for them;
// the cloud's own unless a test or the environment points elsewhere.
struct Regions {
  std::string US, EU;    // origins without a path
  std::string RootsPEM;  // empty: the system's roots
  [[nodiscard]] const std::string* base(const std::string& key) const;  // null for an unknown key
};
// BRIVANTA_VESYNC_US, BRIVANTA_VESYNC_EU and BRIVANTA_VESYNC_ROOTS over the
// cloud's own origins.
[[nodiscard]] Regions DefaultRegions();

// The region key ("US" or "EU") of a country code, any case.
[[nodiscard]] std::string RegionOf(std::string_view country);
// "2" and 32 lower-case hex digits from the secure random source.
[[nodiscard]] platform::Result<std::string> NewTerminalID();
// The password as the cloud takes it: its MD5 in 32 lower-case hex digits.
[[nodiscard]] std::string PasswordMD5(std::string_view password);

// The body of a bypass request; no lock, no I/O.
[[nodiscard]] nlohmann::json BypassBody(const Session& s, const std::string& timeZone, const std::string& traceID,
                                        const Device& d, const std::string& method, const nlohmann::json* data);

class Client {
 public:
  // Set before first use, not changed afterwards. Country empty: the US
  // servers; TimeZone empty: "America/New_York".
  std::string Email, PasswordMD5, Country, TimeZone, TerminalID;
  const platform::http::Client* HTTP = nullptr;  // null: the package's own
  std::function<void(const Session&)> Saved;     // after every sign-in
  platform::Clock* Clock = nullptr;              // null: the system's
  Regions Where = DefaultRegions();

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Resume(const Session& s);
  [[nodiscard]] Session session() const;
  [[nodiscard]] platform::Result<void> Login(const platform::Context& ctx);
  [[nodiscard]] platform::Result<std::vector<Device>> Devices(const platform::Context& ctx);
  // Sends method with data (null: an empty object) to d; the device's
  // answer goes to result when given.
  [[nodiscard]] platform::Result<void> Bypass(const platform::Context& ctx, const Device& d, const std::string& method,
                                              const nlohmann::json* data, nlohmann::json* result);

  // Internal, open to the tests.
  [[nodiscard]] std::string newTrace();
  [[nodiscard]] std::string region() const;
  [[nodiscard]] std::string tz() const;

 private:
  [[nodiscard]] platform::Result<void> post(const platform::Context& ctx, const std::string& region,
                                            const std::string& path, const nlohmann::json& body, nlohmann::json* result);
  [[nodiscard]] platform::Result<void> authed(const platform::Context& ctx,
                                              const std::function<platform::Result<void>(const Session&)>& call);
  [[nodiscard]] platform::Result<void> relogin(const platform::Context& ctx, const std::string& stale);
  [[nodiscard]] std::int64_t seconds();

  mutable std::mutex mu_;
  Session s_;               // guarded by mu_
  std::int64_t trace_ = 0;  // guarded by mu_
  std::mutex auth_;
  std::mutex httpMu_;
  std::unique_ptr<platform::http::Client> own_;  // guarded by httpMu_
};

// The decoders of the cloud's replies, open to the fuzz target: the reply
// envelope (code, msg, result) and the device list's result.
struct Envelope {
  std::int64_t Code = 0;
  std::string Msg;
  std::optional<nlohmann::json> Result;
};
[[nodiscard]] platform::Result<Envelope> decodeEnvelope(std::string_view body);
[[nodiscard]] platform::Result<std::vector<Device>> decodeDeviceList(const nlohmann::json& result);

}  // namespace brivanta::drivers::vesync
