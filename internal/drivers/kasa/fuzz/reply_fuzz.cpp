// Feeds arbitrary bytes to the readers of a device's replies: as a TCP
// reply (the 4-byte length, then the scrambled body), as a discovery
// datagram (scrambled, without a length; any sender on the home network can
// send one), and as plain JSON, then what they read to the device's kind,
// sockets, MAC address and refusal. Beyond "no crash": unscrambling what was
// scrambled gives it back, and no body longer than the limit is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "internal/drivers/kasa/proto.h"
#include "platform/testing/fuzz.h"

namespace kasa = brivanta::drivers::kasa;

namespace {

void read(std::string_view json) {
  auto r = kasa::DecodeReply(json);
  if (!r) return;
  if (r->GetSysinfo) {
    const kasa::SysInfo& s = *r->GetSysinfo;
    (void)s.Kind();
    (void)s.Mac();
    (void)s.Err.err();
    for (const kasa::Child& c : s.Children) (void)s.ChildID(c.ID);
  }
  if (r->SetRelayState) (void)r->SetRelayState->err();
  if (r->SetBrightness) (void)r->SetBrightness->err();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = platform::testing::fuzzBytes(data, size);
  const auto text = platform::testing::fuzzText(data, size);
  if (kasa::Unscramble(kasa::Scramble(text)) != text) std::abort();
  read(text);
  read(kasa::Unscramble(bytes));
  if (size >= 4) {
    auto n = kasa::ReplyLength(bytes.first<4>());
    if (n) {
      if (*n > kasa::kMaxReply) std::abort();
      if (size - 4 >= *n) read(kasa::Unscramble(bytes.subspan(4, *n)));
    }
  }
  return 0;
}
