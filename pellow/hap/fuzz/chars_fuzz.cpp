// Feeds arbitrary requests to a verified controller's connection: the
// harness pairs-verifies as the package's test controller over an in-memory
// connection, then sends through the encrypted session the requests the
// input describes, each a kind byte, a two-byte big-endian length and that
// many bytes:
//   0  GET /characteristics with the bytes as the query
//   1  PUT /characteristics with the bytes as the JSON body
//   2  PUT /prepare (a timed write's preparation) with the bytes as the body
//   3  POST /pairings with the bytes as the TLV8 body
//   4  POST /resource (a snapshot) with the bytes as the body
//   5  the bytes as a whole request
// The accessories are the test bridge of the package's tests (a switch, a
// read-only name, a timed-write and a write-response characteristic, a busy
// device, a programmable switch, an accessory that does not answer), made
// anew for each input on a clock that stands still. Beyond "no crash":
// every answer opens with the session keys, is a whole HTTP message whose
// length is right, and a JSON answer is JSON.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pellow/hap/conn.h"
#include "pellow/hap/server.h"
#include "pellow/hap/testdata/bridge.h"
#include "pellow/identity/store.h"
#include "pellow/pair/testdata/controller.h"
#include "pellow/secure/conn.h"
#include "platform/testing/fake_clock.h"

namespace {

using namespace pellow;
using Bytes = std::vector<std::uint8_t>;

// The accessory's identity from a fixed seed, its pairings in memory.
class MemIdentity final : public identity::Store {
 public:
  MemIdentity() {
    const Bytes seed(32, 0x33);
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  }
  std::string AccessoryID() const override { return "3C:0F:A1:52:7E:D4"; }
  platform::Result<void> AddPairing(const pair::Pairing& p) override {
    for (auto& q : list_) {
      if (q.ID == p.ID) {
        q = p;
        return {};
      }
    }
    if (list_.size() >= 16) return platform::Fail("store: full");
    list_.push_back(p);
    return {};
  }
  std::optional<pair::Pairing> Pairing(std::string_view id) const override {
    for (const auto& q : list_) {
      if (q.ID == id) return q;
    }
    return std::nullopt;
  }
  std::vector<pair::Pairing> Pairings() const override { return list_; }
  pair::PrivateKeyBytes PrivateKey() const override {
    pair::PrivateKeyBytes out{};
    std::size_t n = 32;
    EVP_PKEY_get_raw_private_key(key_.get(), out.data(), &n);
    const Bytes pub = PublicKey();
    std::copy(pub.begin(), pub.end(), out.begin() + 32);
    return out;
  }
  platform::Result<void> RemovePairing(std::string_view id) override {
    std::erase_if(list_, [&](const pair::Pairing& p) { return p.ID == id; });
    return {};
  }
  platform::Result<std::int64_t> ConfigNumber(std::string_view hash) override {
    if (hash != hash_) {
      hash_ = hash;
      number_ = number_ % 65535 + 1;
    }
    return number_;
  }

  Bytes PublicKey() const { return pellow::testing::RawPublic(key_.get()); }

 private:
  pellow::testing::Pkey key_;
  std::vector<pair::Pairing> list_;
  std::string hash_;
  std::int64_t number_ = 0;
};

// Both ends of an in-memory connection as the accessory sees it: what it
// writes collects in `in`; what it reads comes from `out`, which `step`
// refills each time it runs dry, until step sets `eof`.
class Pipe final : public platform::net::Conn {
 public:
  explicit Pipe(std::function<void(Pipe&)> step) : step_(std::move(step)) {}

  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (out.empty() && !eof) step_(*this);
    if (out.empty()) return platform::Fail(platform::ErrEOF);
    const std::size_t n = std::min(buf.size(), out.size());
    std::memcpy(buf.data(), out.data(), n);
    out.erase(0, n);
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> d) override {
    in.append(reinterpret_cast<const char*>(d.data()), d.size());
    return d.size();
  }
  platform::Result<void> Close() override { return {}; }
  platform::net::Addr LocalAddr() const override { return {}; }
  platform::net::Addr RemoteAddr() const override { return {}; }

  std::string in, out;
  bool eof = false;

 private:
  std::function<void(Pipe&)> step_;
};

// A stream over two buffers, for the controller's end of the session.
class Buffers final : public platform::Stream {
 public:
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (in.empty()) return platform::Fail(platform::ErrEOF);
    const std::size_t n = std::min(buf.size(), in.size());
    std::memcpy(buf.data(), in.data(), n);
    in.erase(0, n);
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> d) override {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return d.size();
  }
  platform::Result<void> Close() override { return {}; }

  std::string in, out;
};

std::string_view text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string request(std::string_view method, std::string_view target, std::string_view type, std::string_view body) {
  return fmt::format("{} {} HTTP/1.1\r\nHost: bridge.local\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}", method,
                     target, type, body.size(), body);
}

// The body of the one plain-text answer in `in`, which it consumes.
Bytes plainAnswer(std::string& in) {
  const auto head = in.find("\r\n\r\n");
  if (head == std::string::npos || in.rfind("HTTP/1.1 200 ", 0) != 0) std::abort();
  Bytes body(in.begin() + static_cast<std::ptrdiff_t>(head + 4), in.end());
  in.clear();
  return body;
}

// The requests the input describes.
std::string requests(std::span<const std::uint8_t> in) {
  std::string out;
  for (int n = 0; in.size() >= 3 && n < 8; ++n) {
    const int kind = in[0] % 6;
    const std::size_t len = std::min<std::size_t>(in[1] << 8 | in[2], in.size() - 3);
    const std::string_view b(reinterpret_cast<const char*>(in.data()) + 3, len);
    in = in.subspan(3 + len);
    switch (kind) {
      case 0: out += fmt::format("GET /characteristics?{} HTTP/1.1\r\nHost: bridge.local\r\n\r\n", b); break;
      case 1: out += request("PUT", "/characteristics", "application/hap+json", b); break;
      case 2: out += request("PUT", "/prepare", "application/hap+json", b); break;
      case 3: out += request("POST", "/pairings", "application/pairing+tlv8", b); break;
      case 4: out += request("POST", "/resource", "application/hap+json", b); break;
      default: out += b; break;
    }
  }
  return out;
}

// Every answer in `wire` (the accessory's frames after pair verify) opens,
// and each is a whole HTTP message; a JSON body is JSON.
void checkAnswers(secure::Conn& session, Buffers& buf, std::string wire) {
  buf.in = std::move(wire);
  std::string plain;
  std::uint8_t chunk[2048];
  for (;;) {
    auto n = session.Read(platform::Context::Background(), chunk);
    if (!n) {
      if (!platform::Is(n.error(), platform::ErrEOF)) std::abort();
      break;
    }
    plain.append(reinterpret_cast<const char*>(chunk), *n);
  }
  std::string_view rest = plain;
  while (!rest.empty()) {
    const auto head = rest.find("\r\n\r\n");
    if (head == std::string_view::npos || rest.rfind("HTTP/1.1 ", 0) != 0) std::abort();
    const std::string_view headers = rest.substr(0, head);
    const auto cl = headers.find("Content-Length: ");
    if (cl == std::string_view::npos) std::abort();
    const std::size_t len = std::strtoull(std::string(headers.substr(cl + 16)).c_str(), nullptr, 10);
    if (rest.size() < head + 4 + len) std::abort();
    const std::string_view body = rest.substr(head + 4, len);
    if (headers.find("Content-Type: application/hap+json") != std::string_view::npos &&
        !nlohmann::json::accept(body)) {
      std::abort();
    }
    rest = rest.substr(head + 4 + len);
  }
}

}  // namespace

// Pair verify makes and drops a few dozen OpenSSL key objects per input;
// AddressSanitizer's pattern fill of new allocations made that churn cost
// more than the requests. The fill finds nothing, so it is off; the
// quarantine that catches use after free stays.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemIdentity store;
  static const Bytes ctrlSeed(32, 0x44);
  static platform::testing::FakeClock clock;

  pellow::testing::Controller c("ctrl-1");
  c.ltk.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, ctrlSeed.data(), ctrlSeed.size()));
  c.ltpk = pellow::testing::RawPublic(c.ltk.get());
  c.accessoryID = store.AccessoryID();
  c.accessoryLtpk = store.PublicKey();
  for (const auto& p : store.Pairings()) (void)store.RemovePairing(p.ID);
  (void)store.AddPairing({"ctrl-1", c.ltpk, true});

  hap::testing::Bridge bridge;
  hap::Server server;
  server.Store = &store;
  server.Code = "031-45-154";
  server.Name = "Bridge";
  server.Category = 2;
  server.Clock = &clock;
  server.Logf = [](const std::string&) {};
  server.Snapshot = [](std::uint64_t, std::int64_t w, std::int64_t h) -> platform::Result<Bytes> {
    if (w <= 0 || h <= 0) return platform::Fail("snapshot: no size");
    return Bytes{0xff, 0xd8, 0xff, 0xd9};
  };
  if (!server.SetAccessories(bridge.accs)) std::abort();

  Buffers ctrlEnd;
  std::unique_ptr<secure::Conn> session;
  int step = 0;
  auto pipe = std::make_unique<Pipe>([&](Pipe& p) {
    switch (step++) {
      case 0:
        p.out = request("POST", "/pair-verify", "application/pairing+tlv8", text(c.VerifyM1()));
        return;
      case 1:
        if (!c.ReadVerifyM2(plainAnswer(p.in))) std::abort();
        p.out = request("POST", "/pair-verify", "application/pairing+tlv8", text(c.VerifyM3(c.VerifyM3Sub())));
        return;
      case 2: {
        if (plainAnswer(p.in) != Bytes{0x06, 0x01, 0x04}) std::abort();
        auto s = secure::NewConn(ctrlEnd, c.ReadKey(), c.WriteKey());
        if (!s) std::abort();
        session = std::move(*s);
        const std::string plain = requests(std::span(data, size));
        if (!plain.empty() && !session->Write(platform::Context::Background(), bytes(plain))) std::abort();
        p.out = std::move(ctrlEnd.out);
        return;
      }
      default: p.eof = true;
    }
  });
  Pipe* wire = pipe.get();
  auto cn = std::make_shared<hap::conn>(server, platform::Context::Background(), std::move(pipe));
  cn->run();
  cn->done();
  if (!session) std::abort();  // pair verify must have succeeded
  checkAnswers(*session, ctrlEnd, std::move(wire->in));
  return 0;
}
