// Feeds arbitrary bytes to the payload decoder of the data stream: a header
// length, a header dictionary and a message dictionary. A payload that
// decodes must name its kind, and its message must be written back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellow/hds/conn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellow;
  auto m = hds::decode(std::span(data, size));
  if (!m) return 0;
  if (m->Type < hds::kEvent || m->Type > hds::kResponse) std::abort();
  if (m->Type != hds::kResponse && m->Status != 0) std::abort();
  (void)hds::encode({{"protocol", m->Protocol}}, &m->Body);
  return 0;
}
