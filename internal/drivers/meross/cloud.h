#pragma once
// The maker's cloud, used once while a plug is added: sign in with the
// account's e-mail and password (only the password's MD5 is sent), which
// gives the account key that signs every local message, then the account's
// device list. Every request is a signed POST of Base64 parameters.
//
//   meross::Cloud c;
//   c.Settings = meross::SettingsFromEnvironment();
//   auto in = c.SignIn(ctx, "me@example.com", password);   // key and host
//   auto list = c.Devices(ctx);
//
// The app secret and the cloud's default host are not built in: they are
// settings the deployment supplies (CloudSettings). Without them the
// sign-in says which is missing and sends nothing. The host a sign-in
// answer moves the account to is taken only when it is a plain host name
// under the maker's domain, so the credentials never go anywhere else.
//
// Thread-safety: a Cloud belongs to one task at a time.
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: ErrWrongLogin and ErrTwoStep by identity; "meross cloud: <path>:
// HTTP <status>", "meross cloud: <path>: <cause>" for an answer that does
// not decode, "meross cloud: sign-in failed (status <n>)", "meross cloud:
// the account's region kept moving", "meross cloud: not signed in",
// "meross cloud: device list (status <n>)", the settings' and the region
// check's texts; transport and random-source errors unchanged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/random.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::meross {

extern const platform::Error ErrWrongLogin;  // "meross: wrong email or password"
extern const platform::Error ErrTwoStep;     // "meross: the account asks for a two-step code"

// The MD5 digest of text as 32 lower-case hex digits.
[[nodiscard]] std::string md5hex(std::string_view text);
// n bytes of src (the secure source when empty) as 2n lower-case hex
// digits; a failed read is the error.
[[nodiscard]] platform::Result<std::string> randomHex(const platform::RandomReader& src, std::size_t n);

// What the deployment tells the cloud client; see SettingsFromEnvironment.
struct CloudSettings {
  // The 16 letters and digits the cloud expects in every request signature.
  std::string AppSecret{};
  // The cloud API's default host, with an optional ":port".
  std::string Host{};
  // The maker's domain: a region host must be it or a name under it. Empty:
  // Host's name without its first label when it has three or more, else
  // Host's name.
  std::string Domain{};
  // PEM roots trusted for the cloud instead of the system's; empty: the
  // system's.
  std::string RootsPEM{};
};

// BRIVANTA_MEROSS_APP_SECRET, BRIVANTA_MEROSS_CLOUD (the host),
// BRIVANTA_MEROSS_DOMAIN and BRIVANTA_MEROSS_ROOTS (a PEM file; one that
// cannot be read trusts nothing).
[[nodiscard]] CloudSettings SettingsFromEnvironment();

// The domain region hosts must lie under: s.Domain, or the one derived from
// s.Host as CloudSettings says; lower case.
[[nodiscard]] std::string makerDomain(const CloudSettings& s);
// The host a sign-in answer's domain names, when it is a host name (no
// port, path or user) equal to domain or under it; else the error "meross
// cloud: the account's region <quoted> isn't a host under <domain>". A
// leading "https://" or "http://" (any case) and one trailing "/" are
// dropped first.
[[nodiscard]] platform::Result<std::string> regionHost(std::string_view answered, std::string_view domain);

// One entry of the account's device list.
struct CloudDevice {
  std::string UUID{};      // "uuid": the device ID
  std::string Name{};      // "devName"
  std::string Type{};      // "deviceType": "mss…" for plugs and strips
  std::int64_t Online = 0;  // "onlineStatus"
  std::vector<std::string> Channels{};  // "channels": each channel's "devName"
};

// How many outlets d has: 0 unless its type begins with "mss" in any case;
// then its channel count, at least 1.
[[nodiscard]] int Outlets(const CloudDevice& d);

// What a successful sign-in gives.
struct SignedIn {
  std::string Key{};   // the account key
  std::string Host{};  // the host that answered
};

// One answer of the cloud.
struct cloudReply {
  std::int64_t APIStatus = 0;
  std::string Info{};
  std::string Data{};  // the raw JSON text of "data"; empty when absent
};

struct Cloud {
  // The cloud's host; empty: Settings.Host, stored here on first use.
  std::string Host{};
  // Empty: a client of the package's own with a 30 s limit per request,
  // trusting Settings.RootsPEM.
  const platform::http::Client* HTTP = nullptr;
  // Empty: the system's wall clock.
  std::function<platform::Clock::WallTime()> Now{};
  // Empty: the secure source.
  platform::RandomReader Rand{};
  CloudSettings Settings{};

  [[nodiscard]] platform::Result<SignedIn> SignIn(const platform::Context& ctx, const std::string& email,
                                                  const std::string& password);
  // Requires a successful SignIn first.
  [[nodiscard]] platform::Result<std::vector<CloudDevice>> Devices(const platform::Context& ctx);

  // One signed request with params (a JSON value) and token.
  [[nodiscard]] platform::Result<cloudReply> post(const platform::Context& ctx, const std::string& path,
                                                  const std::string& token, const nlohmann::json& params);

 private:
  std::string token_{};  // empty: not signed in
  std::shared_ptr<const platform::http::Client> own_{};
};

// At most this much of a cloud answer is read.
inline constexpr std::size_t kCloudBodyLimit = 4u << 20;

}  // namespace brivanta::drivers::meross
