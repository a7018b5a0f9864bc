// Two transports are wired to each other in memory (Send of one calls
// Receive of the other on the same task, so no lock may be held across a
// Send), and ours are checked against the openssl command line over UDP on
// loopback, whose exported key material is the independent answer.
#include "platform/webrtc/dtls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/hex.h"
#include "platform/net/udp.h"
#include "platform/rtp/srtp.h"
#include "platform/spawn.h"
#include "platform/strings.h"
#include "platform/task.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_dir.h"

namespace platform::webrtc {
namespace dtls_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A bound for waits that should end at once; reaching it is the failure.
constexpr auto kPatience = 60s;

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

Certificate newCert() {
  auto c = Certificate::Generate();
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  return *c;
}

Fingerprint fingerprintOf(const Certificate& c) { return {c.FingerprintAlgorithm(), c.Fingerprint()}; }

// What OnDone reported, and how often.
class Outcome {
 public:
  std::function<void(Result<SRTPKeys>)> Fn() {
    return [this](Result<SRTPKeys> r) {
      std::lock_guard lk(mu_);
      ++calls_;
      result_ = std::move(r);
      cv_.notify_all();
    };
  }
  // The outcome once there is one.
  Result<SRTPKeys> Wait() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, kPatience, [&] { return result_.has_value(); })) return Fail("test: no outcome");
    return *result_;
  }
  int Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  std::optional<Result<SRTPKeys>> result_;
};

// A client and a server joined by an in-memory wire that can lose chosen
// datagrams (counted from 0 per direction) and records what each side sent.
struct PairOptions {
  // What each side expects, made from the right fingerprint; unset: the
  // right one.
  std::function<Fingerprint(const Fingerprint&)> clientExpects = nullptr, serverExpects = nullptr;
  std::set<std::size_t> loseFromClient, loseFromServer;
};

struct Pair {
  struct Side {
    std::unique_ptr<DTLSTransport> t;
    Outcome done;
    std::mutex mu;
    std::vector<Bytes> sent;     // guarded by mu
    std::set<std::size_t> lose;  // guarded by mu

    std::vector<Bytes> Sent() {
      std::lock_guard lk(mu);
      return sent;
    }
  };
  Side client, server;

  explicit Pair(const PairOptions& o = {}) {
    const Certificate cc = newCert(), sc = newCert();
    const auto expect = [](const auto& bend, const Certificate& peer) {
      return bend ? bend(fingerprintOf(peer)) : fingerprintOf(peer);
    };
    client.lose = o.loseFromClient;
    server.lose = o.loseFromServer;
    client.t = make(cc, true, expect(o.clientExpects, sc), client, server);
    server.t = make(sc, false, expect(o.serverExpects, cc), server, client);
  }
  ~Pair() {
    if (client.t) client.t->Close();
    if (server.t) server.t->Close();
  }

  // Both sides' keys, once both handshakes have succeeded.
  void WaitKeys(SRTPKeys& c, SRTPKeys& s) {
    auto ck = client.done.Wait();
    auto sk = server.done.Wait();
    ASSERT_TRUE(ck.has_value()) << ck.error().Text();
    ASSERT_TRUE(sk.has_value()) << sk.error().Text();
    c = *ck, s = *sk;
  }

  void Start() {
    ASSERT_TRUE(client.t && server.t);
    ASSERT_TRUE(server.t->Start().has_value());
    ASSERT_TRUE(client.t->Start().has_value());
  }

 private:
  static std::unique_ptr<DTLSTransport> make(const Certificate& cert, bool client, Fingerprint fp, Side& self,
                                             Side& peer) {
    auto t = DTLSTransport::New({.Cert = cert,
                                 .Client = client,
                                 .RemoteFingerprint = std::move(fp),
                                 .Send = [&self, &peer](std::span<const std::uint8_t> b) -> Result<void> {
                                   bool lost = false;
                                   {
                                     std::lock_guard lk(self.mu);
                                     lost = self.lose.contains(self.sent.size());
                                     self.sent.emplace_back(b.begin(), b.end());
                                   }
                                   if (!lost && peer.t) peer.t->Receive(b);
                                   return {};
                                 }});
    EXPECT_TRUE(t.has_value()) << t.error().Text();
    if (!t) return nullptr;
    (*t)->OnDone(self.done.Fn());
    return std::move(*t);
  }
};

// The content types of the records in a datagram; a record that runs past
// the end shows as 0.
Bytes recordTypes(const Bytes& d) {
  Bytes types;
  for (std::size_t off = 0; off < d.size();) {
    if (d.size() - off < 13) return types.push_back(0), types;
    const std::size_t len = 13 + (std::size_t{d[off + 11]} << 8 | d[off + 12]);
    types.push_back(off + len <= d.size() ? d[off] : 0);
    off += len;
  }
  return types;
}

// A minimal RTP packet: version 2, payload type 96, sequence 1, SSRC 0x01020304.
Bytes rtpPacket() {
  Bytes p = {0x80, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x01, 0x02, 0x03, 0x04};
  for (int i = 0; i < 40; ++i) p.push_back(static_cast<std::uint8_t>(i));
  return p;
}

// Protects with one side's local keys and unprotects with the other side's
// remote keys: the derived keys work, not only agree.
void expectSRTPFlows(const SRTPKeys& from, const SRTPKeys& to) {
  auto out = rtp::Crypto::New(from.Suite, from.LocalKey, from.LocalSalt, rtp::Crypto::kOut);
  auto in = rtp::Crypto::New(to.Suite, to.RemoteKey, to.RemoteSalt, rtp::Crypto::kIn);
  ASSERT_TRUE(out.has_value() && in.has_value());
  const Bytes plain = rtpPacket();
  Bytes wire = plain;
  ASSERT_TRUE((*out)->ProtectRTP(wire).has_value());
  EXPECT_NE(Bytes(wire.begin() + 12, wire.begin() + 20), Bytes(plain.begin() + 12, plain.begin() + 20));
  auto n = (*in)->UnprotectRTP(wire);
  ASSERT_TRUE(n.has_value()) << n.error().Text();
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(*n)), plain);
}

void expectCrosswise(const SRTPKeys& client, const SRTPKeys& server) {
  EXPECT_EQ(client.Suite, rtp::Suite::kAES128);
  EXPECT_EQ(client.LocalKey.size(), 16u);
  EXPECT_EQ(client.LocalSalt.size(), 14u);
  EXPECT_EQ(client.LocalKey, server.RemoteKey);
  EXPECT_EQ(client.LocalSalt, server.RemoteSalt);
  EXPECT_EQ(client.RemoteKey, server.LocalKey);
  EXPECT_EQ(client.RemoteSalt, server.LocalSalt);
  EXPECT_NE(client.LocalKey, client.RemoteKey);
}

TEST(DTLSTransport, HandshakeGivesCrosswiseKeysThatProtectSRTP) {
  const std::size_t threadsBefore = threadCount();
  {
    Pair p;
    p.Start();
    SRTPKeys ck, sk;
    p.WaitKeys(ck, sk);
    ASSERT_FALSE(HasFatalFailure());
    expectCrosswise(ck, sk);
    expectSRTPFlows(ck, sk);
    expectSRTPFlows(sk, ck);

    for (Pair::Side* s : {&p.client, &p.server}) {
      for (const Bytes& d : s->Sent()) {
        EXPECT_TRUE(isDTLS(d));
        EXPECT_LE(d.size(), 1200u);
      }
    }
    // The server's hello flight went out as one datagram of five records:
    // ServerHello, Certificate, ServerKeyExchange, CertificateRequest,
    // ServerHelloDone.
    EXPECT_EQ(recordTypes(p.server.Sent().at(0)), Bytes(5, 22));

    // Close says goodbye with one alert record, which the server takes
    // quietly; a second Close sends nothing.
    p.client.t->Close();
    const auto sent = p.client.Sent();
    EXPECT_EQ(recordTypes(sent.back()), Bytes{21});
    p.client.t->Close();
    EXPECT_EQ(p.client.Sent().size(), sent.size());
    EXPECT_EQ(p.client.done.Calls(), 1);
    EXPECT_EQ(p.server.done.Calls(), 1);
    p.server.t->Close();
  }
  EXPECT_EQ(threadCount(), threadsBefore);
}

// A lost flight is sent again: the ClientHello by the client's timer, and the
// server's last flight (after the server already finished) in answer to the
// client's repeated key flight.
TEST(DTLSTransport, LostFlightsAreSentAgain) {
  struct Case {
    const char* name;
    std::set<std::size_t> loseFromClient, loseFromServer;
  };
  const Case cases[] = {
      {"the ClientHello is lost", {0}, {}},
      {"the server's Finished is lost", {}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p({.loseFromClient = c.loseFromClient, .loseFromServer = c.loseFromServer});
    p.Start();
    SRTPKeys ck, sk;
    p.WaitKeys(ck, sk);
    ASSERT_FALSE(HasFatalFailure());
    expectCrosswise(ck, sk);
    EXPECT_EQ(p.client.done.Calls(), 1);
    EXPECT_EQ(p.server.done.Calls(), 1);
  }
}

// The side holding the fingerprint checks the certificate it is shown; a
// mismatch fails that side with ErrFingerprint and, through its alert, the
// other side too, so neither side ends up with keys.
TEST(DTLSTransport, FingerprintDecidesWhoIsAccepted) {
  const Fingerprint stranger = fingerprintOf(newCert());
  const auto flipLast = [](const Fingerprint& f) {
    Fingerprint g = f;
    g.Value.back() = g.Value.back() == '0' ? '1' : '0';
    return g;
  };
  struct Case {
    const char* name;
    bool clientChecks;  // the client holds the bent fingerprint, else the server
    std::function<Fingerprint(const Fingerprint&)> bend;
    bool ok;
  };
  const Case cases[] = {
      {"algorithm and hex in other cases", true,
       [](const Fingerprint& f) {
         return Fingerprint{"SHA-256", ToLowerASCII(f.Value)};
       },
       true},
      {"client: another certificate", true, [&](const Fingerprint&) { return stranger; }, false},
      {"client: last digit off", true, flipLast, false},
      {"server: another certificate", false, [&](const Fingerprint&) { return stranger; }, false},
      {"server: last digit off", false, flipLast, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairOptions o;
    (c.clientChecks ? o.clientExpects : o.serverExpects) = c.bend;
    Pair p(o);
    p.Start();
    auto checker = (c.clientChecks ? p.client : p.server).done.Wait();
    auto other = (c.clientChecks ? p.server : p.client).done.Wait();
    if (c.ok) {
      ASSERT_TRUE(checker.has_value()) << checker.error().Text();
      ASSERT_TRUE(other.has_value()) << other.error().Text();
      continue;
    }
    ASSERT_FALSE(checker.has_value());
    EXPECT_TRUE(Is(checker.error(), ErrFingerprint)) << checker.error().Text();
    ASSERT_FALSE(other.has_value());
    EXPECT_FALSE(Is(other.error(), ErrFingerprint));
    EXPECT_TRUE(other.error().Text().starts_with("dtls: the handshake failed: ")) << other.error().Text();
  }
}

TEST(DTLSTransport, NewRefusesWhatCannotWork) {
  const Certificate cert = newCert();
  const std::string fp = cert.Fingerprint();  // 32 bytes
  const auto send = [](std::span<const std::uint8_t>) -> Result<void> { return {}; };
  struct Case {
    const char* name;
    DTLSConfig cfg;
    const char* want;
  };
  const Case cases[] = {
      {"no certificate", {.Cert = {}, .RemoteFingerprint = {"sha-256", fp}, .Send = send}, "dtls: no certificate"},
      {"no Send", {.Cert = cert, .RemoteFingerprint = {"sha-256", fp}, .Send = nullptr}, "dtls: no Send function"},
      {"unknown algorithm",
       {.Cert = cert, .RemoteFingerprint = {"md5", fp}, .Send = send},
       "dtls: unknown fingerprint algorithm \"md5\""},
      {"too short for sha-256", {.Cert = cert, .RemoteFingerprint = {"sha-256", fp.substr(3)}, .Send = send}, nullptr},
      {"sha-256 length under sha-1", {.Cert = cert, .RemoteFingerprint = {"sha-1", fp}, .Send = send}, nullptr},
      {"no colons", {.Cert = cert, .RemoteFingerprint = {"sha-256", std::string(64, 'A')}, .Send = send}, nullptr},
      {"trailing colon", {.Cert = cert, .RemoteFingerprint = {"sha-256", fp + ":"}, .Send = send}, nullptr},
      {"not hex", {.Cert = cert, .RemoteFingerprint = {"sha-256", "G" + fp.substr(1)}, .Send = send}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = DTLSTransport::New(c.cfg);
    ASSERT_FALSE(t.has_value());
    if (c.want != nullptr) {
      EXPECT_EQ(t.error().Text(), c.want);
    } else {
      EXPECT_TRUE(t.error().Text().starts_with("dtls: fingerprint ")) << t.error().Text();
    }
  }
}

TEST(DTLSTransport, StartsOneHandshakeOnly) {
  Pair p;
  p.Start();
  EXPECT_FALSE(p.client.t->Start().has_value());
  EXPECT_FALSE(p.server.t->Start().has_value());
  ASSERT_TRUE(p.client.done.Wait().has_value());
  p.client.t->Close();
  EXPECT_EQ(p.client.t->Start().error().Text(), "dtls: the transport is closed");
}

// Close ends a handshake still waiting for its peer at once: the timer's
// task is gone when it returns, and OnDone never runs.
TEST(DTLSTransport, CloseEndsAPendingHandshake) {
  const std::size_t threadsBefore = threadCount();
  const Certificate cert = newCert();
  Outcome done;
  auto t = DTLSTransport::New({.Cert = cert,
                               .Client = true,
                               .RemoteFingerprint = fingerprintOf(cert),
                               .Send = [](std::span<const std::uint8_t>) -> Result<void> { return {}; }});
  ASSERT_TRUE(t.has_value());
  (*t)->OnDone(done.Fn());
  ASSERT_TRUE((*t)->Start().has_value());
  EXPECT_EQ(threadCount(), threadsBefore + 1);
  (*t)->Close();
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_EQ(done.Calls(), 0);
}

// OnDone's function may close its own transport, on the task that
// delivered it, for success and failure alike.
TEST(DTLSTransport, OnDoneMayClose) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "success" : "failure");
    PairOptions o;
    if (!ok) {
      o.clientExpects = [](Fingerprint f) {
        for (char& ch : f.Value) ch = ch == ':' ? ':' : '0';
        return f;
      };
    }
    Pair p(o);
    std::atomic<bool> closed = false;
    p.client.t->OnDone([&](Result<SRTPKeys> r) {
      EXPECT_EQ(r.has_value(), ok);
      p.client.t->Close();
      closed = true;
    });
    p.Start();
    ASSERT_TRUE(p.server.done.Wait().has_value() == ok);
    EXPECT_TRUE(closed);
  }
}

// A server answers a ClientHello carried in a datagram of up to 16 KiB (the
// rest of the datagram is padding it ignores) and drops a larger one unread;
// it also answers before its own Start.
TEST(DTLSTransport, DropsDatagramsOver16KiB) {
  const Certificate cc = newCert();
  Bytes hello;
  auto client = DTLSTransport::New({.Cert = cc,
                                    .Client = true,
                                    .RemoteFingerprint = fingerprintOf(cc),
                                    .Send = [&](std::span<const std::uint8_t> b) -> Result<void> {
                                      if (hello.empty()) hello.assign(b.begin(), b.end());
                                      return {};
                                    }});
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE((*client)->Start().has_value());
  (*client)->Close();
  ASSERT_FALSE(hello.empty());

  for (const std::size_t size : {std::size_t{16384}, std::size_t{16385}}) {
    SCOPED_TRACE(size);
    int answers = 0;
    auto server = DTLSTransport::New({.Cert = newCert(),
                                      .RemoteFingerprint = fingerprintOf(cc),
                                      .Send = [&](std::span<const std::uint8_t>) -> Result<void> {
                                        ++answers;
                                        return {};
                                      }});
    ASSERT_TRUE(server.has_value());
    Bytes d = hello;
    d.resize(size);
    (*server)->Receive(d);
    EXPECT_EQ(answers > 0, size <= 16384);
  }
}

TEST(DTLS, IsDTLSByFirstByte) {
  struct Case {
    Bytes b;
    bool want;
  };
  const Case cases[] = {{{}, false},  {{19}, false}, {{20}, true},         {{22, 0xfe, 0xfd}, true},
                        {{63}, true}, {{64}, false}, {{0x80, 0x60}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b.empty() ? -1 : c.b[0]);
    EXPECT_EQ(isDTLS(c.b), c.want);
  }
}

// --- Against the openssl command line over UDP on loopback. ---

// A running openssl s_server or s_client: its standard input held open (it
// ends on end of input), its output and errors read as they come.
class OpenSSLPeer {
 public:
  explicit OpenSSLPeer(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return;
    }
    auto pid = Spawn(argv, {in[0], out[1], out[1]}, true);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (pid) pid_ = *pid;
  }
  ~OpenSSLPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)Exit();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  OpenSSLPeer(const OpenSSLPeer&) = delete;
  OpenSSLPeer& operator=(const OpenSSLPeer&) = delete;

  bool Running() const { return pid_ > 0; }

  // The rest of the first output line holding marker, once it has come.
  std::optional<std::string> After(std::string_view marker) {
    for (;;) {
      if (auto at = output_.find(marker); at != std::string::npos) {
        auto end = output_.find('\n', at);
        if (end != std::string::npos) return output_.substr(at + marker.size(), end - at - marker.size());
      }
      if (!readSome()) return std::nullopt;
    }
  }

  // Reads to the end of the output and gives the exit status.
  int Exit() {
    while (readSome()) {
    }
    int st = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &st, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  const std::string& Output() const { return output_; }

 private:
  bool readSome() {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string output_;
};

// Owns a transport and moves datagrams between it and a UDP socket on
// loopback. The peer's address is given, or learnt from its first datagram.
class UDPShim {
 public:
  UDPShim() {
    auto c = net::UDPConn::Listen({net::IP::V4(127, 0, 0, 1), 0});
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    if (c) conn_ = std::move(*c);
  }
  // The transport goes quiet first, then the reader stops, then it goes.
  ~UDPShim() {
    if (t_) t_->Close();
    life_.second();
    if (reader_.joinable()) reader_.join();
  }

  std::uint16_t Port() const { return conn_->LocalAddr().port; }
  void SetPeer(net::Addr a) {
    std::lock_guard lk(mu_);
    peer_ = a;
  }

  // A transport on cfg (its Send filled in) whose outcome goes to done.
  DTLSTransport* Open(DTLSConfig cfg, Outcome& done) {
    if (!conn_) return nullptr;
    cfg.Send = [this](std::span<const std::uint8_t> b) -> Result<void> {
      std::optional<net::Addr> to;
      {
        std::lock_guard lk(mu_);
        to = peer_;
      }
      if (!to) return Fail("test: no peer yet");
      return conn_->WriteTo(life_.first, b, *to);
    };
    auto t = DTLSTransport::New(std::move(cfg));
    EXPECT_TRUE(t.has_value()) << t.error().Text();
    if (!t) return nullptr;
    t_ = std::move(*t);
    t_->OnDone(done.Fn());
    reader_ = Go("dtls test shim", [this] {
      std::vector<std::uint8_t> buf(65536);
      for (;;) {
        auto got = conn_->ReadFrom(life_.first, buf);
        if (!got) return;
        {
          std::lock_guard lk(mu_);
          if (!peer_) peer_ = got->from;
        }
        t_->Receive({buf.data(), got->size});
      }
    });
    return t_.get();
  }

 private:
  std::unique_ptr<net::UDPConn> conn_;
  const std::pair<Context, CancelFunc> life_ = WithCancel(Context::Background());
  std::mutex mu_;
  std::optional<net::Addr> peer_;  // guarded by mu_
  std::unique_ptr<DTLSTransport> t_;
  std::jthread reader_;
};

// The openssl peer's own certificate and key, written by the openssl command.
struct PeerFiles {
  testing::TempDir dir{"dtls"};
  std::string cert = dir.path() + "/c.pem", key = dir.path() + "/k.pem";
  bool ok = testing::Run(
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=peer "
                "-days 2 -keyout " +
                key + " -out " + cert + " 2>&1")
                .status == 0;

  // "sha384 Fingerprint=AB:CD:..." gives the part after '='.
  std::string Fingerprint(const std::string& digest) const {
    auto r = testing::Run("openssl x509 -noout -fingerprint -" + digest + " -in " + cert);
    auto eq = r.out.find('=');
    return eq == std::string::npos ? "" : TrimSpace(r.out.substr(eq + 1));
  }
};

// The SRTP master keys as the exporter laid them out: client key, server
// key, client salt, server salt.
Bytes exported(const SRTPKeys& k, bool client) {
  const SRTPKeys c = client ? k : SRTPKeys{k.Suite, k.RemoteKey, k.RemoteSalt, k.LocalKey, k.LocalSalt};
  Bytes b = c.LocalKey;
  b.insert(b.end(), c.RemoteKey.begin(), c.RemoteKey.end());
  b.insert(b.end(), c.LocalSalt.begin(), c.LocalSalt.end());
  b.insert(b.end(), c.RemoteSalt.begin(), c.RemoteSalt.end());
  return b;
}

// Our keys, once there, are what the peer printed from its own export.
void expectPeerExported(Outcome& done, OpenSSLPeer& peer, bool client) {
  auto keys = done.Wait();
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  auto theirs = peer.After("Keying material: ");
  ASSERT_TRUE(theirs.has_value()) << peer.Output();
  EXPECT_EQ(HexEncode(exported(*keys, client)), ToLowerASCII(*theirs));
}

const std::vector<std::string> kSRTPArgs = {"-use_srtp",           "SRTP_AES128_CM_SHA1_80", "-keymatexport",
                                            "EXTRACTOR-dtls_srtp", "-keymatexportlen",       "60"};

// s_server prints the client's certificate; openssl's own reading of ours
// must give our fingerprint, our name and our validity. Its serial number
// goes into serials.
void expectCertificateAsOpenSSLReadsIt(const std::string& output, const Certificate& ours, const std::string& dir,
                                       std::set<std::string>& serials) {
  const auto begin = output.find("-----BEGIN CERTIFICATE-----", output.find("Client certificate"));
  const auto end = output.find("-----END CERTIFICATE-----", begin);
  ASSERT_NE(end, std::string::npos) << output;
  const std::string pem = output.substr(begin, end + 25 - begin) + "\n";
  const std::string file = dir + "/ours.pem";
  std::ofstream(file) << pem;
  const auto r = testing::Run("openssl x509 -noout -fingerprint -sha256 -subject -serial -in " + file);
  if (auto at = r.out.find("serial="); at != std::string::npos)
    serials.insert(r.out.substr(at, r.out.find('\n', at) - at));
  EXPECT_NE(r.out.find("Fingerprint=" + ours.Fingerprint() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("subject=CN = brivanta\n"), std::string::npos) << r.out;
  // Valid since a day ago, for 30 days.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(x, nullptr);
  int days = 0, secs = 0;
  EXPECT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), nullptr), 1);
  EXPECT_EQ(days, 1);
  EXPECT_LT(secs, 600);
  X509_free(x);
  EXPECT_EQ(testing::Run("openssl x509 -noout -checkend " + std::to_string(29 * 86400 - 600) + " -in " + file).status,
            0);
  EXPECT_NE(testing::Run("openssl x509 -noout -checkend " + std::to_string(29 * 86400 + 600) + " -in " + file).status,
            0);
}

// Our client against s_server, with the server's fingerprint under each
// algorithm an SDP may name; s_server insists on a client certificate and
// ends once our close_notify arrives.
TEST(DTLSTransport, ClientAgreesWithOpenSSLServer) {
  PeerFiles files;
  ASSERT_TRUE(files.ok) << "openssl could not make a certificate";
  struct Case {
    const char* algorithm;  // as the SDP names it
    const char* digest;     // as openssl names it
    bool lowerHex;
  };
  const Case cases[] = {{"sha-256", "sha256", false},
                        {"SHA-1", "sha1", false},
                        {"sha-224", "sha224", true},
                        {"Sha-384", "sha384", true},
                        {"sha-512", "sha512", false}};
  std::set<std::string> serials;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm);
    std::string fp = files.Fingerprint(c.digest);
    ASSERT_FALSE(fp.empty());
    if (c.lowerHex) fp = ToLowerASCII(fp);
    std::vector<std::string> argv = {"openssl", "s_server", "-dtls1_2", "-accept",  "127.0.0.1:0", "-naccept", "1",
                                     "-Verify", "1",        "-cert",    files.cert, "-key",        files.key};
    argv.insert(argv.end(), kSRTPArgs.begin(), kSRTPArgs.end());
    OpenSSLPeer server(argv);
    ASSERT_TRUE(server.Running());
    auto accept = server.After("ACCEPT ");
    ASSERT_TRUE(accept.has_value()) << server.Output();
    auto addr = net::Addr::Parse(*accept);
    ASSERT_TRUE(addr.has_value()) << *accept;

    const Certificate ours = newCert();
    UDPShim shim;
    shim.SetPeer(*addr);
    Outcome done;
    DTLSTransport* t =
        shim.Open({.Cert = ours, .Client = true, .RemoteFingerprint = {c.algorithm, fp}, .Send = nullptr}, done);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->Start().has_value());
    expectPeerExported(done, server, true);
    if (HasFatalFailure()) return;
    t->Close();
    EXPECT_EQ(server.Exit(), 0) << server.Output();
    expectCertificateAsOpenSSLReadsIt(server.Output(), ours, files.dir.path(), serials);
  }
  EXPECT_EQ(serials.size(), std::size(cases));  // drawn afresh for every certificate
}

// Our server against s_client, which ends on our close_notify. A client
// that offers no SRTP profile is refused once its handshake is done.
TEST(DTLSTransport, ServerAgreesWithOpenSSLClient) {
  PeerFiles files;
  ASSERT_TRUE(files.ok) << "openssl could not make a certificate";
  struct Case {
    const char* name;
    bool srtp;
  };
  const Case cases[] = {{"SRTP offered", true}, {"no SRTP offered", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UDPShim shim;
    Outcome done;
    DTLSTransport* t = shim.Open(
        {.Cert = newCert(), .RemoteFingerprint = {"sha-256", files.Fingerprint("sha256")}, .Send = nullptr}, done);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->Start().has_value());

    std::vector<std::string> argv = {
        "openssl", "s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(shim.Port()),
        "-cert",   files.cert, "-key",     files.key};
    if (c.srtp) argv.insert(argv.end(), kSRTPArgs.begin(), kSRTPArgs.end());
    OpenSSLPeer client(argv);
    ASSERT_TRUE(client.Running());
    if (c.srtp) {
      expectPeerExported(done, client, false);
      if (HasFatalFailure()) return;
      t->Close();
    } else {
      auto r = done.Wait();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "dtls: the peer negotiated no SRTP profile");
    }
    EXPECT_EQ(client.Exit(), 0) << client.Output();
  }
}
}  // namespace
}  // namespace dtls_test
}  // namespace platform::webrtc
