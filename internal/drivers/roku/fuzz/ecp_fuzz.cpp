// Feeds arbitrary bytes to the decoders of a Roku's answers, as any device
// at the saved address may send them: the description, the apps and the app
// in front, and the apps merged into a saved list. Beyond "no crash, no read
// out of bounds": the merged list holds at most 30 apps, each with an ID and
// a name, no ID twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "internal/drivers/roku/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::roku;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)decodeDeviceInfo(body);
  (void)decodeActiveApp(body);
  auto apps = decodeApps(body);
  if (!apps) return 0;
  const auto merged = MergeApps(*apps, *apps);
  if (merged.size() > kMaxApps) std::abort();
  std::set<std::string_view> ids;
  for (const App& a : merged) {
    if (a.ID.empty() || a.Name.empty() || !ids.insert(a.ID).second) std::abort();
  }
  return 0;
}
