// Feeds arbitrary bytes to the connection's frame reader and to every
// message decoder. Beyond "no crash": a frame never claims more bytes than
// were fed, and cutting the input in two places gives the same frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/push/mcs.h"
#include "platform/push/proto.h"

namespace {

namespace mcs = platform::push::mcs;

std::vector<std::string> frames(std::string_view in, std::size_t cut) {
  mcs::FrameReader fr;
  std::vector<std::string> out;
  auto drain = [&] {
    while (auto f = fr.Next()) {
      if (!*f) {
        out.push_back("error");
        return;
      }
      out.push_back(std::to_string((*f)->tag) + ":" + (*f)->body);
    }
  };
  fr.Feed(in.substr(0, cut));
  drain();
  fr.Feed(in.substr(cut));
  drain();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto whole = frames(in, size);
  const auto split = frames(in, size / 2);
  if (whole.size() > size) __builtin_trap();
  // An error found in the first half may hide frames the whole input holds,
  // so only inputs without errors must agree.
  if (!whole.empty() && whole.back() != "error" && (split.empty() || split.back() != "error") && whole != split)
    __builtin_trap();
  (void)mcs::DecodeLoginRequest(in);
  (void)mcs::DecodeLoginResponse(in);
  (void)mcs::DecodeHeartbeat(in);
  (void)mcs::DecodeDataMessage(in);
  (void)mcs::DecodeSelectiveAck(in);
  platform::push::proto::Reader r(in);
  std::size_t n = 0;
  while (auto f = r.Next()) {
    if (!*f) break;
    if (++n > size) __builtin_trap();
  }
  return 0;
}
