#include "platform/webrtc/dtls.h"

#include <fmt/core.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/hex.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/task_group.h"
#include "platform/x509.h"

namespace platform::webrtc {

const Error ErrFingerprint = Error::Sentinel("dtls: the peer's certificate doesn't match its fingerprint");

// The helpers live in a named namespace: the test build compiles the
// package's sources as one unit.
namespace dtls_detail {
namespace {

using namespace std::chrono_literals;

template <typename T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Free<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Free<SSL, SSL_free>>;

// Every datagram we send stays within this, and OpenSSL fragments handshake
// messages to fit it.
constexpr long kMTU = 1200;
// A record is at most 16 KiB of payload; a larger datagram is no DTLS a peer
// could mean, and would not fit OpenSSL's read buffer as one packet.
constexpr std::size_t kMaxDatagram = 16 * 1024;
constexpr auto kHandshakeTimeout = 30s;
constexpr std::size_t kRecordHeader = 13;  // type, version, epoch, sequence, length
constexpr std::string_view kExporterLabel = "EXTRACTOR-dtls_srtp";
constexpr std::size_t kKeyLen = 16;  // SRTP_AES128_CM_SHA1_80
constexpr std::size_t kSaltLen = rtp::kSaltLen;

const EVP_MD* digestByName(std::string_view name) {
  struct Entry {
    std::string_view name;
    const EVP_MD* (*md)();
  };
  static constexpr Entry kDigests[] = {
      {"sha-1", EVP_sha1},     {"sha-224", EVP_sha224}, {"sha-256", EVP_sha256},
      {"sha-384", EVP_sha384}, {"sha-512", EVP_sha512},
  };
  for (const Entry& e : kDigests) {
    if (EqualFoldASCII(name, e.name)) return e.md();
  }
  return nullptr;
}

std::vector<std::uint8_t> certDigest(X509* cert, const EVP_MD* md) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> buf{};
  unsigned int n = 0;
  if (X509_digest(cert, md, buf.data(), &n) != 1) return {};
  return {buf.begin(), buf.begin() + n};
}

// Upper-case hex bytes joined by colons, as SDP carries a fingerprint.
std::string colonHex(std::span<const std::uint8_t> b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ':';
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 0x0f];
  }
  return out;
}

// Hex bytes joined by colons, in any case; nothing when malformed.
std::optional<std::vector<std::uint8_t>> parseColonHex(std::string_view s) {
  if (s.size() % 3 != 2) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i % 3 == 2) {
      if (s[i] != ':') return std::nullopt;
    } else {
      digits += s[i];
    }
  }
  auto b = HexDecode(digits);
  if (!b) return std::nullopt;
  return std::move(*b);
}

// The reason OpenSSL gives for the last error queued on this task, which it
// then clears so nothing stale reaches the next call.
std::string sslReason() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string text = reason != nullptr ? reason : code != 0 ? fmt::format("error {:#x}", code) : "no reason given";
  ERR_clear_error();
  return text;
}

// Cuts what OpenSSL wrote into records and packs whole records into
// datagrams of at most kMTU bytes, so a flight goes out in as few datagrams
// as fit.
void packRecords(std::span<const std::uint8_t> b, std::vector<std::vector<std::uint8_t>>& out) {
  std::vector<std::uint8_t> cur;
  std::size_t off = 0;
  while (off < b.size()) {
    std::size_t len = b.size() - off;
    if (len >= kRecordHeader) {
      len = std::min(len, kRecordHeader + (std::size_t{b[off + 11]} << 8 | b[off + 12]));
    }
    if (!cur.empty() && cur.size() + len > static_cast<std::size_t>(kMTU)) out.push_back(std::exchange(cur, {}));
    cur.insert(cur.end(), b.begin() + off, b.begin() + off + len);
    off += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
}

}  // namespace
}  // namespace dtls_detail

struct Certificate::Impl {
  dtls_detail::X509Ptr cert;
  dtls_detail::KeyPtr key;
  std::string fingerprint;
};

Result<Certificate> Certificate::Generate() {
  std::vector<std::uint8_t> serial(16);
  if (auto r = SecureRandom(serial); !r) return Fail(Wrap(r.error(), "dtls"));
  serial[0] = (serial[0] & 0x7f) | 0x01;  // positive and of full length
  SelfSignedParams params;
  params.common_name = "brivanta";
  params.not_before = std::chrono::system_clock::now() - std::chrono::hours(24);
  params.not_after = params.not_before + std::chrono::hours(30 * 24);
  params.serial = std::move(serial);
  auto pem = MakeSelfSigned(params);
  if (!pem) return Fail(Wrap(pem.error(), "dtls"));

  auto impl = std::make_shared<Impl>();
  dtls_detail::BioPtr certIn(BIO_new_mem_buf(pem->cert.data(), static_cast<int>(pem->cert.size())));
  dtls_detail::BioPtr keyIn(BIO_new_mem_buf(pem->key.data(), static_cast<int>(pem->key.size())));
  if (certIn) impl->cert.reset(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
  if (keyIn) impl->key.reset(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
  Wipe({reinterpret_cast<std::uint8_t*>(pem->key.data()), pem->key.size()});
  if (!impl->cert || !impl->key) {
    ERR_clear_error();
    return Fail("dtls: reading the new certificate failed");
  }
  impl->fingerprint = dtls_detail::colonHex(dtls_detail::certDigest(impl->cert.get(), EVP_sha256()));
  Certificate c;
  c.impl_ = std::move(impl);
  return c;
}

std::string Certificate::Fingerprint() const { return impl_ ? impl_->fingerprint : std::string(); }

struct DTLSTransport::Impl {
  struct Outcome {
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::function<void(Result<SRTPKeys>)> done;  // set when the handshake ended now
    std::optional<Result<SRTPKeys>> result;
  };

  // Fixed after construction.
  DTLSConfig cfg;
  const EVP_MD* remoteMD = nullptr;
  std::vector<std::uint8_t> remoteDigest;
  dtls_detail::CtxPtr ctx;
  dtls_detail::SslPtr ssl;  // guarded by mu
  BIO* rbio = nullptr;      // owned by ssl
  BIO* wbio = nullptr;      // owned by ssl

  std::mutex mu;
  std::condition_variable cv;  // on mu: the timer's next wake, and busy emptying
  // Guarded by mu.
  bool started = false;
  bool closed = false;
  bool finished = false;   // the handshake has its outcome
  bool connected = false;  // ... and it was success
  bool mismatch = false;   // the verify callback saw the wrong certificate
  std::chrono::steady_clock::time_point deadline;
  std::function<void(Result<SRTPKeys>)> onDone;
  std::optional<Result<SRTPKeys>> undelivered;  // an outcome that came before OnDone
  // The tasks now calling out (Send, OnDone) on this transport's behalf; Close
  // waits until only its own task is left, so nothing calls out once it has
  // returned.
  std::vector<std::thread::id> busy;
  std::thread::id timerTask;

  // The retransmission timer; last, so it ends before anything it uses goes.
  TaskGroup tasks;

  // Both sides show self-signed certificates, so the chain means nothing:
  // the leaf's digest against the fingerprint the peer announced is the
  // whole check, made as soon as the certificate arrives so the peer is told
  // with an alert.
  static int verifyPeer(int /*preverifyOk*/, X509_STORE_CTX* store) {
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* t = static_cast<Impl*>(SSL_get_app_data(ssl));
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (cert != nullptr && dtls_detail::certDigest(cert, t->remoteMD) == t->remoteDigest) {
      X509_STORE_CTX_set_error(store, X509_V_OK);
      return 1;
    }
    t->mismatch = true;  // under mu: the callback runs inside SSL_do_handshake
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }

  // Collects what OpenSSL wrote as datagrams to send.
  void drainLocked(Outcome& out) {
    const std::size_t n = BIO_ctrl_pending(wbio);
    if (n == 0) return;
    std::vector<std::uint8_t> b(n);
    const int got = BIO_read(wbio, b.data(), static_cast<int>(n));
    if (got <= 0) return;
    b.resize(static_cast<std::size_t>(got));
    dtls_detail::packRecords(b, out.datagrams);
  }

  void finishLocked(Outcome& out, Result<SRTPKeys> r) {
    finished = true;
    connected = r.has_value();
    cv.notify_all();
    if (onDone) {
      out.done = onDone;
      out.result = std::move(r);
    } else {
      undelivered = std::move(r);
    }
  }

  // Says goodbye after a handshake that OpenSSL finished but we refuse.
  Result<SRTPKeys> refuseLocked(Outcome& out, Error err) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl.get());
    ERR_clear_error();
    drainLocked(out);
    return Fail(std::move(err));
  }

  Result<SRTPKeys> keysLocked(Outcome& out) {
    using namespace dtls_detail;
    X509* peer = SSL_get0_peer_certificate(ssl.get());
    if (peer == nullptr || certDigest(peer, remoteMD) != remoteDigest) return refuseLocked(out, ErrFingerprint);
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl.get());
    if (profile == nullptr || profile->id != SRTP_AES128_CM_SHA1_80) {
      return refuseLocked(out, Error("dtls: the peer negotiated no SRTP profile"));
    }
    std::array<std::uint8_t, 2 * (kKeyLen + kSaltLen)> km{};
    if (SSL_export_keying_material(ssl.get(), km.data(), km.size(), kExporterLabel.data(), kExporterLabel.size(),
                                   nullptr, 0, 0) != 1) {
      return refuseLocked(out, Errorf("dtls: exporting the SRTP keys failed: {}", sslReason()));
    }
    // client key, server key, client salt, server salt
    const auto part = [&](std::size_t off, std::size_t len) {
      return std::vector<std::uint8_t>(km.begin() + off, km.begin() + off + len);
    };
    auto clientKey = part(0, kKeyLen), serverKey = part(kKeyLen, kKeyLen);
    auto clientSalt = part(2 * kKeyLen, kSaltLen), serverSalt = part(2 * kKeyLen + kSaltLen, kSaltLen);
    Wipe(km);
    SRTPKeys k;
    k.Suite = rtp::Suite::kAES128;
    if (cfg.Client) {
      k.LocalKey = std::move(clientKey), k.LocalSalt = std::move(clientSalt);
      k.RemoteKey = std::move(serverKey), k.RemoteSalt = std::move(serverSalt);
    } else {
      k.LocalKey = std::move(serverKey), k.LocalSalt = std::move(serverSalt);
      k.RemoteKey = std::move(clientKey), k.RemoteSalt = std::move(clientSalt);
    }
    return k;
  }

  // Moves the handshake on with what the read BIO holds.
  void handshakeLocked(Outcome& out) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl.get());
    if (r == 1) {
      drainLocked(out);
      auto keys = keysLocked(out);
      finishLocked(out, std::move(keys));
      return;
    }
    const int e = SSL_get_error(ssl.get(), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      drainLocked(out);
      return;
    }
    // OpenSSL has queued its fatal alert, if it sends one.
    std::string reason = dtls_detail::sslReason();
    drainLocked(out);
    finishLocked(out, Fail(mismatch ? ErrFingerprint : Errorf("dtls: the handshake failed: {}", reason)));
  }

  // After the handshake: answers a retransmitted final flight, takes a
  // close_notify, and drops application data and anything broken.
  void readLocked(Outcome& out) {
    ERR_clear_error();
    std::array<std::uint8_t, 2048> sink{};
    while (SSL_read(ssl.get(), sink.data(), static_cast<int>(sink.size())) > 0) {
    }
    ERR_clear_error();
    drainLocked(out);
  }

  // Runs what an outcome asks for, outside mu, with this task counted busy
  // until it is done.
  void deliver(std::unique_lock<std::mutex>& lk, Outcome& out) {
    if (out.datagrams.empty() && !out.done) return;
    const auto self = std::this_thread::get_id();
    busy.push_back(self);
    lk.unlock();
    // Even a function that throws leaves the task no longer busy, or Close
    // would wait for it for ever.
    struct Done {
      Impl& t;
      std::unique_lock<std::mutex>& lk;
      std::thread::id self;
      ~Done() {
        lk.lock();
        t.busy.erase(std::find(t.busy.begin(), t.busy.end(), self));
        t.cv.notify_all();
      }
    } done{*this, lk, self};
    for (const auto& d : out.datagrams) (void)cfg.Send(d);  // a lost datagram is retransmitted
    if (out.done) out.done(std::move(*out.result));
  }

  void timerLoop() {
    std::unique_lock lk(mu);
    timerTask = std::this_thread::get_id();
    while (!closed && !finished) {
      const auto now = std::chrono::steady_clock::now();
      Outcome out;
      if (now >= deadline) {
        drainLocked(out);
        finishLocked(out, Fail("dtls: the handshake timed out"));
        deliver(lk, out);
        break;
      }
      auto wake = deadline;
      timeval tv{};
      if (DTLSv1_get_timeout(ssl.get(), &tv) == 1) {
        wake = std::min(wake, now + std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec));
      }
      if (wake > now) {
        cv.wait_until(lk, wake);
        continue;
      }
      ERR_clear_error();
      if (DTLSv1_handle_timeout(ssl.get()) < 0) {
        std::string reason = dtls_detail::sslReason();
        drainLocked(out);
        finishLocked(out, Fail(Errorf("dtls: the handshake failed: {}", reason)));
      } else {
        drainLocked(out);
      }
      deliver(lk, out);
    }
  }
};

DTLSTransport::DTLSTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DTLSTransport::~DTLSTransport() { Close(); }

Result<std::unique_ptr<DTLSTransport>> DTLSTransport::New(DTLSConfig cfg) {
  if (!cfg.Cert.impl()) return Fail("dtls: no certificate");
  if (!cfg.Send) return Fail("dtls: no Send function");
  const EVP_MD* md = dtls_detail::digestByName(cfg.RemoteFingerprint.Algorithm);
  if (md == nullptr) {
    return Fail(Errorf("dtls: unknown fingerprint algorithm {}", Quote(cfg.RemoteFingerprint.Algorithm)));
  }
  auto digest = dtls_detail::parseColonHex(cfg.RemoteFingerprint.Value);
  if (!digest || digest->size() != static_cast<std::size_t>(EVP_MD_get_size(md))) {
    return Fail(Errorf("dtls: fingerprint {} is not {} hex bytes joined by colons", Quote(cfg.RemoteFingerprint.Value),
                       EVP_MD_get_size(md)));
  }

  auto impl = std::make_unique<Impl>();
  impl->remoteMD = md;
  impl->remoteDigest = std::move(*digest);
  const auto failed = [](std::string_view what) {
    return Fail(Errorf("dtls: {} failed: {}", what, dtls_detail::sslReason()));
  };
  ERR_clear_error();
  impl->ctx.reset(SSL_CTX_new(DTLS_method()));
  SSL_CTX* ctx = impl->ctx.get();
  if (ctx == nullptr) return failed("creating the context");
  const Certificate::Impl& cert = *cfg.Cert.impl();
  if (SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) != 1 || SSL_CTX_use_certificate(ctx, cert.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, cert.key.get()) != 1 ||
      // OpenSSL's SRTP call gives 0 on success.
      SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_AES128_CM_SHA1_80") != 0) {
    return failed("setting up the context");
  }
  // One handshake per transport: no renegotiation, no resumption.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &Impl::verifyPeer);

  impl->ssl.reset(SSL_new(ctx));
  SSL* ssl = impl->ssl.get();
  if (ssl == nullptr) return failed("creating the session");
  impl->rbio = BIO_new(BIO_s_mem());
  impl->wbio = BIO_new(BIO_s_mem());
  if (impl->rbio == nullptr || impl->wbio == nullptr) {
    BIO_free(impl->rbio);
    BIO_free(impl->wbio);
    return failed("creating the buffers");
  }
  BIO_set_mem_eof_return(impl->rbio, -1);  // empty means "wait for more", not the end
  SSL_set_bio(ssl, impl->rbio, impl->wbio);
  SSL_set_app_data(ssl, impl.get());
  SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
  if (DTLS_set_link_mtu(ssl, dtls_detail::kMTU) != 1) return failed("setting the MTU");
  if (cfg.Client) {
    SSL_set_connect_state(ssl);
  } else {
    SSL_set_accept_state(ssl);
  }
  impl->cfg = std::move(cfg);
  return std::unique_ptr<DTLSTransport>(new DTLSTransport(std::move(impl)));
}

void DTLSTransport::OnDone(std::function<void(Result<SRTPKeys>)> fn) {
  Impl& t = *impl_;
  std::unique_lock lk(t.mu);
  t.onDone = std::move(fn);
  if (!t.undelivered || !t.onDone || t.closed) return;
  Impl::Outcome out;
  out.done = t.onDone;
  out.result = std::move(t.undelivered);
  t.undelivered.reset();
  t.deliver(lk, out);
}

Result<void> DTLSTransport::Start() {
  Impl& t = *impl_;
  {
    std::lock_guard lk(t.mu);
    if (t.closed) return Fail("dtls: the transport is closed");
    if (t.started) return Fail("dtls: the handshake has already started");
    t.started = true;
    t.deadline = std::chrono::steady_clock::now() + dtls_detail::kHandshakeTimeout;
  }
  if (!t.tasks.Go("dtls timer", [&t] { t.timerLoop(); })) {
    std::lock_guard lk(t.mu);
    t.started = false;
    return Fail("dtls: the retransmission timer could not start");
  }
  std::unique_lock lk(t.mu);
  if (!t.cfg.Client || t.closed || t.finished) return {};
  Impl::Outcome out;
  t.handshakeLocked(out);
  t.cv.notify_all();  // the timer's first wait has a new end
  t.deliver(lk, out);
  return {};
}

void DTLSTransport::Receive(std::span<const std::uint8_t> datagram) {
  if (datagram.empty() || datagram.size() > dtls_detail::kMaxDatagram) return;
  Impl& t = *impl_;
  std::unique_lock lk(t.mu);
  // A server takes a ClientHello that overtook its own Start; a client has
  // nothing to read before it has spoken.
  if (t.closed || (t.finished && !t.connected) || (t.cfg.Client && !t.started)) return;
  if (BIO_write(t.rbio, datagram.data(), static_cast<int>(datagram.size())) != static_cast<int>(datagram.size())) {
    return;
  }
  Impl::Outcome out;
  if (t.connected) {
    t.readLocked(out);
  } else {
    t.handshakeLocked(out);
    t.cv.notify_all();
  }
  t.deliver(lk, out);
}

void DTLSTransport::Close() {
  Impl& t = *impl_;
  std::unique_lock lk(t.mu);
  if (t.closed) return;
  t.closed = true;
  Impl::Outcome out;
  if (t.connected) {
    ERR_clear_error();
    (void)SSL_shutdown(t.ssl.get());
    ERR_clear_error();
    t.drainLocked(out);
  }
  t.cv.notify_all();
  const auto self = std::this_thread::get_id();
  t.cv.wait(lk, [&] { return std::all_of(t.busy.begin(), t.busy.end(), [&](auto id) { return id == self; }); });
  const bool onTimer = t.timerTask == self;
  lk.unlock();
  for (const auto& d : out.datagrams) (void)t.cfg.Send(d);
  // Called from the timer's own task (an OnDone function that closes), the
  // task ends as soon as it returns; the destructor joins it.
  if (!onTimer) t.tasks.Wait();
}

bool isDTLS(std::span<const std::uint8_t> b) { return !b.empty() && b[0] >= 20 && b[0] <= 63; }

}  // namespace platform::webrtc
