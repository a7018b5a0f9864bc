// Feeds arbitrary bytes to the reader of search answers and NOTIFY
// datagrams, which any sender on the home network can send, and as a line a
// bulb answers command 1 with, to the reading of that answer and of a
// get_prop's values. Beyond "no crash": an ID read is in its normal form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/drivers/yeelight/client.h"
#include "internal/drivers/yeelight/discover.h"
#include "platform/testing/fuzz.h"

namespace yeelight = brivanta::drivers::yeelight;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto f = yeelight::ParseReply(platform::testing::fuzzBytes(data, size))) {
    if (!f->ID.empty() && yeelight::NormalID(f->ID) != f->ID) std::abort();
  }
  auto answer = yeelight::answerTo(1, platform::testing::fuzzText(data, size));
  if (answer && *answer) (void)yeelight::propsOf(**answer);
  return 0;
}
