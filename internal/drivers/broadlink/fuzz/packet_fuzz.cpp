// Whatever answers on a blaster's port: a hello answer, a command's answer
// packet, and, sealed under the session the fuzzer's handshake set up, the
// plain answer payload of each remote command of both families. Every one
// must give a value or an error, never read past what came.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/broadlink/protocol.h"
#include "internal/drivers/broadlink/remote.h"
#include "platform/testing/fuzz.h"

namespace {

using brivanta::drivers::broadlink::Bytes;

// An answer packet with that error code and plain payload, sealed under the
// default key, which the handshake below also hands out as the session key.
Bytes sealed(std::span<const std::uint8_t> plain) {
  namespace bl = brivanta::drivers::broadlink;
  Bytes padded(plain.begin(), plain.end());
  padded.resize((padded.size() + 15) / 16 * 16);
  Bytes out(56, 0);
  auto s = bl::crypt(bl::defaultKey(), padded, platform::Direction::kEncrypt);
  if (s) out.insert(out.end(), s->begin(), s->end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bl = brivanta::drivers::broadlink;
  const auto in = platform::testing::fuzzBytes(data, size);
  const auto ctx = platform::Context::Background();
  (void)bl::parseHello(in);
  (void)bl::ParseCode(platform::testing::fuzzText(data, size));

  // The input as the whole answer packet.
  const Bytes raw(in.begin(), in.end());
  auto asIs = [&raw](const platform::Context&, std::span<const std::uint8_t>) -> platform::Result<Bytes> {
    return raw;
  };
  for (std::uint16_t type : {std::uint16_t{0x2737}, std::uint16_t{0x520b}}) {
    bl::Client c(asIs, type, "34ea34c1a2b3");
    (void)c.CheckData(ctx);
    (void)c.Sensors(ctx);
  }

  // The input as the plain payload of each answer after a good handshake.
  Bytes handshake = {1, 0, 0, 0};
  const auto key = bl::defaultKey();
  handshake.insert(handshake.end(), key.begin(), key.end());
  const Bytes session = sealed(handshake);
  const Bytes answer = sealed(in);
  auto plain = [&](const platform::Context&, std::span<const std::uint8_t> req) -> platform::Result<Bytes> {
    return req.size() > 38 && req[38] == bl::kCommandAuth ? session : answer;
  };
  for (std::uint16_t type : {std::uint16_t{0x2737}, std::uint16_t{0x520b}}) {
    bl::Client c(plain, type, "34ea34c1a2b3");
    (void)c.CheckData(ctx);
    (void)c.Sensors(ctx);
    (void)c.SendCode(ctx, in);
  }
  return 0;
}
