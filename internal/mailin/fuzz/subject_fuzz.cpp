// Parses arbitrary bytes as a message header and decodes its Subject: no
// crash, no read out of bounds, and a subject never longer than a few times
// its input (decoding only shrinks, or widens a byte into at most three).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/mailin/subject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (brivanta::mailin::subject(in).size() > 3 * size) std::abort();
  if (auto d = brivanta::mailin::decodeWords(in); d && d->size() > 3 * size) std::abort();
  return 0;
}
