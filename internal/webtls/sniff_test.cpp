/*
 * Drives a sniffing listener over real loopback sockets, with curl, the openssl tool and raw
 * sockets as peers. The fixture makes a certificate in a temporary directory, wraps a TCP listener
 * on a free port and runs an accept loop on a task of its own, which gives each connection the
 * same five-byte body. Tests talk to that loop through the port and read what it leaves behind: a
 * count of connections handed out and the text of the error that ended it. The last test puts the
 * program's HTTP server on the port instead.
 */
#include "internal/webtls/sniff.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/webtls/tcp.h"
#include "platform/http/server.h"
#include "platform/net/test_peer.h"
#include "platform/task_group.h"
#include "platform/testing/shell.h"
#include "platform/x509.h"

namespace brivanta::webtls {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using platform::Context;

using platform::testing::Ran;

// Runs a shell command (tools on this machine as black-box peers).
Ran Shell(const std::string& cmd) { return platform::testing::Run(cmd + " 2>&1"); }

// The shell's command -v exits 0 only when it finds the tool, so a machine without it skips the
// test and does not fail it.
bool Have(const char* tool) { return Shell(std::string("command -v ") + tool).status == 0; }

// A web server stand-in on the sniffed port: answers every request with
// "hello" and closes.
class SharedPort : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this method early, perhaps with ln_ still null and no task running;
  // TearDown allows for both.
  void Start(milliseconds wait = kFirstByteWait) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brivanta-sniff-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    auto cert = Load(dir_, "Kitchen-PC.local", system_clock::now());
    ASSERT_TRUE(cert) << cert.error().Text();
    cert_ = *cert;
    // The tools take this file as their trusted root. The unnamed stream closes at the end of the
    // statement, so the file is complete before any of them reads it.
    std::ofstream(dir_ + "/cert.pem") << cert_.TLS.cert_pem;
    auto cfg = cert_.Config();
    ASSERT_TRUE(cfg);
    auto tcp = ListenTCP({*platform::net::IP::Parse("127.0.0.1"), 0});
    ASSERT_TRUE(tcp) << tcp.error().Text();
    // Port 0 above let the kernel pick a free one. It is read here because the listener is moved
    // into Sniff next.
    port_ = (*tcp)->Addr().port;
    auto sniffed = Sniff(std::move(*tcp), *cfg, wait);
    ASSERT_TRUE(sniffed) << sniffed.error().Text();
    ln_ = std::move(*sniffed);
    // Started last: the task uses ln_ from its first step.
    server_.Go("sniff test server", [this] { Serve(); });
  }
  void TearDown() override {
    // The order matters: Close makes a blocked Accept fail, that ends Serve, and only after the
    // wait may the listener Serve uses be destroyed. ln_ is null when a test has dropped it
    // already.
    if (ln_) (void)ln_->Close();
    server_.Wait();
    ln_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Handles one connection at a time and returns on the first Accept error, so the loop's end is
  // also how a test learns that Close took effect.
  void Serve() {
    for (;;) {
      auto conn = ln_->Accept(Context::Background());
      if (!conn) {
        last_error_ = conn.error().Text();
        return;
      }
      ++served_;
      std::string in;
      std::array<std::uint8_t, 1024> buf;
      auto [ctx, cancel] = platform::WithTimeout(Context::Background(), seconds(5));
      // The request may come in pieces. Searching all that has been gathered finds a blank line
      // split between two reads, such as "\r\n\r" and then "\n". A read that fails or runs past 5
      // s ends the loop, and the answer is still written.
      while (in.find("\r\n\r\n") == std::string::npos) {
        auto n = (*conn)->Read(ctx, buf);
        if (!n) break;
        in.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      const std::string out = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
      (void)(*conn)->Write(ctx, {reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
      (void)(*conn)->Close();
      cancel();
    }
  }

  // A client that connects and says nothing.
  int Silent() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection by itself, so connect may return before the listener has
    // accepted it.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // Sends a request on fd and reads the answer to its end.
  static std::string Ask(int fd) {
    const std::string req = "GET / HTTP/1.0\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[256];
    // Ends at 0, when the server has closed, or at -1 on an error; what came before is returned
    // either way.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }
  // Whether the server closed fd within the time.
  static bool ClosedWithin(int fd, milliseconds t) {
    // poll also reports a closed or reset peer as ready. The recv then tells them apart: 0 is an
    // orderly end, -1 a reset, and 1 a byte of data, which means the connection is still open.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(t.count())) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
  }

  std::string url(const char* scheme) const { return fmt::format("{}://127.0.0.1:{}/", scheme, port_); }

  std::string dir_;
  Cert cert_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Listener> ln_;
  platform::TaskGroup server_;
  std::atomic<int> served_{0};
  // Written by the serve task without a lock, so read it only after server_.Wait().
  std::string last_error_;
};

TEST_F(SharedPort, CurlOverTLSAndPlainHTTP) {
  if (!Have("curl")) GTEST_SKIP() << "curl is not installed";
  Start();
  const std::string ca = "--cacert " + dir_ + "/cert.pem";
  // A proxy set in the environment must not take these requests. -sS drops the progress meter,
  // which would otherwise mix into the output compared below, since Shell joins stderr to it.
  const std::string curl = "curl -sS --noproxy '*' --max-time 10 ";
  struct Case {
    const char* name;
    std::string cmd;
    bool ok;
  } const cases[] = {
      {"https", curl + ca + " " + url("https"), true},
      {"plain http", curl + url("http"), true},
      {"https by the host name", fmt::format("{}{} --resolve kitchen-pc.local:{}:127.0.0.1 https://kitchen-pc.local:{}/",
                                             curl, ca, port_, port_), true},
      {"https by localhost", fmt::format("{}{} https://localhost:{}/", curl, ca, port_), true},
      {"https without trusting it", curl + url("https"), false},
      {"pinned by its public key, no CA",
       curl + "-k --pinnedpubkey " + dir_ + "/cert.pem " + url("https"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // curl's --pinnedpubkey wants the public key, not the certificate.
    std::string cmd = c.cmd;
    if (cmd.find("--pinnedpubkey") != std::string::npos) {
      ASSERT_EQ(Shell("openssl x509 -in " + dir_ + "/cert.pem -pubkey -noout > " + dir_ + "/pub.pem").status, 0);
      // The 10 is the length of "/cert.pem " with its trailing space, so exactly the path and that
      // space are replaced.
      cmd.replace(cmd.find(dir_ + "/cert.pem "), dir_.size() + 10, dir_ + "/pub.pem ");
    }
    const Ran r = Shell(cmd);
    // Only success or failure is compared, not curl's exact code; on an expected failure the
    // output is curl's error text and is not checked.
    EXPECT_EQ(r.status == 0, c.ok) << r.out;
    if (c.ok) {
      EXPECT_EQ(r.out, "hello");
    }
  }
}

TEST_F(SharedPort, OpenSSLClientAndThePin) {
  if (!Have("openssl")) GTEST_SKIP() << "openssl is not installed";
  Start();
  // -quiet also keeps s_client from ending when its input does, so the answer is still read after
  // printf has finished.
  const std::string client = fmt::format(
      "printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -connect 127.0.0.1:{} -CAfile {}/cert.pem "
      "-verify_return_error -quiet ",
      port_, dir_);
  const Ran tls12 = Shell(client + "-tls1_2");
  EXPECT_EQ(tls12.status, 0) << tls12.out;
  EXPECT_NE(tls12.out.find("hello"), std::string::npos) << tls12.out;
  const Ran tls13 = Shell(client + "-tls1_3");
  EXPECT_NE(tls13.out.find("hello"), std::string::npos) << tls13.out;
  const Ran tls11 = Shell(client + "-tls1_1");
  EXPECT_EQ(tls11.out.find("hello"), std::string::npos) << "TLS 1.1 is refused: " << tls11.out;

  // The pin is the certificate's SHA-256 fingerprint, as openssl prints it.
  Ran fp = Shell("openssl x509 -noout -fingerprint -sha256 -in " + dir_ + "/cert.pem");
  ASSERT_EQ(fp.status, 0);
  std::string hex;
  // Keeps the hex digits after the '=' in lower case and drops the colons and the newline: "AB:0F"
  // becomes "ab0f".
  for (char c : fp.out.substr(fp.out.find('=') + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  }
  EXPECT_EQ(hex, cert_.Pin);
}

TEST_F(SharedPort, SilentClientsAreClosedAndHoldBackNoOne) {
  // The talker sends its request at once, but a busy machine may hold this
  // task back between its connect and its send: the wait must outlast that.
  Start(seconds(1));
  const int silent = Silent();
  // Another client is served while the first says nothing.
  const int talker = Silent();
  const std::string got = Ask(talker);
  EXPECT_TRUE(got.ends_with("hello")) << got;
  EXPECT_TRUE(ClosedWithin(silent, seconds(10))) << "a silent client is let go";
  EXPECT_EQ(served_.load(), 1) << "and never handed out";
  ::close(silent);
  ::close(talker);
}

TEST_F(SharedPort, SilentClientsHoldNoTask) {
  Start();
  std::vector<int> silent;
  // Connections are accepted in order, so once a talker is answered every
  // silent one before it has been accepted and is waiting.
  const auto talk = [&] {
    const int talker = Silent();
    const std::string got = Ask(talker);
    EXPECT_TRUE(got.ends_with("hello")) << got;
    ::close(talker);
  };
  // One silent client first: whatever the first wait starts (the program's
  // timer task) runs before counting.
  silent.push_back(Silent());
  talk();
  const int before = platform::net::ProcessThreads();
  for (int i = 0; i < 40; ++i) silent.push_back(Silent());
  // Without this second talk some of the forty could still be in the kernel's queue, and the count
  // would prove nothing about waiting clients.
  talk();
  EXPECT_EQ(platform::net::ProcessThreads(), before) << "forty more silent clients wait without a task each";
  for (int fd : silent) ::close(fd);
}

TEST_F(SharedPort, CloseEndsAcceptAndDropsConnectionsBeingSniffed) {
  Start(seconds(10));
  const int silent = Silent();
  std::this_thread::sleep_for(milliseconds(50));  // let the sniffer take it
  ASSERT_TRUE(ln_->Close());
  server_.Wait();
  EXPECT_EQ(last_error_, "use of closed network connection");
  // Two seconds is well under the 10 s wait, so it is Close that ended this connection and not the
  // timeout.
  EXPECT_TRUE(ClosedWithin(silent, seconds(2))) << "closed, not handed out";
  auto again = ln_->Accept(Context::Background());
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::Is(again.error(), ErrListenerClosed));
  ::close(silent);
}

TEST_F(SharedPort, AcceptFollowsItsContext) {
  Start();
  (void)ln_->Close();
  // Only the fixture's certificate is needed here. Its own loop must end before the listener is
  // dropped, and TearDown then finds ln_ null.
  server_.Wait();
  ln_.reset();
  auto tcp = ListenTCP({*platform::net::IP::Parse("127.0.0.1"), 0});
  ASSERT_TRUE(tcp);
  auto cfg = cert_.Config();
  auto sniffed = Sniff(std::move(*tcp), *cfg);
  ASSERT_TRUE(sniffed) << sniffed.error().Text();
  auto ln = std::move(*sniffed);
  // No client ever connects, so the deadline is what ends Accept.
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), milliseconds(50));
  auto r = ln->Accept(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrDeadlineExceeded)) << r.error().Text();
}

// The program's HTTP server on the sniffed port: TLS and plain clients reach
// one handler, which can tell them apart, over kept-alive connections too.
TEST(SniffedServer, ServesTLSAndPlainHTTP) {
  if (!Have("curl")) GTEST_SKIP() << "curl is not installed";
  char tmpl[] = "/tmp/brivanta-sniff-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto cert = Load(dir, "Kitchen-PC.local", system_clock::now());
  ASSERT_TRUE(cert) << cert.error().Text();
  std::ofstream(dir + "/cert.pem") << cert->TLS.cert_pem;
  auto cfg = cert->Config();
  ASSERT_TRUE(cfg);
  auto tcp = ListenTCP({*platform::net::IP::Parse("127.0.0.1"), 0});
  ASSERT_TRUE(tcp) << tcp.error().Text();
  auto sniffed = Sniff(std::move(*tcp), *cfg);
  ASSERT_TRUE(sniffed) << sniffed.error().Text();
  auto srv = platform::http::Server::Start(std::move(*sniffed), [](const platform::http::ServerRequest& r) {
    return platform::http::ServerResponse::Text(200, fmt::format("{} {}\n", r.path, r.tls ? "tls" : "plain"));
  });
  const int port = srv->Addr().port;
  const std::string curl = "curl -sS --noproxy '*' --max-time 10 --cacert " + dir + "/cert.pem ";
  // Given two URLs on one host and port, curl keeps the connection for the second, so /b shows
  // that a later request on it is still seen as TLS.
  EXPECT_EQ(Shell(fmt::format("{} https://127.0.0.1:{}/a https://127.0.0.1:{}/b", curl, port, port)).out,
            "/a tls\n/b tls\n");
  const std::string head = Shell(fmt::format("{} -I http://127.0.0.1:{}/c", curl, port)).out;
  // -I sends HEAD, which has no body but still states the length GET would give: "/c plain\n" is 2
  // + 1 + 5 + 1 = 9 bytes.
  EXPECT_NE(head.find("Content-Length: 9\r\n"), std::string::npos) << head;
  EXPECT_EQ(Shell(fmt::format("{} http://127.0.0.1:{}/c", curl, port)).out, "/c plain\n");
  srv->Close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brivanta::webtls
