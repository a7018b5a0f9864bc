#include "internal/drivers/midea/secure.h"

#include <algorithm>
#include <array>

#include "platform/cipher.h"
#include "platform/hash.h"

namespace brivanta::drivers::midea {
namespace {

bool encryptedType(std::uint8_t t) { return t == kEncryptedRequest || t == kEncryptedAnswer; }

struct DecodeRest {
  Bytes rest;
};

platform::Error withRest(std::string text, std::span<const std::uint8_t> rest) {
  return platform::Error::WithValue(std::move(text), DecodeRest{Bytes(rest.begin(), rest.end())});
}

platform::Error withRest(const platform::Error& cause, std::span<const std::uint8_t> rest) {
  return platform::Error::WithValue(cause.Text(), DecodeRest{Bytes(rest.begin(), rest.end())}, cause);
}

}  // namespace

const Bytes* restOf(const platform::Error& err) {
  const auto* r = platform::As<DecodeRest>(err);
  return r != nullptr ? &r->rest : nullptr;
}

platform::Result<Bytes> cbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, bool decrypt) {
  if (data.size() % 16 != 0) return platform::Fail("midea: 8370 payload isn't whole blocks");
  static constexpr std::array<std::uint8_t, 16> kZeroIv{};
  return platform::AesCbc(decrypt ? platform::Direction::kDecrypt : platform::Direction::kEncrypt, key, kZeroIv,
                          data);
}

platform::Result<Bytes> v3::encode(std::span<const std::uint8_t> payload, std::uint8_t type) {
  const bool enc = encryptedType(type);
  Bytes body(payload.begin(), payload.end());
  std::size_t pad = 0;
  if (enc && (payload.size() + 2) % 16 != 0) {
    pad = 16 - (payload.size() + 2) % 16;
    std::array<std::uint8_t, 16> r{};
    if (auto ok = rand(std::span(r).first(pad)); !ok) return platform::Fail(ok.error());
    body.insert(body.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(pad));
  }
  const std::size_t size = enc ? payload.size() + pad + 32 : payload.size();
  Bytes msg = {0x83,
               0x70,
               static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size),
               0x20,
               static_cast<std::uint8_t>((pad << 4) | (type & 0x0F))};
  Bytes inner = {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
  inner.insert(inner.end(), body.begin(), body.end());
  ++count;
  if (!enc) {
    msg.insert(msg.end(), inner.begin(), inner.end());
    return msg;
  }
  Bytes signed_part = msg;
  signed_part.insert(signed_part.end(), inner.begin(), inner.end());
  const auto sig = platform::Sha256Sum(signed_part);
  auto cipher = cbc(key, inner, false);
  if (!cipher) return platform::Fail(cipher.error());
  msg.insert(msg.end(), cipher->begin(), cipher->end());
  msg.insert(msg.end(), sig.begin(), sig.end());
  return msg;
}

platform::Result<Decoded> v3::decode(std::span<const std::uint8_t> buf) const {
  Decoded d;
  if (buf.size() < 6) {
    d.rest.assign(buf.begin(), buf.end());
    return d;
  }
  if (buf[0] != 0x83 || buf[1] != 0x70 || buf[4] != 0x20) return platform::Fail("midea: not an 8370 message");
  const std::size_t size = (std::size_t{buf[2]} << 8) | buf[3];
  if (buf.size() < size + 8) {
    d.rest.assign(buf.begin(), buf.end());
    return d;
  }
  const auto msg = buf.first(size + 8);
  const auto rest = buf.subspan(size + 8);
  const std::uint8_t type = msg[5] & 0x0F;
  if (!encryptedType(type)) {
    d.payload.assign(msg.begin() + 8, msg.end());
  } else {
    if (size < 32) return platform::Fail(withRest("midea: short 8370 message", rest));
    auto plain = cbc(key, msg.subspan(6, size - 30), true);
    if (!plain) return platform::Fail(withRest(plain.error(), rest));
    Bytes signed_part(msg.begin(), msg.begin() + 6);
    signed_part.insert(signed_part.end(), plain->begin(), plain->end());
    const auto sig = platform::Sha256Sum(signed_part);
    if (!std::ranges::equal(sig, msg.subspan(size - 24, 32))) {
      return platform::Fail(withRest("midea: 8370 signature failed", rest));
    }
    const std::size_t pad = msg[5] >> 4;
    if (plain->size() < 2 || pad > plain->size() - 2) return platform::Fail(withRest("midea: bad 8370 padding", rest));
    plain->resize(plain->size() - pad);
    d.payload.assign(plain->begin() + 2, plain->end());
  }
  d.rest.assign(rest.begin(), rest.end());
  d.complete = true;
  return d;
}

platform::Result<Bytes> handshakeKey(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> key) {
  static constexpr std::string_view kError = "ERROR";
  if (std::ranges::equal(payload, kError, [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) ||
      payload.size() < 64) {
    return platform::Fail("midea: the unit refused the token and key");
  }
  auto plain = cbc(key, payload.first(32), true);
  if (!plain) return platform::Fail(plain.error());
  const auto sum = platform::Sha256Sum(*plain);
  if (!std::ranges::equal(sum, payload.subspan(32, 32))) {
    return platform::Fail("midea: the unit's handshake didn't check; wrong key?");
  }
  for (std::size_t i = 0; i < plain->size(); ++i) (*plain)[i] ^= key[i];
  return plain;
}

platform::Result<v3> handshake(const platform::Context& ctx, platform::net::Conn& conn,
                               std::span<const std::uint8_t> token, std::span<const std::uint8_t> key) {
  if (token.size() != 64 || key.size() != 32) {
    return platform::Fail("midea: a version 3 unit needs its token (128 hex digits) and key (64)");
  }
  v3 hs;
  auto req = hs.encode(token, kHandshakeRequest);
  if (!req) return platform::Fail(req.error());
  for (std::size_t off = 0; off < req->size();) {
    auto n = conn.Write(ctx, std::span(*req).subspan(off));
    if (!n) return platform::Fail(n.error());
    off += *n;
  }
  Bytes buf;
  for (;;) {
    auto d = hs.decode(buf);
    if (!d) return platform::Fail(d.error());
    if (d->complete) {
      auto sk = handshakeKey(d->payload, key);
      if (!sk) return platform::Fail(sk.error());
      return v3{.key = std::move(*sk), .count = hs.count};
    }
    std::array<std::uint8_t, 256> chunk{};
    auto n = conn.Read(ctx, chunk);
    if (!n) return platform::Fail(n.error());
    buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

}  // namespace brivanta::drivers::midea
