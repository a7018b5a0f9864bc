/*
 * Runs a small HTTP/1.1 server over TLS that plays a Hue bridge. The constructor makes a
 * certificate, binds a socket and starts serve, which gives each accepted connection its own
 * handle task. handle parses and records requests, then either replies with what answer picks or
 * turns the connection into an event stream fed by Push. mu guards the answers a test sets and
 * smu_ the server's own state; no code here holds both at once. The destructor must wake and join
 * every task before it frees what they use.
 */
#include "internal/drivers/hue/light/fake_bridge.h"

#include <fmt/format.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/file.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/strings.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::hue::light::testing {

namespace {

bool WriteAll(SSL* ssl, std::string_view s) {
  while (!s.empty()) {
    const int n = SSL_write(ssl, s.data(), static_cast<int>(s.size()));
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Reason(int status) {
  auto r = platform::http::StatusText(status);
  return r.empty() ? "Status" : std::string(r);
}

}  // namespace

// The first match wins. A missing header gives an empty string, so a request without the key
// header fails the comparison with kKey.
std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (platform::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

FakeBridge::FakeBridge(const std::string& cn) : FakeBridge(cn, "127.0.0.1", 0) {}

FakeBridge::FakeBridge(const std::string& cn, const std::string& addr, int port) {
  ::signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/fake-hue-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // stderr is folded into the output so that the exception below carries openssl's own message.
  auto ran = platform::testing::Run(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + cn +
      " -keyout " + dir + "/key.pem -out " + dir + "/cert.pem 2>&1");
  if (ran.status != 0) throw std::runtime_error("fake bridge: openssl: " + ran.out);
  auto* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(ctx, (dir + "/cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (dir + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("fake bridge: bad certificate");
  }
  ctx_ = ctx;
  X509* cert = SSL_CTX_get0_certificate(ctx);
  // A null pointer makes i2d_X509 allocate the buffer, hence the OPENSSL_free; cert itself is
  // borrowed from the context and must not be freed.
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  fp_ = platform::HexEncode(platform::Sha256Sum({der, static_cast<std::size_t>(n)}));
  OPENSSL_free(der);
  // The context has loaded both files by now, so they can go.
  std::filesystem::remove_all(dir);

  sockaddr_storage a{};
  socklen_t len = 0;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
  if (::inet_pton(AF_INET, addr.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *a4;
  } else if (::inet_pton(AF_INET6, addr.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *a6;
  } else {
    throw std::runtime_error("fake bridge: not an address: " + addr);
  }
  listen_ = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // getsockname overwrites a with the bound address, which is how port 0 becomes the real port
  // number read below.
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 64) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(stop_) != 0) {
    throw std::runtime_error("fake bridge: cannot listen on " + addr + ": " + std::strerror(errno));
  }
  port_ = ntohs(a.ss_family == AF_INET ? a4->sin_port : a6->sin6_port);
  // Started last, because serve uses the context, the socket and the pipe at once.
  tasks_.Go("fake bridge accept", [this] { serve(); });
}

FakeBridge::~FakeBridge() {
  {
    // serve checks stopping_ and registers a connection under this same lock, so each connection
    // is either in open_ and shut down here, or refused by serve.
    std::lock_guard lk(smu_);
    stopping_ = true;
    // Only shut down, which wakes a blocked read; handle still owns the descriptor and closes it.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  scv_.notify_all();
  (void)!::write(stop_[1], "x", 1);
  tasks_.Wait();
  ::close(listen_);
  ::close(stop_[0]);
  ::close(stop_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void FakeBridge::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop byte is never read, so the pipe stays readable and this check cannot miss it.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the task is started, so the destructor cannot reach Wait between the check and
    // Go.
    std::lock_guard lk(smu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    tasks_.Go("fake bridge conn", [this, fd] { handle(fd); });
  }
}

// Serves one connection until a read or write fails or a stream ends. Bytes read past one request
// stay in buf and begin the next.
void FakeBridge::handle(int fd) {
  // The limit only guards against a client that never sends; a client held
  // up mid-handshake on a busy machine must not be cut off. Stopping shuts
  // every connection down whatever this is.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  std::string buf;
  auto fill = [&]() {
    char chunk[16384];
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  bool keep = SSL_accept(ssl) == 1;
  while (keep) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        keep = false;
        break;
      }
    }
    if (!keep) break;
    Request r;
    // A view into buf: method, target and headers must be copied out before buf is erased below.
    std::string_view head(buf.data(), end);
    std::size_t pos = head.find("\r\n");
    const std::string_view first = head.substr(0, pos);
    // For "PUT /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
    const std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = std::string(first.substr(0, sp1));
    r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t clen = 0;
    // pos stands on the CRLF before the line to read; the last line has no CRLF after it and runs
    // to the end of head.
    while (pos != std::string_view::npos && pos < head.size()) {
      const std::size_t next = head.find("\r\n", pos + 2);
      const std::string_view line = head.substr(pos + 2, next == std::string_view::npos ? head.npos : next - pos - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string v(line.substr(colon + 1));
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace_back(std::string(line.substr(0, colon)), v);
        if (platform::EqualFoldASCII(line.substr(0, colon), "Content-Length")) clen = std::stoul(v);
      }
      pos = next;
    }
    buf.erase(0, end + 4);
    // Part of the body may have arrived with the head. If the client stops early, the request is
    // recorded with the shorter body.
    while (buf.size() < clen) {
      if (!fill()) break;
    }
    r.body = buf.substr(0, clen);
    buf.erase(0, std::min(clen, buf.size()));
    {
      // Recorded before the reply, so a client that has its answer can already be found in
      // Requests and Puts.
      std::lock_guard lk(smu_);
      requests_.push_back(r);
    }
    if (r.method == "GET" && r.target == "/eventstream/clip/v2") {
      int st;
      {
        std::lock_guard lk(mu);
        st = stream_status;
      }
      // A wrong or missing key gives 403 whatever stream_status says.
      if (r.Header("hue-application-key") != kKey) st = 403;
      if (st != 200) {
        WriteAll(ssl, fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", st, Reason(st)));
        break;
      }
      // No Content-Length: the stream lasts until the connection closes, which is why this branch
      // always leaves the request loop.
      if (!WriteAll(ssl, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")) break;
      std::deque<std::string> q;
      std::unique_lock lk(smu_);
      // The queue lives on this task's stack, so its pointer must leave streams_ before the block
      // ends. Registering and counting under one lock means that a Push after WaitStreams has seen
      // this stream reaches it.
      streams_.push_back(&q);
      ++opened_;
      scv_.notify_all();
      for (;;) {
        scv_.wait(lk, [&] { return stopping_ || !q.empty(); });
        if (stopping_) break;
        std::string bytes = std::move(q.front());
        q.pop_front();
        if (bytes.empty()) break;  // the end of the stream
        // Released while writing, so a slow client holds up neither Push nor the other
        // connections.
        lk.unlock();
        const bool ok = WriteAll(ssl, bytes);
        lk.lock();
        if (!ok) break;
      }
      // Every way out of the loop arrives here with the lock held.
      std::erase(streams_, &q);
      break;
    }
    const Answer a = answer(r);
    if (!WriteAll(ssl, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                                   a.status, Reason(a.status), a.body.size(), a.body))) {
      break;
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  std::lock_guard lk(smu_);
  // Removed and closed under one lock, so the destructor cannot shut down a descriptor number that
  // has been reused.
  std::erase(open_, fd);
  ::close(fd);
}

// The first source with an answer wins: handler, then answers, then the built-in ones. The first
// two come before the key check, so they also apply to requests without a key.
Answer FakeBridge::answer(const Request& r) {
  if (handler) {
    if (auto a = handler(r)) return *a;
  }
  std::lock_guard lk(mu);
  if (auto it = answers.find(r.method + " " + r.target); it != answers.end()) return it->second;
  if (r.target == "/api/config") {
    return {200, R"({"name":"Hue","bridgeid":")" + bridgeid +
                     R"(","modelid":"BSB002","swversion":"1","apiversion":"1.60.0"})"};
  }
  if (r.Header("hue-application-key") != kKey) return {403, R"({"errors":[{"description":"unauthorized user"}]})"};
  if (r.method == "GET" && r.target == "/clip/v2/resource/zigbee_connectivity") return {zigbee_status, zigbee};
  if (r.method == "PUT") return {put_status, put_answer};
  return {404, "not found"};
}

void FakeBridge::Set(const std::string& method, const std::string& target, int status, std::string body) {
  std::lock_guard lk(mu);
  answers[method + " " + target] = {status, std::move(body)};
}

void FakeBridge::Report(int channel, bool changing) {
  std::lock_guard lk(mu);
  // Doubled braces are literal ones. Report(15, false) gives exactly the initial value of zigbee.
  zigbee = fmt::format(R"({{"errors":[],"data":[{{"id":"zc-1","channel":{{"status":"{}","value":"channel_{}"}}}}]}})",
                       changing ? "changing" : "set", channel);
}

// Reaches only the streams open now. An empty string is the end mark, sent after whatever is
// queued before it.
void FakeBridge::Push(const std::string& bytes) {
  std::lock_guard lk(smu_);
  for (auto* q : streams_) q->push_back(bytes);
  scv_.notify_all();
}

void FakeBridge::EndStreams() { Push(""); }

// Counts streams ever opened, closed ones included: to wait for a first reconnect, pass 2.
bool FakeBridge::WaitStreams(int n) {
  std::unique_lock lk(smu_);
  return scv_.wait_for(lk, std::chrono::seconds(10), [&] { return opened_ >= n; });
}

std::vector<Request> FakeBridge::Requests() const {
  std::lock_guard lk(smu_);
  return requests_;
}

std::size_t FakeBridge::Puts() const {
  std::size_t n = 0;
  for (const auto& r : Requests()) n += r.method == "PUT";
  return n;
}

std::shared_ptr<const BridgeTransport> FakeBridge::Transport(const std::string& ip, const std::string& pinFile,
                                                             const std::string& id) const {
  const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  return BridgeTransport::New(
      {.bridge_id = id, .pin_file = pinFile, .log = {}, .routes = {host + ":443:127.0.0.1:" + std::to_string(port_)}});
}

Hue FakeBridge::Client(const std::string& ip, const std::string& id, const std::string& pinFile) const {
  Hue h;
  h.BridgeIP = ip;
  h.BridgeID = id;
  h.AppKey = kKey;
  h.Transport = Transport(ip, pinFile, id);
  // Each client makes its own TLS connection to the fake; a machine busy
  // with other tests can take one request past the 10 s a real bridge gets.
  h.Timeout = std::chrono::seconds(60);
  return h;
}

}  // namespace brivanta::drivers::hue::light::testing
