// Feeds arbitrary bytes to the reader of the web page's certificate file,
// which a restore may bring back or a user may replace. Beyond "no crash":
// a file the reader accepts has a pin of 64 lower-case hex digits and makes
// a TLS configuration, since the web page then serves it as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/webtls/cert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto c = brivanta::webtls::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c) return 0;
  if (c->Pin.size() != 64 || c->Pin.find_first_not_of("0123456789abcdef") != std::string_view::npos) std::abort();
  if (!c->Config()) std::abort();
  return 0;
}
