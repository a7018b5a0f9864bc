#pragma once
// The helper's identity towards one Android TV: its own client certificate
// and RSA key, made once for pairing, and the pin of the TV's certificate
// that pairing records. The three texts live in the TV's saved entry; each
// start rebuilds the identity from them.
//
// Thread-safety: an Identity is a value; Pair changes the one it is given.
// Errors: "client certificate is not RSA", "the saved TV certificate is
// damaged; pair again", "TV certificate is not RSA", and OpenSSL's own
// ("androidtv: <what> failed") for certificates and keys that do not parse or
// do not match.
#include <span>
#include <string>
#include <string_view>

#include "internal/drivers/androidtv/pair.h"
#include "internal/drivers/androidtv/proto.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace brivanta::drivers::androidtv {

class Identity {
 public:
  const std::string& CertPEM() const { return certPEM_; }
  const std::string& KeyPEM() const { return keyPEM_; }
  // The TV's pin in lower-case hex (64 characters); empty while unpaired.
  std::string Pin() const;
  // The first 6 bytes of the pin in hex; empty while unpaired.
  std::string TVID() const;
  bool Paired() const { return pin_.size() == 32; }
  const Bytes& PinBytes() const { return pin_; }
  const RSAPublic& Public() const { return public_; }
  // The pin becomes the SHA-256 of the TV certificate's DER bytes.
  void PinTo(std::span<const std::uint8_t> tvCertDER);

 private:
  friend platform::Result<Identity> ParseIdentity(std::string_view, std::string_view, std::string_view);
  std::string certPEM_;
  std::string keyPEM_;
  Bytes pin_;
  RSAPublic public_;
};

// A fresh, unpaired identity: RSA 2048, self-signed for client
// authentication, valid from an hour before the clock's time for 20 years.
[[nodiscard]] platform::Result<Identity> NewIdentity(std::string_view commonName,
                                                     platform::Clock& clock = platform::SystemClock());

// The identity of the saved texts; an empty pin gives an unpaired one.
[[nodiscard]] platform::Result<Identity> ParseIdentity(std::string_view certPEM, std::string_view keyPEM,
                                                       std::string_view pinHex);

// The RSA public key of a DER certificate.
[[nodiscard]] platform::Result<RSAPublic> rsaPublicOf(std::span<const std::uint8_t> certDER);

}  // namespace brivanta::drivers::androidtv
