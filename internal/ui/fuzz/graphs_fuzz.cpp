// Feeds arbitrary bytes to the reader of graphs.json.gz, which a damaged disk
// or another program may leave behind: once as the file's own bytes (the
// gzip layer and its size bound) and once gzipped, so the document decoder
// sees them too. Beyond "no crash": whatever is accepted restores into a
// history whose save writes a file that reads back; from then on a save and
// a restore of it give the same history again (the first restore may still
// drop or close what the file held).
#include <zlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/ui/history.h"

namespace {

std::string gzipped(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

bool sameSaved(const brivanta::ui::savedDashboard& a, const brivanta::ui::savedDashboard& b) {
  if (a.since != b.since || a.minutes != b.minutes || a.runs.size() != b.runs.size() ||
      a.fires.size() != b.fires.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.runs.size(); ++i) {
    const auto& x = a.runs[i];
    const auto& y = b.runs[i];
    if (x.timer != y.timer || x.start != y.start || x.end != y.end || x.deadline != y.deadline || x.ended != y.ended) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.fires.size(); ++i) {
    if (a.fires[i].alert != b.fires[i].alert || a.fires[i].at != b.fires[i].at) return false;
  }
  return true;
}

// d written to a file, read back and restored into a new history, saved.
brivanta::ui::savedDashboard roundTrip(const brivanta::ui::savedDashboard& d, brivanta::ui::Clock::time_point now) {
  using namespace brivanta::ui;
  graphsFile out;
  out.version = 1;
  out.saved = now;
  out.dashboard = d;
  auto bytes = encodeGraphs(out);
  if (!bytes) std::abort();
  auto again = parseGraphs(*bytes);
  if (!again || !again->dashboard) std::abort();
  history h;
  h.setSpan(std::chrono::hours(48));
  h.restore(&*again->dashboard, now);
  return h.save(now);
}

void check(std::string_view gz) {
  using namespace brivanta::ui;
  auto f = parseGraphs(gz);
  if (!f) return;
  if (f->version != 1) std::abort();
  // A fixed clock in 2026, so rows and runs of any date may or may not fit.
  const Clock::time_point now{std::chrono::seconds(1'797'000'000)};
  history h;
  h.setSpan(std::chrono::hours(48));
  h.restore(f->dashboard ? &*f->dashboard : nullptr, now);
  graphsFile out;
  out.version = 1;
  out.saved = now;
  out.dashboard = h.save(now);
  auto once = roundTrip(*out.dashboard, now);
  auto twice = roundTrip(once, now);
  if (!sameSaved(once, twice)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check(gzipped(bytes));
  return 0;
}
