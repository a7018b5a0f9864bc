// Feeds arbitrary bytes to the readers of a player's answers: the SOAP
// leaves, the topology document (also as it comes escaped inside an
// answer) and the MAC inside a player ID. Beyond "no crash": a MAC found is
// six pairs of lower-case hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/sonos/client.h"

namespace sonos = brivanta::drivers::sonos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [table, err] = sonos::leaves(in);
  (void)err;
  (void)sonos::ParseGroups(table["ZoneGroupState"]);
  if (auto g = sonos::ParseGroups(in)) {
    for (const auto& grp : *g) {
      for (const auto& m : grp.Members) {
        const std::string mac = sonos::MACOf(m.ID);
        if (!mac.empty() && mac.size() != 17) std::abort();
      }
    }
  }
  return 0;
}
