/*
 * Checks the frame functions against the protocol's published examples and against each other, by
 * feeding what AppendFrame writes back through ReadFrame. BytesSource plays the connection,
 * serving a fixed vector from a moving position. The later tests give ReadFrame hand-written
 * headers, good and bad, and then whole frames cut at every possible length.
 */
#include "internal/ws/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/hex.h"
#include "platform/stream.h"

namespace brivanta::ws {
namespace {

using platform::Context;

// A Source over fixed bytes; running out is the end of the stream.
class BytesSource final : public Source {
 public:
  explicit BytesSource(std::vector<std::uint8_t> b) : b_(std::move(b)) {}
  platform::Result<void> ReadFull(const Context&, std::span<std::uint8_t> buf) override {
    // pos_ grows only by n, so it never passes b_.size() and the subtraction cannot wrap.
    const std::size_t n = std::min(buf.size(), b_.size() - pos_);
    std::copy_n(b_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    // An empty buf succeeds even at the end of the bytes, since n equals its size. A frame with no
    // payload relies on this for its last read.
    if (n < buf.size()) return platform::Fail(n == 0 ? platform::ErrEOF : platform::ErrUnexpectedEOF);
    return {};
  }

 private:
  std::vector<std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// The result is dereferenced unchecked, so h has to be valid hex; the callers pass literals from
// this file.
std::vector<std::uint8_t> Hex(std::string_view h) { return *platform::HexDecode(h); }

TEST(Accept, ProtocolExample) {
  // The opening-handshake example of RFC 6455, section 1.3.
  EXPECT_EQ(Accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(AppendFrame, MaskedHelloFromTheProtocol) {
  // RFC 6455, section 5.7: a single-frame masked text message "Hello".
  std::vector<std::uint8_t> out;
  const std::string hello = "Hello";
  AppendFrame(out, kText, std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()),
              {0x37, 0xfa, 0x21, 0x3d});
  // 81 is the final bit with kText, 85 the mask bit with length 5, then come the mask and the
  // masked text, whose first byte is 0x48 ^ 0x37 = 0x7f.
  EXPECT_EQ(out, Hex("818537fa213d7f9f4d5158"));
}

TEST(AppendFrame, ShortestLengthForm) {
  struct Case {
    std::size_t n;
    std::size_t header;  // bytes before the mask
    const char* lengthHex;  // second byte onwards, up to the mask
  };
  // The sizes sit on both sides of each change of length form. The mask bit is part of lengthHex:
  // 125 gives 0x80 | 0x7d = fd, and 126 gives fe followed by 007e.
  const Case cases[] = {
      {0, 2, "80"},
      {125, 2, "fd"},
      {126, 4, "fe007e"},
      {65535, 4, "feffff"},
      {65536, 10, "ff0000000000010000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<std::uint8_t> payload(c.n, 0x5a);
    std::vector<std::uint8_t> out = {0xEE};  // appended after what is there
    AppendFrame(out, kBinary, payload, {1, 2, 3, 4});
    // The leading 1 is the 0xEE marker, which shifts every frame offset below by one; the 4 is the
    // mask.
    ASSERT_EQ(out.size(), 1 + c.header + 4 + c.n);
    EXPECT_EQ(out[1], 0x82);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 2, out.begin() + 1 + static_cast<std::ptrdiff_t>(c.header)),
              Hex(c.lengthHex));
    BytesSource src(std::vector<std::uint8_t>(out.begin() + 1, out.end()));
    // The limit equals the payload size, so this also shows that the limit is inclusive, down to
    // zero.
    auto f = ReadFrame(Context::Background(), src, c.n);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_TRUE(f->Final);
    EXPECT_EQ(f->Opcode, kBinary);
    EXPECT_EQ(f->Payload, payload);
  }
}

TEST(ReadFrame, Table) {
  struct Case {
    const char* name;
    const char* hex;
    std::uint64_t limit;
    const char* err;  // nullptr: reads
    bool final;
    std::uint8_t opcode;
    const char* payload;
  };
  // The failing rows can stop at the header because ReadFrame rejects them before it asks for
  // more. The 126-byte control frames get a limit of 1000, so size alone cannot be what refuses
  // them. c1 is 0x80 | 0x40 | kText, and 91 has 0x10 in place of 0x40.
  const Case cases[] = {
      // RFC 6455, section 5.7.
      {"unmasked hello", "810548656c6c6f", 100, nullptr, true, kText, "Hello"},
      {"masked hello", "818537fa213d7f9f4d5158", 100, nullptr, true, kText, "Hello"},
      {"first fragment", "010348656c", 100, nullptr, false, kText, "Hel"},
      {"continuation", "80026c6f", 100, nullptr, true, kContinuation, "lo"},
      {"unmasked ping", "890548656c6c6f", 100, nullptr, true, kPing, "Hello"},
      {"16-bit length", "827e0003616263", 100, nullptr, true, kBinary, "abc"},
      {"64-bit length", "827f0000000000000003616263", 100, nullptr, true, kBinary, "abc"},
      {"payload at the limit", "8203616263", 3, nullptr, true, kBinary, "abc"},
      {"payload over the limit", "8203616263", 2, "ws: frame too large", false, 0, ""},
      // The limit is checked on the length field alone: no payload needed.
      {"huge length", "827f7fffffffffffffff", 100, "ws: frame too large", false, 0, ""},
      {"rsv1", "c100", 100, "ws: reserved bits set", false, 0, ""},
      {"rsv3", "9100", 100, "ws: reserved bits set", false, 0, ""},
      {"126-byte ping", "897e007e", 1000, "ws: bad control frame", false, 0, ""},
      {"ping without the final bit", "0900", 100, "ws: bad control frame", false, 0, ""},
      {"close with 126 bytes", "887e007e", 1000, "ws: bad control frame", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BytesSource src(Hex(c.hex));
    auto f = ReadFrame(Context::Background(), src, c.limit);
    if (c.err != nullptr) {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Final, c.final);
    EXPECT_EQ(f->Opcode, c.opcode);
    EXPECT_EQ(std::string(f->Payload.begin(), f->Payload.end()), c.payload);
  }
}

TEST(ReadFrame, EveryTruncationFails) {
  // One frame for each length form, the first one masked, so the cuts fall inside and between all
  // the fields.
  for (const char* hex : {"818537fa213d7f9f4d5158", "827e0003616263", "827f0000000000000003616263"}) {
    const auto whole = Hex(hex);
    for (std::size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(std::string(hex) + " cut to " + std::to_string(n));
      BytesSource src(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
      auto f = ReadFrame(Context::Background(), src, 100);
      ASSERT_FALSE(f.has_value());
      // Cutting the first frame to 2 bytes leaves nothing for the mask, so BytesSource reports
      // ErrEOF there; the expected ErrUnexpectedEOF then has to come from ReadFrame's own
      // conversion.
      EXPECT_TRUE(platform::Is(f.error(), n == 0 ? platform::ErrEOF : platform::ErrUnexpectedEOF));
    }
  }
}

}  // namespace
}  // namespace brivanta::ws
