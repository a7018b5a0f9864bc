#pragma once
// TLS over any Conn, server or client side, with OpenSSL working on memory
// buffers: the handshake runs on the first Read or Write (for a client, in
// ClientTLS), and every wait is a wait of the inner connection under the
// caller's Context.
//
// Thread-safety: one reader and one writer may work at once; the TLS state is
// guarded inside, and never while waiting on the inner connection.
// Lifetime: the connection owns the inner one and shares the configuration.
// Errors: "tls: <OpenSSL's reason>" for a failed handshake or a damaged
// record, "tls: failed to verify certificate: <reason>" for a server the
// client does not trust, "tls: no certificate in the trusted roots" for
// roots that hold none; the inner connection's errors as they come; ErrEOF
// after the peer's close_notify.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/webtls/cert.h"
#include "internal/webtls/conn.h"

namespace brivanta::webtls {

[[nodiscard]] std::unique_ptr<Conn> ServerTLS(std::unique_ptr<Conn> inner, const ServerConfig& cfg);

// The client side over inner, handshake done: TLS 1.2 and later, the server's
// certificate verified for server_name (a host name or an IP address; a host
// name is also sent as SNI) against the PEM certificates of roots_pem alone,
// or against the system's roots when roots_pem is empty. Each client says
// which roots it trusts, so clients of different services (or tests in one
// process) never share a trust setting by accident. On failure inner is
// closed.
[[nodiscard]] platform::Result<std::unique_ptr<Conn>> ClientTLS(const platform::Context& ctx,
                                                                std::unique_ptr<Conn> inner,
                                                                std::string_view server_name,
                                                                std::string_view roots_pem);

// The client side for a device whose certificate no root signs: TLS 1.2 and
// later, no server name sent, and the server's certificate taken on its
// SHA-256 digest alone (64 lower-case hexadecimal digits). With an empty pin
// any certificate is accepted; with a pin only the one with that digest, any
// other failing with "tls: the certificate changed". The digest of the
// certificate presented goes to *seen. On failure inner is closed.
[[nodiscard]] platform::Result<std::unique_ptr<Conn>> ClientTLSPinned(const platform::Context& ctx,
                                                                      std::unique_ptr<Conn> inner,
                                                                      std::string_view pin, std::string* seen);
// The client side for peers recognised by their certificate's digest rather
// than by a chain: it presents cert_pem (with key_pem) whenever the server
// asks, checks nothing of the server's certificate, and leaves that to the
// caller through PeerCertificate before anything is sent. On failure inner is
// closed.
[[nodiscard]] platform::Result<std::unique_ptr<Conn>> ClientTLSWithCert(const platform::Context& ctx,
                                                                        std::unique_ptr<Conn> inner,
                                                                        std::string_view cert_pem,
                                                                        std::string_view key_pem);

// The server side that requires a client certificate of any issuer, for peers
// that judge it by its digest (PeerCertificate) after the handshake.
[[nodiscard]] std::unique_ptr<Conn> ServerTLSWantingCert(std::unique_ptr<Conn> inner, const ServerConfig& cfg);

// The DER bytes of the first certificate the other side presented on a
// connection made here, once its handshake is done; empty when it sent none
// or conn is not one of these.
[[nodiscard]] std::vector<std::uint8_t> PeerCertificate(const Conn& conn);

}  // namespace brivanta::webtls
