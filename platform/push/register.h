#pragma once
// The HTTP side of a push installation: the device check-in, the older
// register3 token, the Firebase installation and the FCM web-push
// registration, and all of them in turn for a fresh installation. Each
// request goes through the receiver's Transport.
//
// Thread-safety: pure functions of their arguments.
// Errors: "push: check-in: ...", "push: register3: ...", "push:
// installation: ...", "push: registration: ..." with the HTTP status and
// the first line of the answer, or the transport's error.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/push/receiver.h"

namespace platform::push {

struct CheckinIDs {
  std::uint64_t androidID = 0;
  std::uint64_t securityToken = 0;
};

// The check-in body for ids (zero for a new device) and its answer.
[[nodiscard]] std::string EncodeCheckin(const CheckinIDs& ids);
[[nodiscard]] Result<CheckinIDs> DecodeCheckinAnswer(std::string_view body);
// The IDs a check-in request carries (for the fake).
[[nodiscard]] Result<CheckinIDs> DecodeCheckin(std::string_view body);

[[nodiscard]] Result<CheckinIDs> Checkin(const Context& ctx, const Transport& t, const Config& cfg,
                                         const CheckinIDs& ids);

// The project's sender ID: the second field of the app ID ("1:<sender>:...").
[[nodiscard]] std::string SenderID(std::string_view appID);

// A new installation's credentials: check-in, register3, installation and
// FCM registration, with a new P-256 key and auth secret.
[[nodiscard]] Result<Credentials> RegisterNew(const Context& ctx, const Transport& t, const Config& cfg);

}  // namespace platform::push
