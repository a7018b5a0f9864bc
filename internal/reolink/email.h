#pragma once
// The documents of a camera's mail alerts, without a camera: reading the
// mail settings and the mail schedule from a reply, and writing them back.
// The camera operations are methods of Conn (Email, SetEmail, EmailTask,
// SetEmailTask, TestEmail).
//
// Thread-safety: pure functions.
// Errors: a reply without the document gives an error wrapping ErrNoEmail
// ("... (no settings)", "... (no email times)"); a schedule that does not
// decode gives "reolink: the camera's email times: <cause>".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/reolink/types.h"
#include "platform/error.h"

namespace brivanta::reolink::detail {

[[nodiscard]] platform::Result<Email> parseEmail(std::span<const std::uint8_t> body);
// The whole mail-settings document, values escaped; the camera's limits
// (SenderMax, PasswordMax) are not written.
[[nodiscard]] std::string emailXML(const Email& e);
[[nodiscard]] platform::Result<EmailTask> parseEmailTask(std::string_view body);
[[nodiscard]] std::string emailTaskXML(bool enable, const std::vector<EmailSlot>& slots);

}  // namespace brivanta::reolink::detail
