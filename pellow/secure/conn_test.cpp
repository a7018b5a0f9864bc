#include "pellow/secure/conn.h"

#include <gtest/gtest.h>

#include <thread>

#include "pellow/secure/secure.h"
#include "pellow/secure/testdata/mem_stream.h"
#include "platform/hex.h"

namespace pellow::secure {
namespace {

using pellow::testing::MemStream;

const std::vector<std::uint8_t> kKeyA(32, 0x42);
const std::vector<std::uint8_t> kKeyB(32, 0x24);
const platform::Context kCtx = platform::Context::Background();

std::vector<std::uint8_t> Hex(std::string_view hex) { return platform::HexDecode(hex).value(); }
std::vector<std::uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> SeqBytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7);
  return v;
}

// Frames "abc" and "def" under the key 42..42 with the counters 0 and 1,
// computed once with Python's cryptography package (ChaCha20Poly1305, the
// length bytes 03 00 as additional data).
const char* kFrameAbc = "0300380487a8e71add425f4987a375942671e38909";
const char* kFrameDef = "0300e9edc611e650bff2120bb87a3c332034a0d0bf";

std::unique_ptr<Conn> Make(MemStream& s, const std::vector<std::uint8_t>& read, const std::vector<std::uint8_t>& write) {
  auto c = NewConn(s, read, write);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Reads until n bytes have come or an error.
platform::Result<std::vector<std::uint8_t>> ReadN(Conn& c, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    auto k = c.Read(kCtx, std::span(out).subspan(got));
    if (!k) return platform::Fail(k.error());
    got += *k;
  }
  return out;
}

// The plaintext lengths of the frames in a written stream.
std::vector<std::size_t> FrameLengths(const std::vector<std::uint8_t>& w) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at + 2 <= w.size();) {
    const std::size_t n = w[at] | std::size_t{w[at + 1]} << 8;
    out.push_back(n);
    at += 2 + n + kTagSize;
  }
  return out;
}

TEST(Conn, WritesKnownFramesWithCountingNonces) {
  MemStream s;
  auto c = Make(s, kKeyB, kKeyA);
  ASSERT_EQ(c->Write(kCtx, B("abc")), 3u);
  ASSERT_EQ(c->Write(kCtx, B("def")), 3u);
  EXPECT_EQ(platform::HexEncode(s.written), std::string(kFrameAbc) + kFrameDef);
}

TEST(Conn, ReadsKnownFrames) {
  MemStream s;
  s.Feed(Hex(std::string(kFrameAbc) + kFrameDef));
  auto c = Make(s, kKeyA, kKeyB);
  EXPECT_EQ(ReadN(*c, 3), B("abc"));
  EXPECT_EQ(ReadN(*c, 3), B("def"));
  std::vector<std::uint8_t> buf(8);
  auto end = c->Read(kCtx, buf);
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(platform::Is(end.error(), platform::ErrEOF));
}

TEST(Conn, WriteCutsIntoFramesOfAtMost1024) {
  struct Case {
    std::size_t n;
    std::vector<std::size_t> frames;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {1023, {1023}}, {1024, {1024}}, {1025, {1024, 1}}, {2500, {1024, 1024, 452}}, {2048, {1024, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    MemStream s;
    auto w = Make(s, kKeyB, kKeyA);
    const auto data = SeqBytes(c.n);
    ASSERT_EQ(w->Write(kCtx, data), c.n);
    EXPECT_EQ(FrameLengths(s.written), c.frames);
    EXPECT_EQ(s.writes, c.n == 0 ? 0u : 1u) << "all frames of one Write go out in one write";

    // The peer reads it back with the keys swapped, in any read sizes.
    MemStream back;
    back.Feed(s.written, 7);
    auto r = Make(back, kKeyA, kKeyB);
    EXPECT_EQ(ReadN(*r, c.n), data);
  }
}

TEST(Conn, ReadHandsOutOneFrameOverSeveralCalls) {
  MemStream src;
  auto w = Make(src, kKeyB, kKeyA);
  ASSERT_TRUE(w->Write(kCtx, SeqBytes(100)).has_value());
  ASSERT_TRUE(w->Write(kCtx, SeqBytes(5)).has_value());

  MemStream s;
  s.Feed(src.written);
  auto r = Make(s, kKeyA, kKeyB);
  std::vector<std::uint8_t> buf(40);
  std::vector<std::size_t> counts;
  for (int i = 0; i < 3; ++i) {
    auto n = r->Read(kCtx, buf);
    ASSERT_TRUE(n.has_value());
    counts.push_back(*n);
    if (i == 0) {
      EXPECT_EQ(s.reads, 2u) << "header and body of the first frame";
    }
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{40, 40, 20}));
  EXPECT_EQ(s.reads, 2u) << "pending bytes come without touching the connection";
  EXPECT_EQ(r->Read(kCtx, buf), 5u) << "one Read never spans two frames";
}

TEST(Conn, EmptyFrameReadsAsZeroBytes) {
  MemStream src;
  auto w = Make(src, kKeyB, kKeyA);
  // An empty frame is what a peer sends for a zero-length record; our Write
  // never makes one, so seal it by hand.
  auto aead = ChaCha20Poly1305::New(kKeyA);
  ASSERT_TRUE(aead.has_value());
  std::vector<std::uint8_t> frame(2 + kTagSize, 0);
  (*aead)->Seal(std::span(frame).subspan(2), Nonce(0), {}, std::span(frame).first(2));

  MemStream s;
  s.Feed(frame);
  auto r = Make(s, kKeyA, kKeyB);
  std::vector<std::uint8_t> buf(10);
  EXPECT_EQ(r->Read(kCtx, buf), 0u);
}

TEST(Conn, LengthLimit) {
  {
    SCOPED_TRACE("1025 is refused before anything else is read");
    MemStream s;
    auto body = std::vector<std::uint8_t>{0x01, 0x04};
    body.resize(2 + 1025 + kTagSize);
    s.Feed(body);
    auto r = Make(s, kKeyA, kKeyB);
    std::vector<std::uint8_t> buf(2000);
    auto got = r->Read(kCtx, buf);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), ErrBadFrame));
    EXPECT_EQ(got.error().Text(), "secure: bad frame");
    EXPECT_EQ(s.consumed, 2u);
  }
  {
    SCOPED_TRACE("1024 is accepted");
    MemStream src;
    auto w = Make(src, kKeyB, kKeyA);
    ASSERT_TRUE(w->Write(kCtx, SeqBytes(1024)).has_value());
    EXPECT_EQ(src.written[0], 0x00);
    EXPECT_EQ(src.written[1], 0x04);
    MemStream s;
    s.Feed(src.written);
    auto r = Make(s, kKeyA, kKeyB);
    std::vector<std::uint8_t> buf(2000);
    EXPECT_EQ(r->Read(kCtx, buf), 1024u);
  }
}

TEST(Conn, TamperingIsRefused) {
  const auto good = Hex(kFrameAbc);
  struct Case {
    const char* name;
    std::size_t byte;
    std::uint8_t mask;
  };
  const Case cases[] = {
      {"length byte", 0, 0x01},       // announces 2 bytes: the tag no longer fits
      {"ciphertext", 2, 0x80},        //
      {"last ciphertext byte", 4, 0x01},
      {"tag first byte", 5, 0x01},    //
      {"tag last byte", 20, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = good;
    bad[c.byte] ^= c.mask;
    MemStream s;
    s.Feed(bad);
    auto r = Make(s, kKeyA, kKeyB);
    std::vector<std::uint8_t> buf(8);
    auto got = r->Read(kCtx, buf);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), ErrBadFrame)) << got.error().Text();
  }
  {
    SCOPED_TRACE("frames out of order fail on the nonce");
    MemStream s;
    s.Feed(Hex(kFrameDef));
    auto r = Make(s, kKeyA, kKeyB);
    std::vector<std::uint8_t> buf(8);
    auto got = r->Read(kCtx, buf);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), ErrBadFrame));
  }
}

TEST(Conn, EndOfStream) {
  const auto frame = Hex(kFrameAbc);
  struct Case {
    const char* name;
    std::size_t keep;  // bytes of the frame that arrive before the end
    const platform::Error* want;
  };
  const Case cases[] = {
      {"nothing", 0, &platform::ErrEOF},
      {"half a header", 1, &platform::ErrUnexpectedEOF},
      {"header only", 2, &platform::ErrEOF},
      {"part of the body", 10, &platform::ErrUnexpectedEOF},
      {"all but one byte", frame.size() - 1, &platform::ErrUnexpectedEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemStream s;
    s.Feed(std::span(frame).first(c.keep), 1);
    auto r = Make(s, kKeyA, kKeyB);
    std::vector<std::uint8_t> buf(8);
    auto got = r->Read(kCtx, buf);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), *c.want)) << got.error().Text();
  }
}

TEST(Conn, WriteFailureReturnsTheConnectionsError) {
  MemStream s;
  const platform::Error broken("write: broken pipe");
  s.failWith = broken;
  auto w = Make(s, kKeyB, kKeyA);
  auto got = w->Write(kCtx, B("abc"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(platform::Is(got.error(), broken));
}

TEST(Conn, ConcurrentWritersNeverInterleave) {
  MemStream s;
  auto w = Make(s, kKeyB, kKeyA);
  constexpr int kWriters = 4;
  constexpr int kEach = 50;
  {
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kWriters; ++t) {
      tasks.emplace_back([&, t] {
        // Each message is longer than one frame, so an interleaving would
        // split a message's frames.
        std::vector<std::uint8_t> msg(1500, static_cast<std::uint8_t>(t));
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(w->Write(kCtx, msg).has_value());
      });
    }
  }
  MemStream back;
  back.Feed(s.written);
  auto r = Make(back, kKeyA, kKeyB);
  for (int m = 0; m < kWriters * kEach; ++m) {
    auto msg = ReadN(*r, 1500);
    ASSERT_TRUE(msg.has_value()) << m;
    EXPECT_EQ(std::count(msg->begin(), msg->end(), (*msg)[0]), 1500) << m;
  }
}

TEST(NewConn, RefusesBadKeys) {
  MemStream s;
  for (auto [r, w] : {std::pair{31, 32}, std::pair{32, 0}, std::pair{33, 32}}) {
    auto c = NewConn(s, std::vector<std::uint8_t>(r), std::vector<std::uint8_t>(w));
    ASSERT_FALSE(c.has_value());
    EXPECT_TRUE(platform::Is(c.error(), ErrBadKeyLength));
  }
}

TEST(Conn, CloseReachesTheConnection) {
  MemStream s;
  auto c = Make(s, kKeyA, kKeyB);
  ASSERT_TRUE(c->Close().has_value());
  EXPECT_TRUE(s.closed);
}

}  // namespace
}  // namespace pellow::secure
