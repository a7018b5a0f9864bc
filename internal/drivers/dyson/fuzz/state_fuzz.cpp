// Feeds arbitrary bytes to Apply as a message from the fan. Beyond "no
// crash": the readings stay in their ranges and the level in 0 to 5.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/drivers/dyson/state.h"

namespace dyson = brivanta::drivers::dyson;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dyson::State s;
  (void)s.Apply(std::span(data, size));
  const int q = s.Sensor.Quality();
  if (q < 0 || q > 5) std::abort();
  if (s.Speed < 0 || s.Speed > 10) std::abort();
  if (s.Sensor.HumOK && (s.Sensor.Humidity < 0 || s.Sensor.Humidity > 100)) std::abort();
  return 0;
}
