// Feeds arbitrary bytes to the decoders of a device's "/shelly" and status
// answers (both API generations), and as a WWW-Authenticate challenge to the
// answer the client would send. Beyond "no crash": a part's movement is -1,
// 0 or 1, and a second-generation device is never answered with Basic,
// whatever its challenge asks for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/drivers/shelly/auth.h"
#include "internal/drivers/shelly/client.h"
#include "platform/testing/fuzz.h"

namespace shelly = brivanta::drivers::shelly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  (void)shelly::decodeInfo(text);
  for (std::int64_t gen : {1, 2}) {
    if (auto parts = shelly::decodeStatus(gen, text)) {
      for (const shelly::Part& p : *parts) {
        if (p.Moving < -1 || p.Moving > 1) std::abort();
      }
    }
    const shelly::Credentials c{.Gen = gen, .User = "", .Password = "pw"};
    auto a = shelly::answer(text, "/rpc/Shelly.GetStatus", c, "0a4f113b");
    if (a && gen >= 2 && a->starts_with("Basic")) std::abort();
  }
  (void)shelly::params(text);
  return 0;
}
