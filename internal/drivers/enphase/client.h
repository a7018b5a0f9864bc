#pragma once
// Client reads one Enphase IQ Gateway: its identity (/info.xml) and its
// production and consumption (/production.json). A gateway added with a
// certificate pin is spoken to over HTTPS, and every connection is accepted
// only when the gateway's certificate has that SHA-256 digest (the pin taken
// when it was added); firmware 7 and later also wants a bearer token, which
// the Enlighten cloud hands out for the user's e-mail address and password.
// The token is renewed when it runs out within 7 days (at most one sign-in an
// hour) and after the gateway refused it; each renewed token goes to Saved.
//
//   enphase::Client c({.Host = "192.168.1.50", .Serial = "122233445566", .Pin = pin,
//                      .Email = email, .Password = password});
//   c.Resume(savedToken);
//   auto r = c.Read(ctx);   // r->Production, r->Consumption, ...
//
// Thread-safety: Read, GetInfo and Resume may run at once; the token and the
// time of the last sign-in are guarded by the client's lock, which is never
// held during a request or while Saved or Logf runs.
// Lifetime: the HTTP clients given are shared; Saved and Logf are called on
// the reading task.
// Errors: the texts below, each starting "enphase: "; a request that got no
// answer reads "enphase: <path>: <cause>", a refused certificate's cause
// reading "enphase: the gateway's certificate changed; add it again".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/log.h"

namespace brivanta::drivers::enphase {

// A gateway request's whole time, and a sign-in's.
inline constexpr std::chrono::seconds kGatewayTimeout{15};
inline constexpr std::chrono::seconds kCloudTimeout{30};
// Every answer body is read up to this.
inline constexpr std::size_t kBodyLimit = 1u << 20;
// A token is renewed this long before it runs out, and a sign-in is tried at
// most once in kLoginGap.
inline constexpr std::chrono::hours kRenewBefore{7 * 24};
inline constexpr std::chrono::hours kLoginGap{1};

// Where the Enlighten cloud is reached: the sign-in's and the token's URLs.
struct Enlighten {
  std::string LoginURL = "https://enlighten.enphaseenergy.com/login/login.json";
  std::string TokenURL = "https://entrez.enphaseenergy.com/tokens";
};
// The program's: Enlighten{} with BRIVANTA_ENPHASE_LOGIN_URL and
// BRIVANTA_ENPHASE_TOKEN_URL in place of the URLs when set, for tests.
[[nodiscard]] Enlighten enlightenFromEnv();
// The cloud's HTTP client: 30 s a request, the system's roots (or the PEM
// file BRIVANTA_ENPHASE_ROOTS names, for tests), HTTPS only.
[[nodiscard]] std::shared_ptr<const platform::http::Client> cloudHTTP();

struct Info {
  std::string Serial;      // sn
  std::string PartNumber;  // pn
  std::string Software;    // software, such as D7.6.175
  // The firmware's major version: leading D and R (either case) dropped, the
  // number before the first dot; 0 when it is none.
  [[nodiscard]] int Major() const;
};

struct Reading {
  double Production = 0;     // watts now, not below 0
  double Consumption = 0;    // watts now, as reported (may be below 0)
  double ProductionWh = 0;   // lifetime, not below 0
  double ConsumptionWh = 0;  // lifetime, not below 0
  bool HasConsumption = false;
  [[nodiscard]] bool Producing() const { return Production > 10; }
};

// SHA-256 of a certificate's DER bytes, 64 lower-case hexadecimal digits.
[[nodiscard]] std::string CertPin(std::span<const std::uint8_t> der);
// The handshake's check: the first certificate's CertPin must equal pin
// (any letter case).
[[nodiscard]] platform::Result<void> checkPin(const std::vector<std::vector<std::uint8_t>>& certs,
                                              std::string_view pin);
// The gateway's HTTP client: 15 s a request, no proxy, and the pin as the only
// check of the gateway's certificate. connectTo routes requests elsewhere
// (tests reach a fake so).
[[nodiscard]] std::shared_ptr<const platform::http::Client> PinnedHTTP(const std::string& pin,
                                                                      std::vector<std::string> connectTo = {});

[[nodiscard]] platform::Result<Info> ParseInfo(std::string_view doc);
[[nodiscard]] platform::Result<Reading> ParseProduction(std::string_view doc);
// When the token runs out, if its payload says ("exp" seconds since 1970,
// after 1970 and within what the system clock holds).
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> TokenExpiry(std::string_view token);
// Signs in to Enlighten and asks for the gateway's token.
[[nodiscard]] platform::Result<std::string> FetchToken(const platform::Context& ctx,
                                                       const platform::http::Client& cloud, const Enlighten& at,
                                                       const std::string& email, const std::string& password,
                                                       const std::string& serial);

class Client {
 public:
  struct Options {
    std::string Host;    // an IP address or host name, no scheme or port
    std::string Serial{};  // sent to the cloud with a token request
    std::string Pin;     // empty: plain HTTP, no token
    std::string Email{}, Password{};
    // Whether the gateway wants a token: with a pin, firmware 7 and later.
    bool NeedsToken = true;
    std::shared_ptr<const platform::http::Client> LAN;    // none: PinnedHTTP(Pin)
    std::shared_ptr<const platform::http::Client> Cloud{};  // none: cloudHTTP()
    Enlighten At = enlightenFromEnv();   // the cloud's URLs
    std::function<void(const std::string& token)> Saved{};  // after each renewal
    platform::LogFunc Logf{};                            // renewal failures kept quiet otherwise
    std::function<std::chrono::system_clock::time_point()> Now{};  // none: the system's
  };
  explicit Client(Options o);

  // Puts a saved token in place before the first read.
  void Resume(const std::string& token);
  [[nodiscard]] platform::Result<Info> GetInfo(const platform::Context& ctx);
  [[nodiscard]] platform::Result<Reading> Read(const platform::Context& ctx);

  [[nodiscard]] const Options& options() const { return o_; }
  // The token in use, for tests.
  [[nodiscard]] std::string TEST_token() const;

 private:
  struct answer {
    std::string body;
    int status = 0;
  };
  [[nodiscard]] platform::Result<answer> get(const platform::Context& ctx, std::string_view path);
  [[nodiscard]] platform::Result<void> renew(const platform::Context& ctx);
  [[nodiscard]] std::chrono::system_clock::time_point now() const;

  // Fixed after construction.
  const Options o_;
  const std::shared_ptr<const platform::http::Client> lan_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string token_;
  std::optional<std::chrono::system_clock::time_point> lastLogin_;
};

}  // namespace brivanta::drivers::enphase
