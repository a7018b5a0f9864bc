#pragma once
// What a camera's alarm reports and wake posts mean, and its battery
// document. The camera operations (Alarms, Webhook, SetWebhook, Battery) are
// methods of Conn.
//
// Thread-safety: pure functions.
// Errors: ParseWebhook gives "reolink: a webhook post that isn't JSON: %w"
// and "reolink: a webhook post from another camera"; parseBattery gives
// "reolink: battery: %w" and "reolink: battery: no batteryPercent from 0 to
// 100".
#include <span>
#include <string_view>

#include "internal/reolink/types.h"
#include "platform/error.h"

namespace brivanta::reolink {

// The event a camera's wake post means; uid is the camera's own (may be empty).
[[nodiscard]] platform::Result<Event> ParseWebhook(std::string_view body, std::string_view uid);

namespace detail {
struct Alarm {
  Event event;
  bool present = false;  // any alarm element for channel 0
};
[[nodiscard]] Alarm parseAlarms(std::string_view doc);
[[nodiscard]] platform::Result<reolink::Battery> parseBattery(std::string_view doc);
}  // namespace detail

}  // namespace brivanta::reolink
