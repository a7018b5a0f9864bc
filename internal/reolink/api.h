#pragma once
// API is one signed-in conversation with a camera's JSON web API at
// "/api.cgi", used while a new camera is set up: sign in with the factory
// user, set the password, read what the camera is and how it is linked, hand
// it the Wi-Fi, sign out. Each request is one POST of one command; a
// redirect is taken as the answer itself.
//
//   API api("https://192.168.1.20/api.cgi", {.timeout = 10s});
//   if (auto r = api.Login(ctx, "admin", ""); !r) ...
//   auto info = api.DevInfo(ctx);
//   api.Logout(ctx);
//
// Thread-safety: one task at a time; no lock.
// Errors: "reolink: %s: couldn't reach the camera", "reolink: %s: couldn't
// read the camera's answer", "reolink: %s: HTTP %d", "reolink: %s: not the
// camera's answer", "reolink: %s: unexpected camera answer", a refusal that
// carries an APIError (platform::As<APIError>) and reads "reolink: %s:
// camera refused the request (%d)"; a refused sign-in is ErrRefused. The
// token and the passwords never appear in an error.
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace brivanta::reolink {

// A refusal: the command as sent, the reply's code and its error object.
struct APIError {
  std::string Cmd;
  int Code = 0;
  std::string Detail;
  int RspCode = 0;
  [[nodiscard]] std::string Error() const;
};

struct DevInfo {
  std::string Model;
  std::string Name;
  std::string Serial;
  int Wifi = 0;  // 1 when the camera has Wi-Fi
  std::string Firm;
};

struct Link {
  std::string ActiveLink;  // such as "wifi"
  std::string MAC;
};

class API {
 public:
  // base: "https://<address>/api.cgi" (IPv6 in brackets); opts: the caller's
  // client settings (time-out, TLS); redirects are never followed.
  API(std::string base, platform::http::ClientOptions opts);

  std::string Base;

  [[nodiscard]] platform::Result<void> Login(const platform::Context& ctx, std::string_view user,
                                             std::string_view password);
  // Signs out when signed in, even while ctx is being cancelled; clears the token.
  void Logout(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> SetPassword(const platform::Context& ctx, std::string_view user,
                                                   std::string_view oldPassword, std::string_view newPassword);
  [[nodiscard]] platform::Result<reolink::DevInfo> DevInfo(const platform::Context& ctx);
  [[nodiscard]] platform::Result<Link> LocalLink(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> SetWifi(const platform::Context& ctx, std::string_view ssid,
                                               std::string_view password);
  // Forgets the token without telling the camera (after a password change).
  void ClearToken() { token_.clear(); }
  [[nodiscard]] bool SignedIn() const { return !token_.empty(); }

 private:
  using Fill = std::function<platform::Result<void>(std::string_view value)>;
  // One command; the raw JSON of its value.
  [[nodiscard]] platform::Result<std::string> post(const platform::Context& ctx, std::string_view cmd,
                                                   std::string_view token, std::string_view paramsJSON);
  [[nodiscard]] platform::Result<void> call(const platform::Context& ctx, std::string_view cmd,
                                            std::string_view paramsJSON, const Fill& fill);

  std::unique_ptr<platform::http::Client> client_;
  std::string token_;
};

}  // namespace brivanta::reolink
