/*
 * Runs an HTTP server inside the test process, reachable only over loopback. Start prepares TLS if
 * asked, binds a port and launches Serve, which accepts connections and gives each one its own
 * Handle task. Handle does any TLS handshake, then lets ServeConn read requests and pass them to
 * the handler. These tasks and the public methods share the request log and the list of open
 * descriptors under mu_, and changed_ wakes waiters when that list changes. Shutdown relies on
 * order: connections are shut down and the accept loop woken before the tasks are awaited, and
 * shared resources are released last.
 */
#include "platform/http/test_server.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/x509.h"

namespace platform::http::testing {

namespace {

SSL_CTX* MakeContext(const PemPair& pair, int max_version, const std::string& ciphers) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // Both bounds get the same value, so 0x0301 yields a context that speaks TLS 1.0 and nothing
  // else. Zero keeps the library's own range.
  if (max_version != 0) {
    SSL_CTX_set_min_proto_version(ctx, max_version);
    SSL_CTX_set_max_proto_version(ctx, max_version);
  }
  // This list governs TLS 1.2 and older; OpenSSL configures TLS 1.3 suites separately.
  if (!ciphers.empty() && SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) {
    throw std::runtime_error("test server: bad cipher list");
  }
  BIO* cb = BIO_new_mem_buf(pair.cert.data(), static_cast<int>(pair.cert.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(pair.key.data(), static_cast<int>(pair.key.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  // The context takes its own references, which is why both objects are freed below. PEM that
  // failed to parse arrives here as null and ends in the same exception.
  if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    throw std::runtime_error("test server: bad certificate");
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

// One connection's bytes, plain or through TLS, for the server's connection
// code. Reads block on the descriptor (with the receive time limit set by
// Handle); the destructor's shutdown ends them.
class FdConn final : public net::Conn {
 public:
  FdConn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  Result<std::size_t> Read(const Context&, std::span<std::uint8_t> buf) override {
    // The cap keeps the length within int for SSL_read. A 3 MiB buffer is filled with at most 1
    // MiB per call, so callers must accept short reads.
    const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 20));
    const long n = ssl_ != nullptr ? SSL_read(ssl_, buf.data(), want) : ::recv(fd_, buf.data(), want, 0);
    // A closed peer, an expired receive limit and a socket error all look like end of stream to
    // the caller.
    if (n <= 0) return Fail(ErrEOF);
    return static_cast<std::size_t>(n);
  }
  Result<std::size_t> Write(const Context&, std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    // A send may take only part of the data: if 6000 of 10000 bytes go out, the next pass starts
    // at offset 6000 with 4000 left.
    while (done < data.size()) {
      const long n = ssl_ != nullptr ? SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done))
                                     : ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return Fail(ErrEOF);
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  // Does nothing because Handle owns the descriptor and the SSL object and releases both after
  // ServeConn returns; closing here would close the descriptor twice.
  Result<void> Close() override { return {}; }
  net::Addr LocalAddr() const override { return {}; }
  net::Addr RemoteAddr() const override { return {net::IP::V4(127, 0, 0, 1), 0}; }

 private:
  const int fd_;
  SSL* const ssl_;
};


}  // namespace

std::unique_ptr<TestServer> TestServer::Start(Handler handler, ServerOptions opts) {
  // TLS writes to a peer that has gone would otherwise end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<TestServer> s(new TestServer());
  s->handler_ = std::move(handler);
  s->tls_ = opts.tls;
  // The version and cipher settings must be stored before SetCertificate runs, since it builds its
  // context from them.
  s->max_version_ = opts.max_version;
  s->keep_alive_ = opts.keep_alive;
  s->cipher_list_ = opts.cipher_list;
  if (opts.tls && !opts.cert_pem.empty()) {
    s->SetCertificate(opts.cert_pem, opts.key_pem);
  } else if (opts.tls) {
    using namespace std::chrono;
    SelfSignedParams params;
    params.common_name = opts.common_name;
    params.organization = "Test";
    params.dns_names = opts.dns_names;
    params.ip_addresses = {"127.0.0.1", "::1"};
    params.not_before = system_clock::now() - hours(1);
    params.not_after = system_clock::now() + hours(24);
    params.serial = {1};
    auto pair = MakeSelfSigned(params);
    if (!pair) throw std::runtime_error(pair.error().Text());
    s->cert_pem_ = pair->cert;
    s->pin_ = *CertPin(pair->cert);
    s->ssl_ctx_ = MakeContext(*pair, s->max_version_, s->cipher_list_);
    if (opts.tls12_only) SSL_CTX_set_max_proto_version(static_cast<SSL_CTX*>(s->ssl_ctx_), TLS1_2_VERSION);
  }
  s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one and parallel tests don't collide.
  // getsockname then overwrites this struct with the real port, which URL reports.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s->listen_fd_, 64) != 0 ||
      ::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(s->stop_pipe_) != 0) {
    throw std::runtime_error("test server: cannot listen");
  }
  s->port_ = ntohs(a.sin_port);
  // Started last, because Serve uses the listening socket, the pipe and the TLS context at once.
  s->tasks_.Go("test http accept", [p = s.get()] { p->Serve(); });
  return s;
}

TestServer::~TestServer() {
  {
    std::lock_guard lk(mu_);
    // Set under the same lock as the shutdowns, so a connection accepted meanwhile is either
    // already in open_ and shut down here, or refused by Serve when it sees the flag.
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  (void)!::write(stop_pipe_[1], "x", 1);
  // Tasks still use the descriptors and the context until this returns, so they are released only
  // afterwards.
  tasks_.Wait();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string TestServer::URL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void TestServer::SetCertificate(const std::string& cert_pem, const std::string& key_pem) {
  // The new context and pin are made before the lock is taken, so bad input throws with the old
  // certificate still in use. Connections already set up keep the old context through their own
  // reference.
  SSL_CTX* next = MakeContext({cert_pem, key_pem}, max_version_, cipher_list_);
  auto pin = CertPin(cert_pem);
  if (!pin) throw std::runtime_error(pin.error().Text());
  std::lock_guard lk(mu_);
  if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  ssl_ctx_ = next;
  cert_pem_ = cert_pem;
  pin_ = *pin;
}

std::vector<ServerRequest> TestServer::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

int TestServer::Accepted() const {
  std::lock_guard lk(mu_);
  return accepted_;
}

int TestServer::Open() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(open_.size());
}

bool TestServer::WaitOpen(int n, std::chrono::steady_clock::duration limit) const {
  std::unique_lock lk(mu_);
  // Tests the count only when the waiter holds the lock: if it jumps from 1 to 3 in between, a
  // wait for 2 goes on. Returns false when the limit passes.
  return changed_.wait_for(lk, limit, [&] { return static_cast<int>(open_.size()) == n; });
}

bool TestServer::WaitOpenAtMost(int n, std::chrono::steady_clock::duration limit) const {
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, limit, [&] { return static_cast<int>(open_.size()) <= n; });
}

void TestServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a stop wins over a client that is waiting at the same moment.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lk(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Listed before its task starts, so the destructor can unblock the connection however early it
    // comes.
    open_.push_back(fd);
    ++accepted_;
    changed_.notify_all();
    tasks_.Go("test http conn", [this, fd] { Handle(fd); });
  }
}

void TestServer::Handle(int fd) {
  // Only bounds a client that never sends: the destructor shuts every open
  // connection down. A machine busy with many test programs can keep a
  // client from its handshake for seconds.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    int fd;
    SSL* ssl = nullptr;
  } st{fd};
  if (tls_) {
    {
      // The lock keeps SetCertificate from freeing the context before SSL_new has taken its
      // reference. The handshake runs outside it, so a slow client doesn't hold up the others.
      std::lock_guard lk(mu_);
      st.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));  // holds its own reference
    }
    SSL_set_fd(st.ssl, fd);
    if (SSL_accept(st.ssl) != 1) {
      SSL_free(st.ssl);
      st.ssl = nullptr;
      st.fd = -1;  // nothing more is read
    }
  }
  if (st.fd >= 0) {
    FdConn conn(fd, st.ssl);
    // One request per connection unless kept alive, each recorded before
    // it is answered.
    ServeConn(Context::Background(), conn, [&](const ServerRequest& req) {
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
      }
      // Called without mu_, so a handler may itself call Requests or Open without deadlock.
      ServerResponse resp = handler_(req);
      if (!keep_alive_) resp.SetHeader("Connection", "close");
      return resp;
    });
  }
  if (st.ssl != nullptr) {
    SSL_shutdown(st.ssl);
    SSL_free(st.ssl);
  }
  std::lock_guard lk(mu_);
  // Removal and close share one lock hold. Otherwise the kernel could reuse the number while it
  // was still listed, and the destructor might shut down an unrelated descriptor.
  std::erase(open_, fd);
  ::close(fd);
  changed_.notify_all();
}

}  // namespace platform::http::testing
