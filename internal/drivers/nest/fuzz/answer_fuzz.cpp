// Feeds arbitrary bytes to the decoders of Google's answers: one device,
// the device list, and a refused request's body. Beyond "no crash": a
// decoded device's accessors hold to their rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/nest/client.h"

namespace nest = brivanta::drivers::nest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto d = nest::decodeDevice(in)) {
    if (d->Label().empty()) std::abort();
    (void)d->ID();
    (void)d->Online();
  }
  if (auto l = nest::decodeDevices(in)) {
    for (const auto& d : *l) (void)d.Thermostat();
  }
  if (nest::decodeError(400, in).Status != 400) std::abort();
  return 0;
}
