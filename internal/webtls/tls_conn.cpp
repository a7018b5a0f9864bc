#include "internal/webtls/tls_conn.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::webtls {

using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

std::string SSLReason() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "handshake failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

class TLSConn final : public Conn {
 public:
  // Takes ssl, made from a configuration (which it keeps alive) and set to
  // its side.
  TLSConn(std::unique_ptr<Conn> inner, SSL* ssl) : inner_(std::move(inner)), ssl_(ssl) {
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(rbio_, -1);  // an empty buffer means "wait for more", not the end
    SSL_set_bio(ssl_, rbio_, wbio_);    // the SSL owns both now
  }
  ~TLSConn() override { SSL_free(ssl_); }

  // Runs the handshake now, as a client does before its first request.
  Result<void> Start(const Context& ctx) {
    std::lock_guard rl(read_mu_);
    return Handshake(ctx);
  }

  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override {
    std::lock_guard rl(read_mu_);
    for (;;) {
      int n = 0;
      int err = SSL_ERROR_NONE;
      {
        std::lock_guard lk(ssl_mu_);
        n = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) err = SSL_get_error(ssl_, n);
        // A handshake that a read finished lets writers go without waiting
        // for the reader, which may block for as long as the peer is silent.
        if (SSL_is_init_finished(ssl_)) handshaken_.store(true);
      }
      // Whatever the TLS layer wants to say (handshake, alerts) goes out first.
      if (auto f = Flush(ctx); !f) return Fail(f.error());
      if (n > 0) return static_cast<std::size_t>(n);
      if (err == SSL_ERROR_ZERO_RETURN) return Fail(platform::ErrEOF);
      if (err != SSL_ERROR_WANT_READ) return Fail(platform::Errorf("tls: {}", SSLReason()));
      if (auto r = Feed(ctx); !r) return Fail(r.error());
    }
  }

  Result<std::size_t> Write(const Context& ctx, std::span<const std::uint8_t> data) override {
    if (!handshaken_.load()) {
      // The handshake needs the peer's messages, read as a reader would.
      std::lock_guard rl(read_mu_);
      if (auto h = Handshake(ctx); !h) return Fail(h.error());
    }
    std::lock_guard wl(write_mu_);
    std::size_t done = 0;
    while (done < data.size()) {
      int n = 0;
      {
        std::lock_guard lk(ssl_mu_);
        n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
        if (n <= 0) return Fail(platform::Errorf("tls: {}", SSLReason()));
      }
      done += static_cast<std::size_t>(n);
      if (auto f = FlushLocked(ctx); !f) return Fail(f.error());
    }
    return done;
  }

  Result<void> Close() override {
    {
      std::lock_guard lk(ssl_mu_);
      if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    }
    // A close_notify is sent when it can go at once; the inner close follows.
    if (std::unique_lock wl(write_mu_, std::try_to_lock); wl.owns_lock()) {
      auto [ctx, cancel] = platform::WithTimeout(Context::Background(), std::chrono::milliseconds(100));
      (void)FlushLocked(ctx);
      cancel();
    }
    return inner_->Close();
  }

  platform::net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  platform::net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }
  bool IsTLS() const override { return true; }
  std::vector<std::uint8_t> PeerDER() const {
    std::lock_guard lk(ssl_mu_);
    X509* peer = SSL_get0_peer_certificate(ssl_);
    if (peer == nullptr) return {};
    unsigned char* der = nullptr;
    const int n = i2d_X509(peer, &der);
    if (n <= 0) return {};
    std::vector<std::uint8_t> out(der, der + n);
    OPENSSL_free(der);
    return out;
  }

  void Keep() override { inner_->Keep(); }
  void Spare(bool on) override { inner_->Spare(on); }
  Result<void> Shutdown() override { return inner_->Shutdown(); }

 private:
  // Runs the handshake to its end. Requires read_mu_.
  Result<void> Handshake(const Context& ctx) {
    for (;;) {
      int r = 0;
      int err = SSL_ERROR_NONE;
      {
        std::lock_guard lk(ssl_mu_);
        if (SSL_is_init_finished(ssl_)) return {};
        r = SSL_do_handshake(ssl_);
        if (r != 1) err = SSL_get_error(ssl_, r);
      }
      if (auto f = Flush(ctx); !f) return Fail(f.error());
      if (r == 1) {
        handshaken_.store(true);
        return {};
      }
      if (err != SSL_ERROR_WANT_READ) {
        std::lock_guard lk(ssl_mu_);
        if (const long v = SSL_get_verify_result(ssl_); v != X509_V_OK) {
          ERR_clear_error();
          return Fail(platform::Errorf("tls: failed to verify certificate: {}", X509_verify_cert_error_string(v)));
        }
        return Fail(platform::Errorf("tls: {}", SSLReason()));
      }
      if (auto f = Feed(ctx); !f) return Fail(f.error());
    }
  }

  // Reads what the peer sent into the TLS layer. Requires read_mu_.
  Result<void> Feed(const Context& ctx) {
    std::array<std::uint8_t, 16384> buf;
    auto n = inner_->Read(ctx, buf);
    if (!n) return Fail(n.error());
    std::lock_guard lk(ssl_mu_);
    BIO_write(rbio_, buf.data(), static_cast<int>(*n));
    return {};
  }

  Result<void> Flush(const Context& ctx) {
    std::lock_guard wl(write_mu_);
    return FlushLocked(ctx);
  }

  // Sends what the TLS layer has written, in order. Requires write_mu_.
  Result<void> FlushLocked(const Context& ctx) {
    std::vector<std::uint8_t> out;
    {
      std::lock_guard lk(ssl_mu_);
      const auto pending = BIO_ctrl_pending(wbio_);
      out.resize(pending);
      if (pending > 0) BIO_read(wbio_, out.data(), static_cast<int>(pending));
    }
    if (out.empty()) return {};
    auto n = inner_->Write(ctx, out);
    if (!n) return Fail(n.error());
    return {};
  }

  // Fixed after construction.
  const std::unique_ptr<Conn> inner_;
  SSL* const ssl_;
  BIO* rbio_ = nullptr;  // owned by ssl_
  BIO* wbio_ = nullptr;  // owned by ssl_

  // Lock order: read_mu_, then write_mu_, then ssl_mu_. read_mu_ serialises
  // readers (and the handshake), write_mu_ keeps the records that go out in
  // the order the TLS layer made them, ssl_mu_ guards the SSL object.
  std::mutex read_mu_;
  std::mutex write_mu_;
  mutable std::mutex ssl_mu_;
  std::atomic<bool> handshaken_{false};
};

// The configuration of the clients that trust the system's roots, made on
// first use: loading them is the costly part.
SSL_CTX* clientContext() {
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(c);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
  }();
  return ctx;
}

// Takes any certificate: the caller judges it by its digest.
int acceptAny(int, X509_STORE_CTX*) { return 1; }

// The pinned client's: the chain is not verified (the caller compares the
// certificate's digest after the handshake).
SSL_CTX* pinnedClientContext() {
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    return c;
  }();
  return ctx;
}

}  // namespace

std::unique_ptr<Conn> ServerTLS(std::unique_ptr<Conn> inner, const ServerConfig& cfg) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(cfg.Native()));  // holds its own reference to the context
  SSL_set_accept_state(ssl);
  return std::make_unique<TLSConn>(std::move(inner), ssl);
}

Result<std::unique_ptr<Conn>> ClientTLS(const Context& ctx, std::unique_ptr<Conn> inner, std::string_view server_name,
                                        std::string_view roots_pem) {
  // OpenSSL takes the name as a C string: one cut short by a NUL would be
  // checked in place of the whole.
  if (server_name.find('\0') != std::string_view::npos) {
    (void)inner->Close();
    return Fail(platform::Errorf("tls: bad server name {}", platform::Quote(server_name)));
  }
  SSL_CTX* own = nullptr;
  if (!roots_pem.empty()) {
    own = SSL_CTX_new(TLS_client_method());
    X509_STORE* store = own != nullptr ? SSL_CTX_get_cert_store(own) : nullptr;
    BIO* bio = BIO_new_mem_buf(roots_pem.data(), static_cast<int>(roots_pem.size()));
    int added = 0;
    while (store != nullptr && bio != nullptr) {
      X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      if (cert == nullptr) break;
      added += X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    ERR_clear_error();
    BIO_free(bio);
    if (own == nullptr || added == 0) {
      SSL_CTX_free(own);
      (void)inner->Close();
      return Fail("tls: no certificate in the trusted roots");
    }
    SSL_CTX_set_min_proto_version(own, TLS1_2_VERSION);
    SSL_CTX_set_verify(own, SSL_VERIFY_PEER, nullptr);
  }
  SSL* ssl = SSL_new(own != nullptr ? own : clientContext());
  SSL_CTX_free(own);  // the SSL object holds its own reference
  if (ssl == nullptr) {
    (void)inner->Close();
    return Fail(platform::Errorf("tls: {}", SSLReason()));
  }
  SSL_set_connect_state(ssl);
  const std::string name(server_name);
  if (auto ip = platform::net::IP::Parse(name)) {
    X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), ip->Bytes().data(), ip->Bytes().size());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  auto c = std::make_unique<TLSConn>(std::move(inner), ssl);
  if (auto h = c->Start(ctx); !h) {
    (void)c->Close();
    return Fail(h.error());
  }
  return std::unique_ptr<Conn>(std::move(c));
}

Result<std::unique_ptr<Conn>> ClientTLSPinned(const Context& ctx, std::unique_ptr<Conn> inner, std::string_view pin,
                                              std::string* seen) {
  SSL* ssl = SSL_new(pinnedClientContext());
  if (ssl == nullptr) {
    (void)inner->Close();
    return Fail(platform::Errorf("tls: {}", SSLReason()));
  }
  SSL_set_connect_state(ssl);
  auto c = std::make_unique<TLSConn>(std::move(inner), ssl);
  if (auto h = c->Start(ctx); !h) {
    (void)c->Close();
    return Fail(h.error());
  }
  // Checked before a byte of the caller's goes out over the connection.
  X509* cert = SSL_get1_peer_certificate(ssl);
  std::string digest;
  if (cert != nullptr) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    X509_free(cert);
    if (n > 0) {
      digest = platform::HexEncode(platform::Sha256Sum(std::span<const std::uint8_t>(der, static_cast<std::size_t>(n))));
    }
    OPENSSL_free(der);
  }
  if (digest.empty() || (!pin.empty() && !platform::EqualFoldASCII(digest, pin))) {
    (void)c->Close();
    return Fail("tls: the certificate changed");
  }
  if (seen != nullptr) *seen = digest;
  return std::unique_ptr<Conn>(std::move(c));
}

std::unique_ptr<Conn> ServerTLSWantingCert(std::unique_ptr<Conn> inner, const ServerConfig& cfg) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(cfg.Native()));
  SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAny);
  SSL_set_accept_state(ssl);
  return std::make_unique<TLSConn>(std::move(inner), ssl);
}

Result<std::unique_ptr<Conn>> ClientTLSWithCert(const Context& ctx, std::unique_ptr<Conn> inner,
                                                std::string_view cert_pem, std::string_view key_pem) {
  SSL_CTX* own = SSL_CTX_new(TLS_client_method());
  bool loaded = false;
  if (own != nullptr) {
    SSL_CTX_set_min_proto_version(own, TLS1_2_VERSION);
    SSL_CTX_set_verify(own, SSL_VERIFY_PEER, acceptAny);
    BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    X509* cert = cb != nullptr ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = kb != nullptr ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
    loaded = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(own, cert) == 1 &&
             SSL_CTX_use_PrivateKey(own, key) == 1 && SSL_CTX_check_private_key(own) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
  }
  if (!loaded) {
    ERR_clear_error();
    SSL_CTX_free(own);
    (void)inner->Close();
    return Fail("tls: the client certificate or key does not load");
  }
  SSL* ssl = SSL_new(own);
  SSL_CTX_free(own);  // the SSL object holds its own reference
  if (ssl == nullptr) {
    (void)inner->Close();
    return Fail(platform::Errorf("tls: {}", SSLReason()));
  }
  SSL_set_connect_state(ssl);
  auto c = std::make_unique<TLSConn>(std::move(inner), ssl);
  if (auto h = c->Start(ctx); !h) {
    (void)c->Close();
    return Fail(h.error());
  }
  return std::unique_ptr<Conn>(std::move(c));
}

std::vector<std::uint8_t> PeerCertificate(const Conn& conn) {
  auto* tls = dynamic_cast<const TLSConn*>(&conn);
  if (tls == nullptr) return {};
  return tls->PeerDER();
}

}  // namespace brivanta::webtls
