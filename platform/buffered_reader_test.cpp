#include "platform/buffered_reader.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/testing/chunk_stream.h"

namespace platform {
namespace {

using testing::ChunkStream;

// Reads of every kind (smaller than the buffer, across its refills, and large
// enough to bypass it) give the stream's bytes in order, however the stream
// cuts them.
TEST(BufferedReader, ReadsInOrderWhateverTheCuts) {
  std::vector<std::uint8_t> data(300);
  std::iota(data.begin(), data.end(), std::uint8_t{0});
  const std::size_t reads[] = {1, 7, 16, 40, 3, 100, 33, 100};  // 300 in all
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{1000}}) {
    SCOPED_TRACE(chunk);
    ChunkStream s(data, chunk);
    BufferedReader r(Context::Background(), s, 16);
    std::vector<std::uint8_t> got;
    for (std::size_t n : reads) {
      std::vector<std::uint8_t> b(n);
      ASSERT_TRUE(r.ReadFull(b));
      got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, data);
    std::uint8_t one[1];
    EXPECT_TRUE(Is(r.ReadFull(one).error(), ErrEOF));
  }
}

TEST(BufferedReader, EndsAndErrors) {
  std::uint8_t b[8];
  {
    ChunkStream s({}, 4);
    BufferedReader r(Context::Background(), s);
    EXPECT_TRUE(Is(r.ReadFull(b).error(), ErrEOF));
  }
  for (std::size_t size : {std::size_t{4}, std::size_t{64}}) {  // bypassing the buffer and through it
    SCOPED_TRACE(size);
    ChunkStream s({1, 2, 3}, 4);
    BufferedReader r(Context::Background(), s, size);
    auto e = r.ReadFull(b);
    ASSERT_FALSE(e);
    EXPECT_TRUE(Is(e.error(), ErrUnexpectedEOF));
  }
  {
    ChunkStream s({1, 2}, 4);
    s.EndWith = Error("reset");
    BufferedReader r(Context::Background(), s);
    auto e = r.ReadFull(b);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), "reset");
  }
}

}  // namespace
}  // namespace platform
