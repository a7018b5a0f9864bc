#pragma once
// The signed address of a Hatch device's MQTT-over-WebSocket link: AWS
// Signature Version 4 in its query-string form for the IoT data endpoint
// ("iotdevicegateway"), as the account's temporary credentials sign it.
//
//   std::string url = hatch::PresignMQTT(host, "us-east-1", now, id, secret, token);
//
// The address holds the credential's signature and the session token: it is
// a secret, for the dial alone, never for a log line or an error text.
//
// Thread-safety: pure functions.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/hash.h"

namespace brivanta::drivers::hatch {

// "wss://HOST/mqtt?X-Amz-Algorithm=...&X-Amz-Signature=..." with
// "&X-Amz-Security-Token=..." appended, unsigned, when token is not empty;
// no expiry parameter.
[[nodiscard]] std::string PresignMQTT(std::string_view host, std::string_view region,
                                      std::chrono::system_clock::time_point now, std::string_view accessKeyID,
                                      std::string_view secretKey, std::string_view sessionToken);

// HMAC-SHA256 of text under key.
[[nodiscard]] platform::Sha256Digest hmacSHA(std::span<const std::uint8_t> key, std::string_view text);
// Percent-encoding as AWS signing wants it: letters, digits, "-", "_", "."
// and "~" stay; every other byte is "%XX" in upper case (a blank "%20").
[[nodiscard]] std::string awsEscape(std::string_view text);

}  // namespace brivanta::drivers::hatch
