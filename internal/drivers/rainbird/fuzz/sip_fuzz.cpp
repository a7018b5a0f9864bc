// Feeds arbitrary bytes to every SIP reply decoder, as the controller's
// answer to each command. Beyond "no crash": a decoded zone list is ascending
// and within 1 to 32.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/drivers/rainbird/sip.h"

namespace rainbird = brivanta::drivers::rainbird;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> r(data, size);
  (void)rainbird::reply(r, size > 0 ? data[0] : 0, size);
  (void)rainbird::ack(r, 0x39);
  (void)rainbird::decodeModel(r);
  (void)rainbird::decodeSerial(r);
  (void)rainbird::decodeFirmware(r);
  (void)rainbird::decodeSupport(r, 0x4C);
  (void)rainbird::decodeState(r);
  (void)rainbird::decodeActive(r);
  (void)rainbird::decodeQueue0(r);
  if (auto zones = rainbird::decodeZones(r)) {
    int last = 0;
    for (int z : *zones) {
      if (z <= last || z > 32) std::abort();
      last = z;
    }
  }
  return 0;
}
