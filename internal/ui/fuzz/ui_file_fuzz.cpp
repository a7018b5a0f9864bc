// Feeds arbitrary bytes to the reader of ui.json, which a damaged disk, an
// editor or another process may leave behind. Beyond "no crash": whatever is
// accepted writes back to a text that reads again to the same record, so a
// save never turns a readable file into an unreadable one. The same bytes
// also go through the log ring's line splitter and the limiter's address
// grouping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/ui/limiter.h"
#include "internal/ui/logs.h"
#include "internal/ui/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = brivanta::ui::decodeRecord(text)) {
    const std::string once = brivanta::ui::encodeRecord(*r);
    auto again = brivanta::ui::decodeRecord(once);
    if (!again || brivanta::ui::encodeRecord(*again) != once) std::abort();
  }

  brivanta::ui::Logs logs(4);
  if (logs.Write(text) != size) std::abort();
  const auto taken = logs.Since(0, "", 0);
  if (taken.Lines.size() > 4) std::abort();
  for (const auto& l : taken.Lines) {
    if (l.Text.size() > brivanta::ui::kMaxLogLine || l.Seq == 0 || l.Seq > taken.Last) std::abort();
  }

  (void)brivanta::ui::limitKey(brivanta::ui::clientHost(text.substr(0, 64)));
  return 0;
}
