#pragma once
// Answering a Shelly's HTTP authentication challenge: Basic, or digest access
// authentication with MD5 or SHA-256 and the "auth" quality of protection.
// These are pure functions of the challenge, the request and the
// credentials; the client draws the client nonce and sends the answer.
//
//   auto v = shelly::answer(resp.Header("WWW-Authenticate"), "/rpc/Shelly.GetStatus",
//                           {.Gen = 2, .User = "", .Password = pw}, cnonce);
//
// A device that speaks digest (the second generation and later) is never
// answered with Basic: a challenge asking for Basic from such a device would
// carry the password in the clear to whoever sent it, so it is refused.
//
// Thread-safety: pure functions.
// Errors: answer gives ErrPassword for an empty or unknown scheme (and for
// Basic from a digest device), and "shelly: digest algorithm \"<name>\" isn't
// supported" for an algorithm other than MD5 and SHA-256.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivanta::drivers::shelly {

// "shelly: the device wants its password, or refused the one saved".
extern const platform::Error ErrPassword;

// Who answers: the device's generation (0 while unknown), the user name
// (empty: "admin"; only a first-generation device has another) and the
// password.
struct Credentials {
  std::int64_t Gen = 0;
  std::string User{};
  std::string Password{};
};

// The challenge's parameters after its scheme: keys lower-cased, values
// trimmed and unquoted, a repeated key keeping its last value.
[[nodiscard]] std::map<std::string, std::string> params(std::string_view rest);

// "Basic " and the Base64 of user, ":" and password.
[[nodiscard]] std::string basic(std::string_view user, std::string_view password);

// The Authorization value answering challenge for a GET of uri (the path and
// query as sent); cnonce is the client nonce a digest answer carries.
[[nodiscard]] platform::Result<std::string> answer(std::string_view challenge, std::string_view uri,
                                                   const Credentials& c, std::string_view cnonce);

}  // namespace brivanta::drivers::shelly
