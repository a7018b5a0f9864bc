#pragma once
// Setup is the node's commissioning secret and identity, made once and kept in
// setup.json: the setup passcode, the discriminator and the unique ID that
// Basic Information reports. This package draws a new one, checks one, turns
// it into the onboarding payload and the two codes a user types or scans, and
// encodes it as the one-line JSON of setup.json. Reading and creating the file
// itself belongs to the program.
//
// Thread-safety: Setup is a plain value; the functions keep no state.
// Errors: New returns the random source's error unchanged; Codes returns the
// onboarding payload's error unchanged; FromJSON returns the decoder's message
// ("json: ..."). None of them checks Valid except Codes, through the payload.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/random.h"
#include "tandrel/onboarding/payload.h"

namespace brivanta::setupcode {

// The manual pairing code as shown ("3497-011-2332") and the QR text
// ("MT:" and base-38).
struct CodeTexts {
  std::string Manual;
  std::string QR;
};

struct Setup {
  std::uint32_t Passcode = 0;       // 1..99999998 and not a refused value
  std::uint16_t Discriminator = 0;  // 12 bits
  std::string UniqueID;             // 1 to 16 bytes

  // The passcode is allowed, the discriminator fits 12 bits and the unique ID
  // has 1 to 16 bytes.
  [[nodiscard]] bool Valid() const;

  // Version 0, vendor 0xFFF1, product 0x8000, the standard commissioning flow,
  // on-network discovery only, the full discriminator and the passcode.
  [[nodiscard]] tandrel::onboarding::Payload Payload() const;

  // The payload's manual code, an 11-digit one shown as 4-3-4 digits joined by
  // "-", and its QR text unchanged.
  [[nodiscard]] platform::Result<CodeTexts> Codes() const;
};

// Draws a new setup from rand: a passcode (the top 27 bits of 4 big-endian
// bytes; refused values are thrown away and drawn again), a discriminator
// (the low 12 bits of 2 big-endian bytes) and, when unique_id is empty, a
// unique ID of the 12 upper-case hexadecimal digits of 6 more bytes.
[[nodiscard]] platform::Result<Setup> New(const platform::RandomReader& rand, std::string_view unique_id);

// The record as compact JSON, keys "passcode", "discriminator", "uniqueID" in
// that order; no line end.
[[nodiscard]] std::string ToJSON(const Setup& s);

// Decodes one JSON object: keys match without regard to letter case, unknown
// keys are ignored, missing keys and nulls leave the zero value. The result is
// not checked with Valid.
[[nodiscard]] platform::Result<Setup> FromJSON(std::string_view text);

}  // namespace brivanta::setupcode
