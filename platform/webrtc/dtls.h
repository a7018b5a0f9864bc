#pragma once
// DTLS 1.2 with the use_srtp extension (RFC 5764) over a datagram transport
// the caller supplies, on OpenSSL. Both sides show self-signed certificates;
// the peer's is checked against the fingerprint its SDP announced, and a
// mismatch fails the handshake. Once connected it gives the SRTP master keys
// of both directions (RFC 5705 exporter, "EXTRACTOR-dtls_srtp"), and carries
// no application data.
//
//   auto cert = Certificate::Generate();
//   auto d = DTLSTransport::New({.Cert = *cert, .Client = false,
//                                .RemoteFingerprint = {"sha-256", "AB:CD:..."},
//                                .Send = [&](auto b) { return ice->Send(b); }});
//   (*d)->OnDone([](Result<SRTPKeys> keys) {...});
//   (*d)->Start();
//   ... (*d)->Receive(datagram) for every datagram whose first byte is 20..63
//
// Thread-safety: every member may be called from any task; Receive calls are
// serialised inside. OnDone's function runs once, on the task that finished
// the handshake (a Receive caller or the retransmission timer).
// Lifetime: Close (or the destructor) stops the retransmission timer and
// waits for it; the handshake then never completes.
// Errors: "dtls: ..." texts; a wrong certificate is ErrFingerprint.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/rtp/srtp.h"
#include "platform/webrtc/types.h"

namespace platform::webrtc {

extern const Error ErrFingerprint;  // "dtls: the peer's certificate doesn't match its fingerprint"

// A self-signed ECDSA P-256 certificate and its key, shared by the peers
// that use it.
class Certificate {
 public:
  [[nodiscard]] static Result<Certificate> Generate();
  // "sha-256" and the digest of the DER certificate as upper-case hex bytes
  // joined by colons, as an SDP fingerprint attribute carries them.
  [[nodiscard]] std::string FingerprintAlgorithm() const { return "sha-256"; }
  [[nodiscard]] std::string Fingerprint() const;
  struct Impl;
  [[nodiscard]] const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};


// The negotiated SRTP profile and the master keys of both directions.
struct SRTPKeys {
  rtp::Suite Suite = rtp::Suite::kAES128;
  std::vector<std::uint8_t> LocalKey, LocalSalt;    // protects what we send
  std::vector<std::uint8_t> RemoteKey, RemoteSalt;  // checks what the peer sends
};

struct DTLSConfig {
  Certificate Cert;
  bool Client = false;  // the side that sends the ClientHello
  webrtc::Fingerprint RemoteFingerprint;
  std::function<Result<void>(std::span<const std::uint8_t>)> Send;
};

class DTLSTransport {
 public:
  [[nodiscard]] static Result<std::unique_ptr<DTLSTransport>> New(DTLSConfig cfg);
  ~DTLSTransport();
  DTLSTransport(const DTLSTransport&) = delete;
  DTLSTransport& operator=(const DTLSTransport&) = delete;

  void OnDone(std::function<void(Result<SRTPKeys>)> fn);
  // A client sends its ClientHello; a server waits for one.
  [[nodiscard]] Result<void> Start();
  void Receive(std::span<const std::uint8_t> datagram);
  void Close();

 private:
  struct Impl;
  explicit DTLSTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a datagram is a DTLS record (RFC 7983: first byte 20 to 63).
[[nodiscard]] bool isDTLS(std::span<const std::uint8_t> b);

}  // namespace platform::webrtc
