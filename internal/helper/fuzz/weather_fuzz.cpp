// Feeds arbitrary bytes to the reading of the forecast service's answer: the
// first byte picks the settings (rain hours 1 to 24, a frost threshold) and
// the moment of reading, the rest is the answer's body. Beyond "no crash":
// every time a decoded answer holds is inside the range a time point can
// carry, and an answer the forecast accepts gives the temperature it read,
// stamped with the moment of reading.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/helper/state.h"
#include "internal/helper/weather.h"
#include "platform/tz.h"

namespace {

// A fixed moment (2026-12-18 10:00 UTC) keeps the runs repeatable; the
// seeds' readings sit around it.
constexpr std::int64_t kBase = 1'797'588'000;

bool inRange(std::int64_t secs) {
  return secs >= -brivanta::helper::kMaxUnixSeconds && secs <= brivanta::helper::kMaxUnixSeconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::helper;
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto answer = decodeOpenMeteo(body);
  if (!answer) return 0;
  if (!inRange(answer->currentTime)) std::abort();
  for (std::int64_t h : answer->hours) {
    if (!inRange(h)) std::abort();
  }

  static const platform::Location utc = [] {
    auto l = platform::LoadLocation("UTC");
    if (!l) std::abort();
    return *l;
  }();
  const Weather w{.Set = true, .RainHours = 1 + (pick & 0x0f) % 24, .Frost = (pick >> 4) * 100 - 800};
  // From an hour before the base to six and a half hours after it.
  const Time now{std::chrono::seconds(kBase - 3600 + (pick >> 4) * 1800)};
  auto f = readForecast(w, now, utc, *answer);
  if (!f) return 0;
  if (f->at != now || !answer->currentCelsius || f->celsius != *answer->currentCelsius) std::abort();
  if (!(f->celsius >= -80 && f->celsius <= 60)) std::abort();
  return 0;
}
