#pragma once
// The CASE messages (Sigma1, Sigma2, Sigma3, Sigma2_Resume), the TBEData
// structure encrypted inside Sigma2 and Sigma3, the TBSData they sign, the
// authenticated cipher that seals them, and the labels and nonces of the key
// derivations. Internal to package sigma; the handshake (handshake.h) uses
// them.
//
// Every message is one anonymous TLV structure with context-tagged members in
// ascending order. Decoders read with the TLV tree: the first member of a tag
// counts, unknown tags are ignored, and any bad or missing member gives the
// single error ErrMalformed with no detail.
//
// Thread-safety: plain values and pure functions.
// Lifetime: decoded records own copies of their bytes.
// Errors: encoders give the TLV writer's errors; decoders ErrMalformed.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cipher.h"
#include "platform/error.h"
#include "tandrel/pase/params.h"
#include "tandrel/sigma/fabric.h"

namespace tandrel::sigma {

using Random32 = std::array<std::uint8_t, 32>;
using PubKey65 = std::array<std::uint8_t, 65>;
using ResumptionID16 = std::array<std::uint8_t, 16>;
using MIC16 = std::array<std::uint8_t, 16>;
using Signature64 = std::array<std::uint8_t, 64>;

// HKDF infos and AES-CCM nonces of CASE, ASCII without terminator.
inline constexpr std::string_view kS2KInfo = "Sigma2";
inline constexpr std::string_view kS3KInfo = "Sigma3";
inline constexpr std::string_view kSessionInfo = "SessionKeys";
inline constexpr std::string_view kResumeSessionInfo = "SessionResumptionKeys";
inline constexpr std::string_view kResume1Info = "Sigma1_Resume";
inline constexpr std::string_view kResume2Info = "Sigma2_Resume";
inline constexpr std::string_view kSigma2Nonce = "NCASE_Sigma2N";
inline constexpr std::string_view kSigma3Nonce = "NCASE_Sigma3N";
inline constexpr std::string_view kResume1Nonce = "NCASE_SigmaS1";
inline constexpr std::string_view kResume2Nonce = "NCASE_SigmaS2";

inline ByteView text(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Encrypted2 and Encrypted3 carry at least the 16-byte tag and one byte.
inline constexpr std::size_t kMinEncrypted = 17;
inline constexpr std::size_t kMaxEncrypted = 2048;

struct sigma1 {
  Random32 InitiatorRandom{};
  std::uint16_t InitiatorSessionID = 0;
  Random32 DestinationID{};
  PubKey65 InitiatorEphPubKey{};
  std::optional<pase::SessionParams> Params;
  // Both set for a resumption request, neither otherwise; the encoder writes
  // both members exactly when ResumptionID is set.
  std::optional<ResumptionID16> ResumptionID;
  std::optional<MIC16> InitiatorResumeMIC;

  [[nodiscard]] platform::Result<Bytes> marshal() const;
  [[nodiscard]] platform::Result<void> unmarshal(ByteView payload);
};

struct sigma2 {
  Random32 ResponderRandom{};
  std::uint16_t ResponderSessionID = 0;
  PubKey65 ResponderEphPubKey{};
  Bytes Encrypted2;  // TBEData2 sealed under S2K, tag included
  std::optional<pase::SessionParams> Params;

  [[nodiscard]] platform::Result<Bytes> marshal() const;
  [[nodiscard]] platform::Result<void> unmarshal(ByteView payload);
};

struct sigma2Resume {
  ResumptionID16 ResumptionID{};  // the new ID
  MIC16 Sigma2ResumeMIC{};
  std::uint16_t ResponderSessionID = 0;
  std::optional<pase::SessionParams> Params;

  [[nodiscard]] platform::Result<Bytes> marshal() const;
  [[nodiscard]] platform::Result<void> unmarshal(ByteView payload);
};

// TBEData2 (with a resumption ID) and TBEData3 (without).
struct tbe {
  Bytes NOC;
  std::optional<Bytes> ICAC;  // an empty member decodes as absent
  Signature64 Signature{};
  std::optional<ResumptionID16> ResumptionID;

  [[nodiscard]] platform::Result<Bytes> marshal() const;
  // needResumptionID: TBEData2 must carry tag 4.
  [[nodiscard]] platform::Result<void> unmarshal(ByteView payload, bool needResumptionID);
};

// Sigma3: one member, the encrypted TBEData3.
[[nodiscard]] platform::Result<Bytes> sigma3Marshal(ByteView encrypted);
[[nodiscard]] platform::Result<Bytes> sigma3Unmarshal(ByteView payload);

// TBSData: the signer's NOC, its ICAC (when it has one), its ephemeral key,
// the other side's ephemeral key; nullopt when the writer fails.
[[nodiscard]] std::optional<Bytes> tbs(ByteView noc, const std::optional<Bytes>& icac, ByteView own_eph,
                                       ByteView peer_eph);

// AES-128-CCM with a 13-byte nonce and a 16-byte tag.
[[nodiscard]] platform::Result<std::unique_ptr<platform::Aead>> aead(ByteView key);

}  // namespace tandrel::sigma
