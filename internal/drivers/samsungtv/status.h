#pragma once
// The TV's status over plain HTTP on port 8001: whether its screen is on.
//
//   bool on = samsungtv::On(ctx, nullptr, "192.168.1.40");
//
// Thread-safety: keeps no state.
// Errors: Status's below; On counts any failure as off.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace brivanta::drivers::samsungtv {

inline constexpr std::uint16_t kStatusPort = 8001;
inline constexpr std::chrono::seconds kStatusLimit{3};
inline constexpr std::size_t kStatusBodyLimit = 65536;

// The PowerState of a status reply ("" when the device has none); nothing
// for a body that is not such an object.
[[nodiscard]] std::optional<std::string> DecodePowerState(std::string_view body);

// GET /api/v2/ on host:8001 with client (none: the local client bounded by
// 3 s): whether the TV answered 200 and reports no power state or "on".
// Errors: "samsungtv: the TV's status didn't answer: <cause>" for no answer,
// "samsungtv: the TV's status: <problem>" for a bad one.
[[nodiscard]] platform::Result<bool> Status(const platform::Context& ctx, const platform::http::Client* client,
                                            std::string_view host);
// Status with any failure counting as off.
[[nodiscard]] bool On(const platform::Context& ctx, const platform::http::Client* client, std::string_view host);

}  // namespace brivanta::drivers::samsungtv
