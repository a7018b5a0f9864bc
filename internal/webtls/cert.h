#pragma once
// The web page's own certificate: a self-signed ECDSA P-256 certificate with
// its key, kept in web-tls.pem of the state directory, made anew when there is
// none or it ends within 30 days, and its pin (the SHA-256 of the
// certificate's DER in lower-case hex) that the web page's address record
// carries so the app can trust exactly this certificate.
//
// Thread-safety: Load keeps no state; a Cert is an immutable value.
// Errors: reading, making or writing the file fails with "web page
// certificate: <cause>"; a freshly made text that does not parse gives the
// parser's error as it is.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivanta::webtls {

inline constexpr std::string_view kFile = "web-tls.pem";

// A TLS server configuration: one certificate with its key, TLS 1.2 and later.
// Copies share one configuration.
class ServerConfig {
 public:
  struct Impl;
  explicit ServerConfig(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // The OpenSSL SSL_CTX, for the connections made with it.
  [[nodiscard]] void* Native() const;

 private:
  std::shared_ptr<Impl> impl_;
};

struct Cert {
  // The TLS material: the one self-signed certificate and its key (PEM) and
  // the certificate's validity.
  struct Material {
    std::string cert_pem;
    std::string key_pem;
    std::chrono::system_clock::time_point not_before;
    std::chrono::system_clock::time_point not_after;
  } TLS;
  std::string Pin;

  // A server configuration whose only certificate is TLS, TLS 1.2 and later.
  [[nodiscard]] platform::Result<ServerConfig> Config() const;
};

// The certificate of web-tls.pem in dir, or a new one for host made at now.
[[nodiscard]] platform::Result<Cert> Load(const std::string& dir, std::string_view host,
                                          std::chrono::system_clock::time_point now);

// The PEM text of a new key and certificate for host, valid from an hour
// before now for 3650 days.
[[nodiscard]] platform::Result<std::string> generate(std::string_view host, std::chrono::system_clock::time_point now);
// A Cert from the PEM text: the certificate block, then the key block.
[[nodiscard]] platform::Result<Cert> parse(std::string_view pem);
// Whether a host name (lower case, without ".local") can be a DNS name of the
// certificate.
[[nodiscard]] bool validName(std::string_view name);

}  // namespace brivanta::webtls
