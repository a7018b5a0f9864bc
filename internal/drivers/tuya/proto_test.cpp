#include "internal/drivers/tuya/proto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zlib.h>

#include "platform/hex.h"

namespace brivanta::drivers::tuya {
namespace {

Bytes protoHex(std::string_view h) { return *platform::HexDecode(h); }
Bytes protoText(std::string_view t) { return Bytes(t.begin(), t.end()); }
const Bytes kProtoKey = protoText("0123456789abcdef");

// A readFull over bytes in memory that counts what it consumed.
struct memReader {
  Bytes data;
  std::size_t at = 0;
  readFull fn() {
    return [this](std::span<std::uint8_t> out) -> platform::Result<void> {
      if (data.size() - at < out.size()) return platform::Fail(platform::ErrUnexpectedEOF);
      std::memcpy(out.data(), data.data() + at, out.size());
      at += out.size();
      return {};
    };
  }
};

// The known answers: AES-128-ECB from
//   printf '<plain>' | openssl enc -aes-128-ecb -K 30313233343536373839616263646566
// (which pads PKCS#7 as the devices do), HMAC from
//   printf hello | openssl dgst -sha256 -mac HMAC -macopt key:0123456789abcdef
// and the CRC-32 of frames from zlib's crc32.
TEST(TuyaCrypto, KnownAnswers) {
  struct Case {
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"", "377222e061a924c591cd9c27ea163ed4"},
      {"0123456789abcdef", "72727e881edcfd0100a718687909b565377222e061a924c591cd9c27ea163ed4"},
      {R"({"dps":{"1":true}})", "c27ee03f8be481e63320de7dc6eb429664215f365b0dad6b2ac8fab15b1d40bd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    auto got = Encrypt(kProtoKey, protoText(c.plain));
    ASSERT_TRUE(got);
    EXPECT_EQ(platform::HexEncode(*got), c.cipher);
    auto back = Decrypt(kProtoKey, protoHex(c.cipher));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, protoText(c.plain));
  }
  EXPECT_EQ(platform::HexEncode(mac(kProtoKey, protoText("hello"))),
            "713ba20d2e5fdfbc44724244bf2305ed0714f16ecad75df06e9547b5ae43d83a");
}

TEST(TuyaCrypto, Refusals) {
  EXPECT_TRUE(platform::Is(Encrypt(protoText("short"), {}).error(), errKeySize));
  EXPECT_TRUE(platform::Is(Decrypt(protoText("short"), protoHex("377222e061a924c591cd9c27ea163ed4")).error(), errKeySize));
  struct Case {
    const char* name;
    Bytes cipher;
  } cases[] = {
      {"empty", {}},
      {"ragged", Bytes(17, 0)},
      // Decrypts to sixteen bytes of "0123456789abcdef": its last byte 0x66 is no pad.
      {"no padding", protoHex("72727e881edcfd0100a718687909b565")},
      // One block under another key: this key turns it into bytes that end in
      // no valid pad (fixed inputs, so the outcome is fixed too).
      {"wrong key", *Encrypt(protoText("fedcba9876543210"), protoText("0123456789abcde"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decrypt(kProtoKey, c.cipher);
    ASSERT_FALSE(got);
    EXPECT_TRUE(platform::Is(got.error(), errPadding)) << got.error().Text();
  }
}

// Whole frames built by hand: openssl for the cipher text, zlib's crc32 (3.3)
// and openssl dgst -mac HMAC (3.4) for the trailer.
constexpr const char* kControl33Frame =
    "000055aa000000010000000700000037332e33000000000000000000000000c27ee03f8be481e63320de7dc6eb429664215f365b0dad6b2ac"
    "8fab15b1d40bda72fbba70000aa55";
constexpr const char* kControl34Frame =
    "000055aa000000030000000d000000544490b05d74be9368c24a038cbaeded8e41fb8ef70a70a27b93a7e74ffe75426303000aeb4ff51d2918"
    "8f82e4a162a1f6399f42b4a390ae5646b3257699a31b546ea88db0be9e7cba733bbca4d3a9da530000aa55";

TEST(TuyaFrame, EncodeKnownFrames) {
  const Bytes dps = protoText(R"({"dps":{"1":true}})");
  auto f33 = encode({.seq = 1, .cmd = kControl33, .payload = dps}, "3.3", kProtoKey);
  ASSERT_TRUE(f33);
  EXPECT_EQ(platform::HexEncode(*f33), kControl33Frame);
  auto f34 = encode({.seq = 3, .cmd = kControl34, .payload = dps}, "3.4", kProtoKey);
  ASSERT_TRUE(f34);
  EXPECT_EQ(platform::HexEncode(*f34), kControl34Frame);

  for (const char* v : {"3.3", "3.4"}) {
    SCOPED_TRACE(v);
    memReader r{protoHex(v == std::string_view("3.3") ? kControl33Frame : kControl34Frame)};
    auto back = readFrame(r.fn(), v, kProtoKey, Expect::kCode);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->payload, dps);
    EXPECT_FALSE(back->hasCode);
  }
}

TEST(TuyaFrame, LengthsAndHeaders) {
  // 17 bytes of body encrypt to 32; with the 3.3 header the body is 47.
  struct Case {
    const char* name;
    const char* version;
    std::uint32_t cmd;
    bool hasCode;
    std::size_t payload;
    std::uint32_t length;
  } cases[] = {
      // A body of 32 bytes behind no header: 40 in 3.3, 68 in 3.4; behind a code 44 and 72.
      {"3.3 status, 32-byte body", "3.3", kStatus33, false, 20, 40},
      {"3.4 status, 32-byte body", "3.4", kStatus34, false, 20, 68},
      {"3.3 status with code", "3.3", kStatus33, true, 20, 44},
      {"3.4 status with code", "3.4", kStatus34, true, 20, 72},
      // 3.3 control: 15 plain header bytes + 32 of cipher text.
      {"3.3 control", "3.3", kControl33, false, 20, 15 + 32 + 8},
      // 3.4 control: the header is inside: 15 + 17 = 32 plain, 48 cipher.
      {"3.4 control", "3.4", kControl34, false, 17, 48 + 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = encode({.seq = 9, .cmd = c.cmd, .hasCode = c.hasCode, .payload = Bytes(c.payload, 'x')}, c.version,
                      kProtoKey);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), kHeadSize + c.length);
    EXPECT_EQ((*raw)[15], c.length);
    const bool plainHeader = c.version == std::string_view("3.3") && hasVersionHeader(c.cmd);
    EXPECT_EQ(std::memcmp(raw->data() + kHeadSize + (c.hasCode ? 4 : 0), "3.3", 3) == 0, plainHeader);
  }
  EXPECT_TRUE(platform::Is(encode({}, "3.5", kProtoKey).error(), errVersion));
  EXPECT_TRUE(platform::Is(encode({}, "3.3", protoText("x")).error(), errKeySize));
  auto big = encode({.cmd = kStatus33, .payload = Bytes(kMaxLength, 'x')}, "3.3", kProtoKey);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "tuya: malformed frame: payload too long");
  EXPECT_TRUE(platform::Is(big.error(), errMalformed));
}

// Every byte of the checked part changed once: a CRC or HMAC error, never
// anything else; and every truncation of the head or the rest fails.
TEST(TuyaFrame, ChangedBytesAndTruncations) {
  for (const char* v : {"3.3", "3.4"}) {
    SCOPED_TRACE(v);
    auto raw = *encode({.seq = 5, .cmd = kStatus33, .hasCode = true, .payload = protoText("{}")}, v, kProtoKey);
    const std::size_t t = v == std::string_view("3.3") ? 4 : 32;
    for (std::size_t i = 4; i < raw.size() - t - 4; ++i) {
      if (i >= 12 && i < 16) continue;  // the length is checked by shape
      Bytes bad = raw;
      bad[i] ^= 0x01;
      auto got = unpack(bad, v, kProtoKey, Expect::kCode);
      ASSERT_FALSE(got) << i;
      EXPECT_TRUE(platform::Is(got.error(), t == 4 ? errCRC : errHMAC)) << i << ": " << got.error().Text();
    }
    for (std::size_t n = 0; n < raw.size(); ++n) {
      memReader r{Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n))};
      EXPECT_FALSE(readFrame(r.fn(), v, kProtoKey, Expect::kCode)) << n;
      EXPECT_FALSE(unpack(r.data, v, kProtoKey, Expect::kCode)) << n;
    }
  }
}

TEST(TuyaFrame, ReadRawShape) {
  auto head = [](const char* prefix, std::uint32_t length) {
    Bytes h = protoHex(prefix);
    h.resize(12, 0);
    for (int s = 24; s >= 0; s -= 8) h.push_back(static_cast<std::uint8_t>(length >> s));
    h.resize(kHeadSize + std::min<std::uint32_t>(length, kMaxLength), 0);
    return h;
  };
  struct Case {
    const char* name;
    Bytes in;
    const char* want;  // nullptr: read whole
  } cases[] = {
      {"newer generation", head("00006699", 40), "tuya: unsupported protocol version"},
      {"bad prefix", head("000055ab", 40), "tuya: malformed frame: bad prefix"},
      {"too long", head("000055aa", 65537), "tuya: malformed frame: length 65537 too long"},
      {"too short", head("000055aa", 7), "tuya: malformed frame: length 7 too short"},
      {"longest", head("000055aa", 65536), nullptr},
      {"shortest", head("000055aa", 8), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memReader r{c.in};
    r.data.resize(r.data.size() + 10, 0xEE);  // a following frame's bytes
    auto got = readRaw(r.fn());
    if (c.want == nullptr) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->size(), c.in.size());
      EXPECT_EQ(r.at, c.in.size());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
  EXPECT_TRUE(platform::Is(readRaw(memReader{head("00006699", 40)}.fn()).error(), errVersion));
  EXPECT_TRUE(platform::Is(readRaw(memReader{head("00000000", 40)}.fn()).error(), errMalformed));
}

TEST(TuyaFrame, UnpackShape) {
  auto good = *encode({.seq = 1, .cmd = kStatus33, .payload = protoText("{}")}, "3.3", kProtoKey);
  struct Case {
    const char* name;
    const char* version;
    Bytes raw;
    const char* want;
  } cases[] = {
      {"3.3 under 24 bytes", "3.3", Bytes(23, 0), "tuya: malformed frame: bad size"},
      {"3.4 under 52 bytes", "3.4", Bytes(51, 0), "tuya: malformed frame: bad size"},
      {"prefix", "3.3", [&] { Bytes b = good; b[3] = 0; return b; }(), "tuya: malformed frame: bad prefix"},
      {"length", "3.3", [&] { Bytes b = good; b[15]++; return b; }(), "tuya: malformed frame: length doesn't match"},
      {"suffix", "3.3", [&] { Bytes b = good; b.back() = 0; return b; }(), "tuya: malformed frame: bad suffix"},
      {"version", "3.5", good, "tuya: unsupported protocol version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = unpack(c.raw, c.version, kProtoKey, Expect::kCode);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// A frame around body as it stands (nothing encrypted), with a good trailer.
Bytes protoWrap(std::string_view version, std::uint32_t cmd, const Bytes& body) {
  Bytes out = protoHex("000055aa0000000200000000");
  out[11] = static_cast<std::uint8_t>(cmd);
  const std::size_t t = version == "3.3" ? 4 : 32;
  const auto length = static_cast<std::uint32_t>(body.size() + t + 4);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(length >> s));
  out.insert(out.end(), body.begin(), body.end());
  if (t == 4) {
    const auto crc = static_cast<std::uint32_t>(::crc32(0, out.data(), static_cast<uInt>(out.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
  } else {
    const Bytes m = mac(kProtoKey, out);
    out.insert(out.end(), m.begin(), m.end());
  }
  out.insert(out.end(), {0x00, 0x00, 0xAA, 0x55});
  return out;
}

Bytes protoJoin(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Replies as devices send them: a return code of 0 or 1 is taken off the
// body, anything else is body; a refusal may come in plain text.
TEST(TuyaFrame, Replies) {
  const Bytes dps = protoText(R"({"dps":{"1":true}})");
  const Bytes cipher = *Encrypt(kProtoKey, dps);
  const Bytes header33 = protoJoin(protoText("3.3"), Bytes(12, 0));
  const Bytes refusal = protoText("data format error");
  struct Case {
    const char* name;
    const char* version;
    Bytes body;
    const char* want;  // an error's text, else nullptr
    bool hasCode;
    std::uint32_t code;
    Bytes payload;
  } cases[] = {
      {"code 0", "3.3", protoJoin(protoHex("00000000"), cipher), nullptr, true, 0, dps},
      {"code 1, plain refusal kept", "3.3", protoJoin(protoHex("00000001"), refusal), nullptr, true, 1, refusal},
      {"code 0, plain body", "3.3", protoJoin(protoHex("00000000"), refusal), "tuya: bad length or padding", true, 0, {}},
      {"no code, plain body", "3.3", refusal, "tuya: bad length or padding", false, 0, {}},
      {"02 is body", "3.3", protoJoin(protoHex("00000002"), cipher), "tuya: bad length or padding", false, 0, {}},
      {"3.3 header dropped", "3.3", protoJoin(protoJoin(protoHex("00000000"), header33), cipher), nullptr, true, 0, dps},
      {"bare 3.3 kept", "3.3", protoText("3.3"), "tuya: bad length or padding", false, 0, {}},
      {"empty body", "3.3", protoHex("00000000"), nullptr, true, 0, {}},
      {"3.4 inner header dropped", "3.4",
       protoJoin(protoHex("00000000"), *Encrypt(kProtoKey, protoJoin(protoJoin(protoText("3.4"), Bytes(12, 0)), dps))),
       nullptr, true, 0, dps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memReader r{protoWrap(c.version, kStatus33, c.body)};
    auto got = readFrame(r.fn(), c.version, kProtoKey, Expect::kCode);
    if (c.want != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->hasCode, c.hasCode);
    EXPECT_EQ(got->code, c.code);
    EXPECT_EQ(got->payload, c.payload);
  }
  // 00 00 00 02 stays in the body, and a body under four bytes has no code.
  auto two = unpack(protoWrap("3.3", kStatus33, protoJoin(protoHex("00000002"), cipher)), "3.3", kProtoKey, Expect::kCode);
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->hasCode);
  EXPECT_EQ(two->payload.size(), 4 + cipher.size());
  auto noCode = unpack(protoWrap("3.3", kStatus33, protoHex("000000")), "3.3", kProtoKey, Expect::kCode);
  ASSERT_TRUE(noCode);
  EXPECT_FALSE(noCode->hasCode);
  EXPECT_TRUE(platform::Is(readFrame(memReader{}.fn(), "3.3", protoText("x"), Expect::kCode).error(), errKeySize));
}

}  // namespace
}  // namespace brivanta::drivers::tuya
