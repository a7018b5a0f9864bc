// Feeds arbitrary bytes to the message reader, as a camera's stream, with
// and without a session key; every message read is decoded as a reply.
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/reolink/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::reolink;
  const Bytes key = detail::asBytes("0123456789abcdef");
  for (const bool withKey : {false, true}) {
    std::size_t pos = 0;
    auto read = [&](std::span<std::uint8_t> b) -> platform::Result<void> {
      if (size - pos < b.size()) return platform::Fail(platform::Error("end"));
      std::copy_n(data + pos, b.size(), b.begin());
      pos += b.size();
      return {};
    };
    for (int i = 0; i < 16; ++i) {
      auto m = detail::readMessage(read, withKey ? std::span<const std::uint8_t>(key) : std::span<const std::uint8_t>());
      if (!m) break;
      (void)detail::xmlText(m->body, "nonce");
    }
  }
  return 0;
}
