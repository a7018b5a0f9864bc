// An adapter's reply or discovery answer from anywhere on the network: the
// parser and what is read from it must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/drivers/daikin/client.h"
#include "internal/drivers/daikin/hap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::daikin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Reply r = ParseReply(text);
  Control c = ControlFrom(r);
  (void)number(c.Stemp);
  setMode(c, r, "3");
  (void)setQuery(c);
  (void)FromBasicInfo("192.0.2.7", r);
  (void)fromAnswer(text, "192.0.2.7");
  return 0;
}
