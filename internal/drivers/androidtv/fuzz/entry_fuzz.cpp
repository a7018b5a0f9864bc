// Feeds arbitrary text to what reads a saved Android TV and the inputs a
// user types (accounts.json edited by hand, `androidtv inputs -set`, the
// device page): the entry's decoder, the input checks and the key entries.
// Beyond "no crash": an entry that decodes reads back the same from what it
// writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/drivers/androidtv/account.h"
#include "platform/json.h"
#include "platform/testing/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::androidtv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parseKey(text);
  (void)checkATVHost(text);
  auto j = platform::json::ParseOrdered(text);
  if (!j) return 0;
  if (auto a = atvAccount::fromJSON(*j)) {
    (void)CheckInputs(a->Inputs);
    (void)CheckOnInput(a->OnInput, a->Inputs);
    auto again = atvAccount::fromJSON(a->toJSON());
    if (!again || !(*again == *a)) std::abort();
  }
  return 0;
}
