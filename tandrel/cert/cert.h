#pragma once
// Cert is a Matter operational certificate (root, ICA, node and the other
// kinds) decoded from its compact TLV form, with its distinguished names and
// the accessors the rest of the stack uses. Parse reads the TLV form and
// enforces its rules; Marshal writes it back byte for byte; TBS and X509
// rebuild the X.509 DER over which every certificate signature is computed.
//
//   auto c = cert::Parse(noc);
//   if (!c) return ...;                        // wraps cert::ErrMalformed
//   auto [node, found] = c->NodeID();
//
// Thread-safety: a Cert is a plain value; the functions keep no state.
// Lifetime: a Cert owns copies of everything it holds.
// Errors: Parse wraps ErrMalformed ("cert: malformed certificate: <detail>");
// Marshal gives the TLV writer's errors; Sign and CheckSignatureFrom give the
// errors of SignRaw and VerifyRaw (ecdsa.h).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ec.h"
#include "platform/error.h"
#include "tandrel/cert/errors.h"

namespace tandrel::cert {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Time = std::chrono::system_clock::time_point;

// Certificate times count seconds since 2000-01-01 00:00:00 UTC.
[[nodiscard]] Time EpochTime(std::uint32_t seconds);

// One attribute of a distinguished name. Types 1 to 16 are standard text
// attributes (common name ... domain component), 17 to 23 Matter numbers
// (17 node ID, 18 firmware signing ID, 19 ICA ID, 20 root CA ID, 21 fabric
// ID, 22 CASE authenticated tag, 23 VID verification signer ID).
struct Attr {
  std::uint8_t Type = 0;
  bool Printable = false;   // a PrintableString in X.509; types 1 to 16 only
  std::uint64_t Value = 0;  // types 17 to 23
  std::string Text;         // types 1 to 16

  [[nodiscard]] bool IsMatter() const { return Type >= 17 && Type <= 23; }
  friend bool operator==(const Attr&, const Attr&) = default;
};

// A distinguished name; the order of its attributes is significant.
struct DN {
  std::vector<Attr> Attrs;

  // The first attribute of exactly that type, answered for types 17 to 23
  // only; (0, false) otherwise or when absent.
  [[nodiscard]] std::pair<std::uint64_t, bool> Get(std::uint8_t type) const;
  // The CASE authenticated tags (type 22), in order.
  [[nodiscard]] std::vector<std::uint32_t> CATs() const;
  [[nodiscard]] bool Equal(const DN& other) const { return Attrs == other.Attrs; }
};

// The kind of a certificate, decided by its first subject attribute of type
// 17, 18, 19, 20 or 23.
enum class Type : std::uint8_t {
  kUnknown = 0,
  kRoot = 1,
  kICA = 2,
  kNode = 3,
  kFirmwareSigning = 4,
  kVIDSigner = 5,
};

// "unknown", "root", "ICA", "node", "firmware signing", "VID signer".
[[nodiscard]] std::string String(Type t);

struct Cert {
  Bytes SerialNumber;  // the content octets of the X.509 INTEGER, as carried
  DN Issuer;
  std::uint32_t NotBefore = 0;
  std::uint32_t NotAfter = 0;  // 0: no well-defined expiry
  DN Subject;
  Bytes PublicKey;  // 65-byte uncompressed P-256 point
  bool HasBasicConstraints = false;
  bool IsCA = false;
  int PathLen = -1;  // -1: no path length constraint
  bool HasKeyUsage = false;
  std::uint16_t KeyUsage = 0;  // bit i is X.509 KeyUsage named bit i
  // Extended key purposes: 1 serverAuth, 2 clientAuth, 3 codeSigning,
  // 4 emailProtection, 5 timeStamping, 6 OCSPSigning. An absent optional is
  // an absent extension; an empty list a present, empty one.
  std::optional<std::vector<std::uint8_t>> ExtKeyUsage;
  std::optional<Bytes> SubjectKeyID;
  std::optional<Bytes> AuthorityKeyID;
  std::vector<Bytes> FutureExtensions;  // each a whole DER X.509 Extension
  Bytes Signature;                      // r then s, 32 bytes each
  // The extension tags in the order Parse read them (6 once per future
  // extension); both encoders keep that order so signatures still verify.
  std::vector<std::uint8_t> extOrder;

  // The TLV form.
  [[nodiscard]] platform::Result<Bytes> Marshal() const;
  // The DER TBSCertificate and the whole DER Certificate (x509.cpp).
  [[nodiscard]] Bytes TBS() const;
  [[nodiscard]] Bytes X509() const;
  // Signs TBS with key; on success the raw signature replaces Signature.
  [[nodiscard]] platform::Result<void> Sign(const platform::EcPrivateKey& key);
  // VerifyRaw of TBS and Signature under the issuer's public key.
  [[nodiscard]] platform::Result<void> CheckSignatureFrom(ByteView issuer_public_key) const;

  [[nodiscard]] cert::Type Type() const;
  [[nodiscard]] std::pair<std::uint64_t, bool> NodeID() const { return Subject.Get(17); }
  [[nodiscard]] std::pair<std::uint64_t, bool> FabricID() const { return Subject.Get(21); }
  // NotBefore <= t <= NotAfter (NotAfter 0: no end) in whole seconds since
  // the certificate epoch; a time before 2000 is never valid.
  [[nodiscard]] bool ValidAt(Time t) const;

  // The extension tags in encoding order: those read, in reading order, then
  // the other present ones 1 to 5, then the remaining future extensions.
  [[nodiscard]] std::vector<std::uint8_t> extensionOrder() const;
};

// Decodes one TLV certificate of at most 400 bytes.
[[nodiscard]] platform::Result<Cert> Parse(ByteView data);

}  // namespace tandrel::cert
