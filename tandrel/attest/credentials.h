#pragma once
// Credentials: what the node proves itself with during commissioning (device
// attestation certificate, the intermediate that issued it, the
// certification declaration, the attestation key, vendor and product ID).
// They are read from a folder of files, never built into the program, so an
// installation can bring its own; the default folder holds the public
// development set for vendor 0xFFF1, product 0x8000.
//
//   auto creds = attest::LoadCredentials(dir);   // or attest::Development()
//   if (!creds) return ...;
//   auto sig = creds->Sign(elements, challenge);
//
// Files of a credentials folder: dac-cert.der and pai-cert.der (DER X.509),
// cd.der (the DER CMS SignedData of the certification declaration) and
// dac-key.pem (the DAC's P-256 private key in PEM).
//
// Thread-safety: a Credentials is read-only after loading; any task may use
// it, and copies share the key.
// Errors: LoadCredentials names the file or the check that failed ("attest:
// dac-key.pem: ...", "attest: key does not match the DAC", "attest: DAC is
// not issued by the PAI", "attest: certification declaration is for vendor
// 0xfff2, want 0xfff1", ...). Sign gives SignRaw's errors.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ec.h"
#include "platform/error.h"
#include "tandrel/cert/ecdsa.h"

namespace tandrel::attest {

using Bytes = std::vector<std::uint8_t>;

struct Credentials {
  Bytes DAC;  // one DER X.509 certificate
  Bytes PAI;  // DER X.509, the DAC's issuer
  Bytes CD;   // DER CMS SignedData of the TLV certification declaration
  platform::EcPrivateKey Key;
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;

  // ECDSA P-256 over the SHA-256 of elements followed by challenge, as 64
  // raw bytes: the attestation and the NOCSR signature.
  [[nodiscard]] platform::Result<cert::RawSignature> Sign(std::span<const std::uint8_t> elements,
                                                          std::span<const std::uint8_t> challenge) const;
};

// Reads the four files of dir and checks that they belong together: the key
// is the DAC's, the PAI issued the DAC, the DAC names a vendor and product
// ID, the PAI (when it names one) the same vendor, and the certification
// declaration that vendor and product.
[[nodiscard]] platform::Result<Credentials> LoadCredentials(const std::string& dir);

// The folder of the development set: credentials/development beside the
// executable, else in the install's share/brivanta-server, else in the
// source tree the program was built from.
[[nodiscard]] std::string DevelopmentDir();

// LoadCredentials of DevelopmentDir.
[[nodiscard]] platform::Result<Credentials> Development();

}  // namespace tandrel::attest
