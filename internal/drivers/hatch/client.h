#pragma once
// One Hatch account on the Hatch cloud's REST interface: sign-in (kept in
// memory only, again once after a 401), the account's devices and a
// device's routines, the IoT token, and the temporary AWS credentials that
// Amazon Cognito gives for it.
//
//   auto c = hatch::NewClient(hatch::SettingsFromEnvironment(), &http, email, password);
//   auto devices = c->Devices(ctx);
//
// The hosts are settings (SettingsFromEnvironment): the REST base
// (BRIVANTA_HATCH_REST), Cognito Identity's address with "{region}" where
// the region goes (BRIVANTA_HATCH_COGNITO) and its login-provider name
// (BRIVANTA_HATCH_COGNITO_PROVIDER); a call whose host is unset says so.
// BRIVANTA_HATCH_ROOTS names a PEM file of the roots the REST and Cognito
// calls and the devices' AWS IoT links trust instead of the system's (one
// that cannot be read trusts nothing).
//
// Thread-safety: every method from any number of tasks; the token is read
// and written under mu_, no exchange runs under it.
// Errors: ErrRefused; "hatch: <method> <path>: status <n>", "hatch: <path>:
// bad reply", "hatch: odd IoT endpoint or region", "hatch: no AWS
// credentials in the reply", ErrNoSetting's texts; transport errors
// unchanged. The password, the tokens and the credentials never appear in
// one.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace brivanta::drivers::hatch {

extern const platform::Error ErrRefused;  // "hatch: the email or password was refused"

struct Settings {
  std::string Rest;      // BRIVANTA_HATCH_REST: "https://host/", with the trailing slash
  std::string Cognito;   // BRIVANTA_HATCH_COGNITO: "https://cognito-identity.{region}.example/"
  std::string Provider;  // BRIVANTA_HATCH_COGNITO_PROVIDER
  std::string RootsPEM;  // the file BRIVANTA_HATCH_ROOTS names; empty: the system's roots
};
[[nodiscard]] Settings SettingsFromEnvironment();

struct DeviceInfo {
  std::int64_t ID = 0;  // "id"
  std::string Name;     // "name"
  std::string Product;  // "product"
  std::string Thing;    // "thingName"
  std::string MAC;      // "macAddress"
};
struct Routine {
  std::int64_t ID = 0;
  std::string Type;
  std::int64_t DisplayOrder = 0;
  bool Button0 = false;
};
struct IotToken {
  std::string Endpoint, IdentityID, Region, Token;
};
struct Creds {
  std::string AccessKeyID, SecretKey, SessionToken;
};

// The product codes the device list asks for, in order.
inline constexpr const char* kProducts[] = {"restPlus", "riot", "riotPlus", "restoreIot"};

// A device of the Rest+ kind (the product code "restPlus").
[[nodiscard]] bool IsRestPlus(const DeviceInfo& d);

// The pure decoders of the replies' payloads, shared with the fuzz target;
// errBadReply for a misfit, which the client names with the path.
extern const platform::Error errBadReply;
[[nodiscard]] platform::Result<std::vector<DeviceInfo>> decodeDevices(const nlohmann::json& payload);
// Sorted by display order, favourites and ring routines kept.
[[nodiscard]] platform::Result<std::vector<Routine>> decodeRoutines(const nlohmann::json& payload);
[[nodiscard]] platform::Result<IotToken> decodeToken(const nlohmann::json& payload);
[[nodiscard]] platform::Result<Creds> decodeCreds(const nlohmann::json& reply);

class Client {
 public:
  const platform::http::Client* HTTP = nullptr;  // null: a client with a 30 s limit per request
  std::string Base;                              // the REST base, "/"-terminated
  std::string Email, Password;
  std::string Cognito;   // Cognito Identity's address, "{region}" replaced
  std::string Provider;  // Cognito's login-provider name for its own tokens
  // Roots trusted instead of the system's, by the client's own HTTP client
  // (HTTP null) and by the devices' AWS IoT links; empty: the system's.
  std::string RootsPEM;

  [[nodiscard]] platform::Result<void> Login(const platform::Context& ctx);
  [[nodiscard]] platform::Result<std::vector<DeviceInfo>> Devices(const platform::Context& ctx);
  [[nodiscard]] platform::Result<std::vector<Routine>> Routines(const platform::Context& ctx, std::string_view mac);
  [[nodiscard]] platform::Result<IotToken> Token(const platform::Context& ctx);
  [[nodiscard]] platform::Result<Creds> Credentials(const platform::Context& ctx, const IotToken& t);

 private:
  // One exchange: its status, its error, and the 2xx reply's JSON.
  struct answer {
    int status = 0;
    std::optional<platform::Error> err;
    nlohmann::json reply;
  };
  [[nodiscard]] answer request(const platform::Context& ctx, const std::string& method, const std::string& url,
                               const platform::http::Headers& extra, const nlohmann::json* body);
  // The authenticated GET's "payload", null when missing.
  [[nodiscard]] platform::Result<nlohmann::json> get(const platform::Context& ctx, const std::string& path);
  [[nodiscard]] std::string token();

  [[nodiscard]] const platform::http::Client& http();

  std::mutex mu_;
  std::string token_;  // guarded by mu_
  std::unique_ptr<platform::http::Client> own_;  // guarded by mu_: made on the first call without HTTP
};

// A client with the settings' hosts and the glue's account.
[[nodiscard]] std::shared_ptr<Client> NewClient(const Settings& s, const platform::http::Client* http, std::string email,
                               std::string password);

}  // namespace brivanta::drivers::hatch
