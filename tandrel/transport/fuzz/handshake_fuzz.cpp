// Drives the real PASE and CASE responders through the transport's receive
// path with hostile handshake messages. Each input is a series of messages
// from one unsecured peer on one exchange, given to a fresh node that holds a
// verifier and a fabric: per message one opcode byte, a two-byte
// little-endian length and that many payload bytes (cut at the input's end).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tandrel/cert/testdata/issue.h"
#include "tandrel/message/header.h"
#include "tandrel/sigma/fabric.h"
#include "tandrel/spake2p/verifier.h"
#include "platform/testing/fake_clock.h"
#include "tandrel/transport/testing/null_conn.h"
#include "tandrel/transport/testing/node_access.h"

namespace {

using namespace tandrel;
using namespace tandrel::transport;

struct Credentials {
  spake2p::Verifier verifier;
  std::vector<std::uint8_t> salt = std::vector<std::uint8_t>(16, 0x5A);
  sigma::Fabric fabric;
};

const Credentials& TheCredentials() {
  static const Credentials c = [] {
    Credentials out;
    auto v = spake2p::NewVerifier(20202021, out.salt, 1000);
    if (!v) std::abort();
    out.verifier = *v;
    const auto chain = cert::testdata::MakeChain("fuzz", 0xFAB1, 0xDE01);
    auto f = sigma::NewFabric(chain.RootTLV, std::optional<sigma::ByteView>(chain.ICATLV), chain.NodeTLV,
                              chain.NodeKey, std::vector<std::uint8_t>(16, 0x4A));
    if (!f) std::abort();
    out.fabric = *f;
    out.fabric.Index = 1;
    return out;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Credentials& creds = TheCredentials();
  Config cfg;
  cfg.Verifier = creds.verifier;
  cfg.Salt = creds.salt;
  cfg.Iterations = 1000;
  cfg.Fabrics = [&creds] { return std::vector<sigma::Fabric>{creds.fabric}; };
  cfg.Rand = [n = std::uint64_t{0}](std::span<std::uint8_t> out) mutable -> platform::Result<void> {
    for (auto& b : out) b = static_cast<std::uint8_t>(++n * 0x9E3779B97F4A7C15ull >> 56);
    return {};
  };
  platform::testing::FakeClock clock;
  auto node = NodeTestAccess::New(std::make_unique<testing::NullConn>(), cfg, clock);
  if (!node) std::abort();
  const platform::net::Addr from{platform::net::IP::V4(127, 0, 0, 1), 5540};
  std::uint32_t counter = 1;
  for (std::size_t off = 0; off + 3 <= size;) {
    const std::uint8_t opcode = data[off];
    const std::size_t len = std::min<std::size_t>(data[off + 1] | data[off + 2] << 8, size - off - 3);
    off += 3;
    message::Header h;
    h.MessageCounter = counter++;
    h.HasSource = true;
    h.Source = 0x1234;
    message::ProtocolHeader ph;
    ph.Initiator = true;
    ph.NeedsAck = true;
    ph.Opcode = opcode;
    ph.ExchangeID = 7;
    std::vector<std::uint8_t> dg;
    if (!h.AppendTo(dg) || !ph.AppendTo(dg)) std::abort();
    dg.insert(dg.end(), data + off, data + off + len);
    off += len;
    NodeTestAccess::Receive(**node, std::move(dg), from);
  }
  return 0;
}
