#include "internal/drivers/tuya/proto.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/hash.h"
#include "platform/random.h"

namespace brivanta::drivers::tuya {

using platform::Fail;
using platform::Result;
using platform::Wrapf;

const platform::Error errVersion = platform::Error::Sentinel("tuya: unsupported protocol version");
const platform::Error errKeySize = platform::Error::Sentinel("tuya: key must be 16 bytes");
const platform::Error errMalformed = platform::Error::Sentinel("tuya: malformed frame");
const platform::Error errCRC = platform::Error::Sentinel("tuya: frame CRC mismatch");
const platform::Error errHMAC = platform::Error::Sentinel("tuya: frame HMAC mismatch");
const platform::Error errPadding = platform::Error::Sentinel("tuya: bad length or padding");

namespace {

constexpr std::array<std::uint8_t, 4> kPrefix{0x00, 0x00, 0x55, 0xAA};
constexpr std::array<std::uint8_t, 4> kSuffix{0x00, 0x00, 0xAA, 0x55};
// The prefix of a protocol generation this driver does not speak.
constexpr std::array<std::uint8_t, 4> kNewerPrefix{0x00, 0x00, 0x66, 0x99};
constexpr std::size_t kBlock = 16;

template <typename... Args>
platform::Error malformed(fmt::format_string<Args...> f, Args&&... args) {
  return Wrapf(errMalformed, "tuya: malformed frame: {}", fmt::format(f, std::forward<Args>(args)...));
}

std::uint32_t be32(std::span<const std::uint8_t> b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

void put32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t crcOf(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

std::size_t trailerSize(std::string_view version) { return version == "3.4" ? 32 : 4; }

bool startsWith(std::span<const std::uint8_t> b, std::span<const std::uint8_t> p) {
  return b.size() >= p.size() && std::equal(p.begin(), p.end(), b.begin());
}

bool startsWithText(std::span<const std::uint8_t> b, std::string_view t) {
  return b.size() >= t.size() && std::memcmp(b.data(), t.data(), t.size()) == 0;
}

// Runs AES-128-ECB without padding over whole blocks.
Bytes ecb(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(in.size() + kBlock);
  int n = 0;
  int tail = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    // Only an allocation failure gets here: the key and the lengths are
    // checked before.
    std::abort();
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

void versionHeader(Bytes& out, std::string_view version) {
  out.insert(out.end(), version.begin(), version.end());
  out.insert(out.end(), kVersionHeaderSize - version.size(), 0);
}

}  // namespace

readFull readerOf(const platform::Context& ctx, platform::Stream& s) {
  return [&ctx, &s](std::span<std::uint8_t> buf) { return platform::ReadFull(ctx, s, buf); };
}

Bytes keyBytes(std::string_view key) { return Bytes(key.begin(), key.end()); }

Result<void> checkVersion(std::string_view version) {
  if (version != "3.3" && version != "3.4") return Fail(errVersion);
  return {};
}

bool hasVersionHeader(std::uint32_t cmd) {
  switch (cmd) {
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 16:
    case 18:
    case 64:
      return false;
    default:
      return true;
  }
}

Result<Bytes> Encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain) {
  if (key.size() != kKeySize) return Fail(errKeySize);
  Bytes padded(plain.begin(), plain.end());
  const auto p = static_cast<std::uint8_t>(kBlock - plain.size() % kBlock);
  padded.insert(padded.end(), p, p);
  return ecb(key, padded, true);
}

Result<Bytes> Decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> cipher) {
  if (key.size() != kKeySize) return Fail(errKeySize);
  if (cipher.empty() || cipher.size() % kBlock != 0) return Fail(errPadding);
  Bytes plain = ecb(key, cipher, false);
  const std::uint8_t p = plain.back();
  if (p < 1 || p > kBlock) return Fail(errPadding);
  for (std::size_t i = plain.size() - p; i < plain.size(); ++i) {
    if (plain[i] != p) return Fail(errPadding);
  }
  plain.resize(plain.size() - p);
  return plain;
}

Bytes encryptBlock(std::span<const std::uint8_t> key, std::span<const std::uint8_t> block) {
  return ecb(key, block.first(kBlock), true);
}

Bytes mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  const auto d = platform::HmacSha256(key, data);
  return Bytes(d.begin(), d.end());
}

Result<Bytes> encode(const frame& f, std::string_view version, std::span<const std::uint8_t> key) {
  if (auto v = checkVersion(version); !v) return Fail(v.error());
  if (key.size() != kKeySize) return Fail(errKeySize);
  Bytes body;
  if (version == "3.3") {
    auto c = Encrypt(key, f.payload);
    if (!c) return Fail(c.error());
    if (hasVersionHeader(f.cmd)) versionHeader(body, version);
    body.insert(body.end(), c->begin(), c->end());
  } else {
    Bytes plain;
    if (hasVersionHeader(f.cmd)) versionHeader(plain, version);
    plain.insert(plain.end(), f.payload.begin(), f.payload.end());
    auto c = Encrypt(key, plain);
    if (!c) return Fail(c.error());
    body = std::move(*c);
  }
  const std::size_t length = body.size() + trailerSize(version) + kSuffix.size() + (f.hasCode ? 4 : 0);
  if (length > kMaxLength) return Fail(malformed("payload too long"));
  Bytes out(kPrefix.begin(), kPrefix.end());
  out.reserve(kHeadSize + length);
  put32(out, f.seq);
  put32(out, f.cmd);
  put32(out, static_cast<std::uint32_t>(length));
  if (f.hasCode) put32(out, f.code);
  out.insert(out.end(), body.begin(), body.end());
  if (version == "3.3") {
    put32(out, crcOf(out));
  } else {
    const Bytes m = mac(key, out);
    out.insert(out.end(), m.begin(), m.end());
  }
  out.insert(out.end(), kSuffix.begin(), kSuffix.end());
  return out;
}

Result<Bytes> readRaw(const readFull& read) {
  Bytes raw(kHeadSize);
  if (auto r = read(raw); !r) return Fail(r.error());
  if (startsWith(raw, kNewerPrefix)) return Fail(errVersion);
  if (!startsWith(raw, kPrefix)) return Fail(malformed("bad prefix"));
  const std::uint32_t length = be32(std::span(raw).subspan(12, 4));
  if (length > kMaxLength) return Fail(malformed("length {} too long", length));
  if (length < kMinLength) return Fail(malformed("length {} too short", length));
  raw.resize(kHeadSize + length);
  if (auto r = read(std::span(raw).subspan(kHeadSize)); !r) return Fail(r.error());
  return raw;
}

Result<frame> unpack(std::span<const std::uint8_t> raw, std::string_view version, std::span<const std::uint8_t> key,
                     Expect expect) {
  if (auto v = checkVersion(version); !v) return Fail(v.error());
  const std::size_t t = trailerSize(version);
  if (raw.size() < t + 20 || raw.size() > kHeadSize + kMaxLength) return Fail(malformed("bad size"));
  if (!startsWith(raw, kPrefix)) return Fail(malformed("bad prefix"));
  if (be32(raw.subspan(12, 4)) != raw.size() - kHeadSize) return Fail(malformed("length doesn't match"));
  if (!std::equal(kSuffix.begin(), kSuffix.end(), raw.end() - 4)) return Fail(malformed("bad suffix"));
  const std::size_t checked = raw.size() - t - 4;
  const auto trailer = raw.subspan(checked, t);
  if (version == "3.3") {
    if (be32(trailer) != crcOf(raw.first(checked))) return Fail(errCRC);
  } else {
    if (key.size() != kKeySize) return Fail(errKeySize);
    if (!platform::ConstantTimeEqual(trailer, mac(key, raw.first(checked)))) return Fail(errHMAC);
  }
  frame f;
  f.seq = be32(raw.subspan(4, 4));
  f.cmd = be32(raw.subspan(8, 4));
  auto body = raw.subspan(kHeadSize, checked - kHeadSize);
  if (expect == Expect::kCode && body.size() >= 4) {
    if (const std::uint32_t code = be32(body); code <= 1) {
      f.code = code;
      f.hasCode = true;
      body = body.subspan(4);
    }
  }
  f.payload.assign(body.begin(), body.end());
  return f;
}

Result<void> decodePayload(frame& f, std::string_view version, std::span<const std::uint8_t> key) {
  if (version == "3.3" && f.payload.size() >= kVersionHeaderSize && startsWithText(f.payload, version)) {
    f.payload.erase(f.payload.begin(), f.payload.begin() + kVersionHeaderSize);
  }
  if (f.payload.empty()) return {};
  auto plain = Decrypt(key, f.payload);
  if (!plain) {
    if (f.hasCode && f.code != 0) return {};
    return Fail(plain.error());
  }
  if (version == "3.4" && plain->size() >= kVersionHeaderSize && startsWithText(*plain, version)) {
    plain->erase(plain->begin(), plain->begin() + kVersionHeaderSize);
  }
  f.payload = std::move(*plain);
  return {};
}

Result<frame> readFrame(const readFull& read, std::string_view version, std::span<const std::uint8_t> key,
                        Expect expect) {
  if (auto v = checkVersion(version); !v) return Fail(v.error());
  if (key.size() != kKeySize) return Fail(errKeySize);
  auto raw = readRaw(read);
  if (!raw) return Fail(raw.error());
  auto f = unpack(*raw, version, key, expect);
  if (!f) return Fail(f.error());
  if (auto d = decodePayload(*f, version, key); !d) return Fail(d.error());
  return f;
}

}  // namespace brivanta::drivers::tuya
