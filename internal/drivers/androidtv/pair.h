#pragma once
// The pairing exchange's messages and the secret that proves to the TV that
// the user read the code off its screen. The exchange runs four steps on the
// pairing connection; each message carries the protocol version, the status
// 200 and one step's field, and each reply must carry status 200 and the
// step's reply field.
//
// Thread-safety: pure functions.
// Errors: "TV refused pairing" (400), "TV rejected the pairing configuration"
// (401), "TV rejected the code" (402), "TV answered pairing status %d",
// "unexpected pairing reply, wanted field %d"; for the code "code %q should
// be six hex characters" and "code %s doesn't match this pairing; check it
// on screen".
#include <cstdint>
#include <span>
#include <string_view>

#include "internal/drivers/androidtv/proto.h"
#include "platform/error.h"
#include "platform/hash.h"

namespace brivanta::drivers::androidtv {

enum class PairStep : std::uint8_t { kRequest, kOptions, kConfiguration, kSecret };

// The field a step's reply must carry.
[[nodiscard]] std::uint64_t replyField(PairStep step);

// The body of a pairing message. clientName is read by the request, secret
// by the secret step only.
[[nodiscard]] Bytes pairMessage(PairStep step, std::string_view clientName = {},
                                std::span<const std::uint8_t> secret = {});

// Checks one decoded reply to step.
[[nodiscard]] platform::Result<void> checkPairReply(const Fields& reply, PairStep step);

// An RSA public key as unsigned big-endian numbers.
struct RSAPublic {
  Bytes modulus;
  Bytes exponent;
};

// The 32-byte secret of step 4 from both public keys and the code the TV
// shows; a code that does not fit the keys fails before the TV sees it.
[[nodiscard]] platform::Result<platform::Sha256Digest> secretFor(const RSAPublic& client, const RSAPublic& tv,
                                                                  std::string_view code);

}  // namespace brivanta::drivers::androidtv
