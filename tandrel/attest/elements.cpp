/*
 * Encodes the two payloads as TLV structures with ascending context tags. Both public functions
 * take the same path: they test the required inputs, write the fixed fields, add the optional ones
 * that have content, and let finish close the writer and check the size.
 */
#include "tandrel/attest/elements.h"

#include "tandrel/tlv/writer.h"

namespace tandrel::attest {

// One object serves both functions, so a caller can recognise it with platform::Is instead of
// comparing texts.
const platform::Error ErrElements = platform::Error::Sentinel("attest: missing value or nonce of the wrong size");

namespace {

// The limit applies to the encoded size, headers included, which is known only once the writer is
// done. Exactly 900 bytes pass, and the writer's own errors go through unchanged.
platform::Result<std::vector<std::uint8_t>> finish(tlv::Writer&& w) {
  auto out = std::move(w).Finish();
  if (!out) return out;
  if (out->size() > kMaxElements) return platform::Fail(platform::Error("attest: elements longer than 900 bytes"));
  return out;
}

void optional(tlv::Writer& w, std::uint8_t tag, std::span<const std::uint8_t> v) {
  if (!v.empty()) w.OctetString(tlv::Context(tag), v);
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> AttestationElements(std::span<const std::uint8_t> declaration,
                                                                std::span<const std::uint8_t> nonce,
                                                                std::uint32_t timestamp,
                                                                std::span<const std::uint8_t> firmware) {
  if (declaration.empty() || nonce.size() != 32) return platform::Fail(ErrElements);
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), declaration);
  w.OctetString(tlv::Context(2), nonce);
  // Not optional: a zero timestamp is still written, as 24 03 00.
  w.Uint(tlv::Context(3), timestamp);
  optional(w, 4, firmware);
  w.End();
  return finish(std::move(w));
}

platform::Result<std::vector<std::uint8_t>> NOCSRElements(std::span<const std::uint8_t> csr,
                                                          std::span<const std::uint8_t> nonce,
                                                          std::span<const std::uint8_t> vendor1,
                                                          std::span<const std::uint8_t> vendor2,
                                                          std::span<const std::uint8_t> vendor3) {
  if (csr.empty() || nonce.size() != 32) return platform::Fail(ErrElements);
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), csr);
  w.OctetString(tlv::Context(2), nonce);
  // An empty value leaves a gap and the later ones keep their tags.
  optional(w, 3, vendor1);
  optional(w, 4, vendor2);
  optional(w, 5, vendor3);
  w.End();
  return finish(std::move(w));
}

}  // namespace tandrel::attest
