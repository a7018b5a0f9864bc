// Feeds arbitrary bytes to the reader of a plug's answer to a signed
// message, its payload to the reading of the plug's state, and the same
// bytes as the region a sign-in answer moves the account to. Beyond "no
// crash": a region taken is a plain host name on the maker's domain or under
// it, since the credentials go there next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/meross/cloud.h"
#include "internal/drivers/meross/local.h"
#include "platform/testing/fuzz.h"

namespace meross = brivanta::drivers::meross;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  auto payload = meross::decodeAnswer("Appliance.System.All", text);
  if (payload) (void)meross::decodeState(*payload);
  constexpr std::string_view kDomain = "meross.test";
  if (auto host = meross::regionHost(text, kDomain)) {
    const std::string_view h = *host;
    if (h != kDomain && !h.ends_with(".meross.test")) std::abort();
    if (h.find_first_of(":/@?#[] ") != std::string_view::npos) std::abort();
  }
  return 0;
}
