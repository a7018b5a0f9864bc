#pragma once
// Where alerts' messages go besides Home: an ntfy topic (here) and the push
// service that reaches the phones whose app turned notifications on
// (push.h).
//
// Thread-safety: Ntfy holds no mutable state; any number of posts may run at
// once.
// Errors: Notify gives "ntfy: " and the cause, or "ntfy: 429 Too Many
// Requests: <the server's text>"; never the topic's address or the token.
#include <memory>
#include <string>

#include "internal/helper/push.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace brivanta::helper {

// An ntfy topic that alerts' messages are posted to.
struct Ntfy {
  std::string URL;    // the topic's full address
  std::string Token;  // an access token, or empty; a secret: only ever sent
  // The client to use; none: a client whose requests end after 15 s.
  std::shared_ptr<const platform::http::Client> Client{};

  // Posts one message; returns when the server answered or the post failed.
  // There is no retry.
  [[nodiscard]] platform::Result<void> Notify(const platform::Context& ctx, const std::string& message) const;
};

}  // namespace brivanta::helper
