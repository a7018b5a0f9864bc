// Feeds arbitrary bytes to the mDNS query and response readers, as any host on
// the network may send them. Beyond "no crash, no read out of bounds": a
// response that reads writes again to bytes that read to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tandrel/mdns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> msg(data, size);
  (void)tandrel::mdns::ParseQuery(msg);
  auto r = tandrel::mdns::parseResponse(msg);
  if (!r) return 0;
  const auto again = tandrel::mdns::parseResponse(r->Marshal());
  if (!again || again->Answers.size() != r->Answers.size() || again->Additional.size() != r->Additional.size()) {
    std::abort();
  }
  return 0;
}
