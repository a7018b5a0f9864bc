#include "internal/drivers/midea/secure.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <thread>

#include "platform/cipher.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/net/tcp.h"

namespace brivanta::drivers::midea {
namespace {

const platform::Context bg = platform::Context::Background();

Bytes seq(std::size_t n, std::uint8_t from) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

// Padding bytes from a counter, so two draws differ and tests repeat.
platform::RandomReader countingRand() {
  auto next = std::make_shared<std::uint8_t>(0x10);
  return [next](std::span<std::uint8_t> out) -> platform::Result<void> {
    for (auto& b : out) b = (*next)++;
    return {};
  };
}

// The unit's handshake answer giving session key sk to a user with key.
Bytes unitAnswer(const Bytes& key, const Bytes& sk) {
  Bytes plain(32);
  for (std::size_t i = 0; i < 32; ++i) plain[i] = sk[i] ^ key[i];
  static constexpr std::array<std::uint8_t, 16> kIv{};
  Bytes out = *platform::AesCbc(platform::Direction::kEncrypt, key, kIv, plain);
  const auto sum = platform::Sha256Sum(plain);
  out.insert(out.end(), sum.begin(), sum.end());
  return out;
}

TEST(MideaSecure, EncodeSizes) {
  v3 hs;
  auto req = hs.encode(Bytes(64, 0xEE), kHandshakeRequest);
  ASSERT_TRUE(req);
  ASSERT_EQ(req->size(), 72U);
  EXPECT_EQ(Bytes(req->begin(), req->begin() + 8), (Bytes{0x83, 0x70, 0x00, 0x40, 0x20, 0x00, 0x00, 0x00}));
  EXPECT_EQ(hs.count, 1);

  v3 s{.key = seq(32, 0), .count = 1, .rand = countingRand()};
  auto big = s.encode(Bytes(104, 0x5A), kEncryptedRequest);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 150U);
  EXPECT_EQ((std::size_t{(*big)[2]} << 8) | (*big)[3], 142U);
  EXPECT_EQ((*big)[5], 0x66);

  // An independently computed message: no padding, counter 1.
  v3 k{.key = seq(32, 0), .count = 1};
  auto small = k.encode(seq(14, 100), kEncryptedRequest);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, *platform::HexDecode("8370002e200698b5c6bfd1bedf8ddbca9e7aa1a9ef627d23c1d4b1dbff49b0336211714625f04d9ff7b43ba"
                             "906ab1ac687359627961f"));

  auto bad = v3{.key = Bytes(5, 0)}.encode(Bytes(14, 0), kEncryptedRequest);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "crypto: AES key is 5 bytes, want 16, 24 or 32");
}

TEST(MideaSecure, CounterAndPadding) {
  v3 s{.key = seq(32, 0), .count = 65535, .rand = countingRand()};
  auto a = s.encode(Bytes(10, 1), kEncryptedRequest);
  auto b = s.encode(Bytes(10, 1), kEncryptedRequest);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(s.count, 1);  // wrapped
  auto plainA = cbc(s.key, std::span(*a).subspan(6, a->size() - 38), true);
  auto plainB = cbc(s.key, std::span(*b).subspan(6, b->size() - 38), true);
  ASSERT_TRUE(plainA && plainB);
  EXPECT_EQ((*plainA)[0], 0xFF);
  EXPECT_EQ((*plainA)[1], 0xFF);
  EXPECT_EQ((*plainB)[0], 0x00);
  EXPECT_EQ((*plainB)[1], 0x00);
  EXPECT_NE(Bytes(plainA->begin() + 12, plainA->end()), Bytes(plainB->begin() + 12, plainB->end()));
}

TEST(MideaSecure, DecodeRoundTrip) {
  v3 s{.key = seq(32, 7), .count = 1};
  for (std::size_t n : {0U, 1U, 13U, 14U, 30U, 104U, 300U}) {
    SCOPED_TRACE(n);
    auto m = s.encode(seq(n, 1), kEncryptedAnswer);
    ASSERT_TRUE(m);
    auto d = s.decode(*m);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_TRUE(d->complete);
    EXPECT_EQ(d->payload, seq(n, 1));
    EXPECT_TRUE(d->rest.empty());
  }

  v3 plain;
  auto empty = plain.encode({}, kHandshakeRequest);
  ASSERT_TRUE(empty);
  auto d = plain.decode(*empty);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->complete);
  EXPECT_TRUE(d->payload.empty());

  // Two messages in one read come out one after the other.
  auto one = s.encode(Bytes{1, 2, 3}, kEncryptedAnswer);
  auto two = s.encode(Bytes{4, 5}, kEncryptedAnswer);
  Bytes both = *one;
  both.insert(both.end(), two->begin(), two->end());
  auto first = s.decode(both);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(first->rest, *two);
  auto second = s.decode(first->rest);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, (Bytes{4, 5}));

  // Not yet whole: given back, no error.
  for (const Bytes& part : {Bytes(one->begin(), one->begin() + 5), Bytes(one->begin(), one->end() - 1)}) {
    auto p = s.decode(part);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->complete);
    EXPECT_EQ(p->rest, part);
  }
}

TEST(MideaSecure, DecodeErrors) {
  v3 s{.key = seq(32, 7), .count = 1};
  const Bytes good = *s.encode(Bytes(20, 9), kEncryptedAnswer);
  Bytes notMsg = good;
  notMsg[4] = 0x21;
  Bytes short31 = {0x83, 0x70, 0x00, 31, 0x20, 0x03};
  short31.resize(31 + 8, 0);
  Bytes tampered = good;
  tampered[10] ^= 1;
  Bytes partBlocks = {0x83, 0x70, 0x00, 40, 0x20, 0x03};
  partBlocks.resize(40 + 8, 0);
  // A padding length past what was decrypted, signed rightly.
  Bytes inner = Bytes(16, 0);
  Bytes hdr = {0x83, 0x70, 0x00, 46, 0x20, 0xF3};
  Bytes signedPart = hdr;
  signedPart.insert(signedPart.end(), inner.begin(), inner.end());
  Bytes badPad = hdr;
  const Bytes enc = *cbc(s.key, inner, false);
  badPad.insert(badPad.end(), enc.begin(), enc.end());
  const auto sig = platform::Sha256Sum(signedPart);
  badPad.insert(badPad.end(), sig.begin(), sig.end());
  struct Case {
    const char* name;
    Bytes buf;
    const char* want;
  };
  const Case cases[] = {
      {"byte 4", notMsg, "midea: not an 8370 message"},
      {"size 31", short31, "midea: short 8370 message"},
      {"tampered", tampered, "midea: 8370 signature failed"},
      {"part blocks", partBlocks, "midea: 8370 payload isn't whole blocks"},
      {"padding", badPad, "midea: bad 8370 padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buf = c.buf;
    buf.push_back(0xAB);  // what follows is given back even so
    auto got = s.decode(buf);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
    if (std::string_view(c.name) != "byte 4") {
      const Bytes* rest = restOf(got.error());
      ASSERT_NE(rest, nullptr);
      EXPECT_EQ(*rest, Bytes{0xAB});
    }
  }
}

TEST(MideaSecure, HandshakeKey) {
  const Bytes key = seq(32, 0x40);
  const Bytes sk = seq(32, 0x90);
  auto got = handshakeKey(unitAnswer(key, sk), key);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, sk);

  const std::string_view err = "ERROR";
  struct Case {
    const char* name;
    Bytes payload;
    const char* want;
  };
  const Case cases[] = {
      {"ERROR", Bytes(err.begin(), err.end()), "midea: the unit refused the token and key"},
      {"short", Bytes(63, 0), "midea: the unit refused the token and key"},
      {"other key", unitAnswer(seq(32, 1), sk), "midea: the unit's handshake didn't check; wrong key?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = handshakeKey(c.payload, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(MideaSecure, Handshake) {
  const Bytes token = seq(64, 3);
  const Bytes key = seq(32, 0x40);
  const Bytes sk = seq(32, 0x90);
  auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(l);
  Bytes got;
  std::thread unit([&] {
    auto c = (*l)->Accept(bg);
    ASSERT_TRUE(c);
    got.resize(72);
    ASSERT_TRUE(platform::ReadFull(bg, **c, got));
    v3 answer;
    Bytes msg = *answer.encode(unitAnswer(key, sk), kHandshakeAnswer);
    // Sent in two pieces, with bytes of a next message after it.
    ASSERT_TRUE((*c)->Write(bg, std::span(msg).first(10)));
    msg.push_back(0x83);
    ASSERT_TRUE((*c)->Write(bg, std::span(msg).subspan(10)));
    (void)(*c)->Close();
  });
  auto conn = platform::net::DialTCPAddress(bg, (*l)->Addr().String());
  ASSERT_TRUE(conn);
  auto s = handshake(bg, **conn, token, key);
  unit.join();
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->key, sk);
  EXPECT_EQ(s->count, 1);
  Bytes want = {0x83, 0x70, 0x00, 0x40, 0x20, 0x00, 0x00, 0x00};
  want.insert(want.end(), token.begin(), token.end());
  EXPECT_EQ(got, want);

  auto none = handshake(bg, **conn, Bytes(63, 0), key);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "midea: a version 3 unit needs its token (128 hex digits) and key (64)");
}

}  // namespace
}  // namespace brivanta::drivers::midea
