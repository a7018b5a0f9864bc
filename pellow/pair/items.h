#pragma once
// The items and error codes of HomeKit pairing messages (pair setup, pair
// verify and the pairings list), all TLV8, and the two-item error answer.
//
// Thread-safety: constants and a pure function.
#include <cstdint>
#include <vector>

namespace pellow::pair {

// Item types.
inline constexpr std::uint8_t kItemMethod = 0;         // one byte: 0/1 pair setup, 3 add, 4 remove, 5 list
inline constexpr std::uint8_t kItemIdentifier = 1;     // a pairing identifier, text bytes
inline constexpr std::uint8_t kItemSalt = 2;           // SRP salt, 16 bytes
inline constexpr std::uint8_t kItemPublicKey = 3;      // SRP A or B, Ed25519 or X25519 key
inline constexpr std::uint8_t kItemProof = 4;          // SRP proof, 64 bytes
inline constexpr std::uint8_t kItemEncryptedData = 5;  // sealed sub-message with its tag
inline constexpr std::uint8_t kItemState = 6;          // one byte: the message number
inline constexpr std::uint8_t kItemError = 7;          // one byte: an error code
inline constexpr std::uint8_t kItemSignature = 10;     // Ed25519 signature, 64 bytes
inline constexpr std::uint8_t kItemPermissions = 11;   // one byte: 1 admin, else a regular user
inline constexpr std::uint8_t kItemSeparator = 255;    // empty, between entries of a list

// Methods.
inline constexpr std::uint8_t kMethodPairSetup = 0;
inline constexpr std::uint8_t kMethodPairSetupAuth = 1;
inline constexpr std::uint8_t kMethodAddPairing = 3;
inline constexpr std::uint8_t kMethodRemovePairing = 4;
inline constexpr std::uint8_t kMethodListPairings = 5;

// Error codes.
inline constexpr std::uint8_t kErrUnknown = 1;         // malformed, unexpected, internal failure
inline constexpr std::uint8_t kErrAuthentication = 2;  // a key, proof, signature or right did not check
inline constexpr std::uint8_t kErrMaxPeers = 4;        // the store refused another pairing
inline constexpr std::uint8_t kErrMaxTries = 5;        // too many failed attempts
inline constexpr std::uint8_t kErrUnavailable = 6;     // already paired
inline constexpr std::uint8_t kErrBusy = 7;            // another pair setup is under way

// The error answer: the items state and error, in that order
// (06 01 state 07 01 code).
[[nodiscard]] std::vector<std::uint8_t> Reply(std::uint8_t state, std::uint8_t code);

// The state of the error answer to a message that does not fit: the next
// message number after what was received, (max(s, 1) + 1) mod 256, where s is
// the received state byte or -1 when there was none.
[[nodiscard]] std::uint8_t UnexpectedState(int s);

}  // namespace pellow::pair
