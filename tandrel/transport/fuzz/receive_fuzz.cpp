// Feeds each input as one datagram to the receive path of a node that is not
// serving: header decoding, routing, unsecured handshake openings (through
// the stand-in handshake), secure-session lookup and group-key trials. State
// carries over between inputs, as it would between datagrams.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "tandrel/transport/testing/null_conn.h"
#include "tandrel/transport/testing/node_access.h"

namespace {

using namespace tandrel::transport;

Node& TheNode() {
  static platform::testing::FakeClock clock;
  static std::unique_ptr<Node> node = [] {
    Config cfg;
    cfg.Rand = [n = std::uint64_t{0}](std::span<std::uint8_t> out) mutable -> platform::Result<void> {
      for (auto& b : out) b = static_cast<std::uint8_t>(++n * 0x9E3779B97F4A7C15ull >> 56);
      return {};
    };
    auto made = NodeTestAccess::New(std::make_unique<testing::NullConn>(), cfg, clock);
    if (!made) std::abort();
    NodeTestAccess::UseFakeHandshakes(**made);
    if (!(*made)->SetGroupKeys({{1, std::vector<std::uint8_t>(16, 0x42), {0x0101, 0x0202}}})) std::abort();
    return std::move(*made);
  }();
  return *node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NodeTestAccess::Receive(TheNode(), std::vector<std::uint8_t>(data, data + size),
                          {platform::net::IP::V4(127, 0, 0, 1), 5540});
  return 0;
}
