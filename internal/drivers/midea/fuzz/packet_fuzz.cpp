// A packet or an 8370 message from anything on the network that answers on
// the unit's port: opening, reading the frame and decoding must take any
// bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/drivers/midea/client.h"
#include "internal/drivers/midea/packet.h"
#include "internal/drivers/midea/secure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::midea;
  const std::span<const std::uint8_t> in(data, size);
  if (auto o = OpenPacket(in)) (void)FrameBody(o->frame);
  (void)FrameBody(in);
  v3 plain;
  v3 session{.key = Bytes(32, 0x42)};
  (void)plain.decode(in);
  auto d = session.decode(in);
  if (d && d->complete) (void)OpenPacket(d->payload);
  (void)handshakeKey(in, Bytes(32, 0x42));
  (void)ParseDiscovery(in);
  (void)ParseState(in);
  return 0;
}
