// Feeds arbitrary bytes to what the server reads beyond the interaction-model
// decoders (which tandrel/im's target covers): the one-line shape of any TLV
// element, and a saved subscription from state.json. A record that reads
// must come back unchanged from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tandrel/server/saved_json.h"
#include "tandrel/server/server.h"
#include "tandrel/tlv/node.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tandrel;
  if (auto n = tlv::Decode(tlv::ByteView(data, size))) {
    if (server::Shape(*n).empty()) std::abort();
  }
  auto j = platform::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  auto rec = server::SavedFromJSON(*j);
  if (!rec) return 0;
  auto again = platform::json::Parse(platform::json::Marshal(server::ToJSON(*rec)));
  if (!again) std::abort();
  auto back = server::SavedFromJSON(*again);
  if (!back || !(*back == *rec)) std::abort();
  return 0;
}
