// Feeds arbitrary bytes to what reads an Android TV's answers, as any set at
// the saved address may send them: the frames of a stream, each decoded as a
// message, handled as the remote connection handles it and checked as a
// pairing reply. Beyond "no crash, no read out of bounds": no frame read is
// above the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "internal/drivers/androidtv/pair.h"
#include "internal/drivers/androidtv/remote.h"
#include "platform/buffered_reader.h"
#include "platform/testing/chunk_stream.h"
#include "platform/testing/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::androidtv;
  const auto bytes = platform::testing::fuzzBytes(data, size);
  // The whole input as one body.
  RemoteState whole;
  (void)whole.handle(bytes);
  if (auto f = parse(bytes)) {
    (void)checkPairReply(*f, PairStep::kSecret);
    (void)f->msg(1).msg(2).str(1);
  }
  // The input as a stream of frames.
  platform::testing::ChunkStream s(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 7);
  platform::BufferedReader in(platform::Context::Background(), s);
  RemoteState state;
  for (;;) {
    auto body = readFrame(in);
    if (!body) break;
    if (body->size() > kMaxFrame) std::abort();
    if (!state.handle(*body)) break;
  }
  return 0;
}
