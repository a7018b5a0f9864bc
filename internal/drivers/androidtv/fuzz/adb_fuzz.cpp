// Feeds arbitrary bytes to what reads a TV's debugging daemon, as anything
// answering at a TV's port 5555 may send them: the messages of the stream
// (each read as the client reads it), a command's printed output with its
// exit marker, and the clean-up's readings of package lists, home
// activities and services. Beyond "no crash, no read out of bounds": no
// message read is above the limit, and whatever a reading keeps has the
// package or component shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/drivers/androidtv/adb.h"
#include "internal/drivers/androidtv/clean.h"
#include "platform/testing/chunk_stream.h"
#include "platform/testing/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::androidtv;
  const auto bytes = platform::testing::fuzzBytes(data, size);
  platform::testing::ChunkStream s(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 5);
  for (;;) {
    auto p = adb::readPacket(platform::Context::Background(), s);
    if (!p) break;
    if (p->Data.size() > adb::kMaxPayload) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  (void)adb::shellResult(text);
  for (const std::string& p : Packages(text)) {
    if (!isPackage(p)) std::abort();
  }
  if (const std::string h = HomeComponent(text); !h.empty() && !isComponent(h)) std::abort();
  for (const std::string& c : Components(text, "com.spocky.projengmenu")) {
    if (!isComponent(c)) std::abort();
  }
  return 0;
}
