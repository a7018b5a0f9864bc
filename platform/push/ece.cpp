/*
 * Seals and opens bodies in the aes128gcm content encoding, with the Web Push key agreement on
 * top, and converts bytes to and from base64url. A body is a salt, a record size, a key ID with
 * its length, and then the encrypted records. The Web Push functions turn an ECDH secret, the auth
 * secret and both public keys into keying material and hand it to the content functions, which
 * derive the key and base nonce from it and the salt. The sender's public key travels as the key
 * ID, so the receiver finds it in the body.
 */
#include "platform/push/ece.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "platform/hash.h"
#include "platform/random.h"

namespace platform::push {
namespace {

constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kTagLen = 16;
// 16 bytes of salt, 4 of record size and 1 of key ID length: 21, which is also where the key ID
// starts.
constexpr std::size_t kHeaderMin = kSaltLen + 4 + 1;
constexpr std::size_t kKeyLen = 16;
constexpr std::size_t kNonceLen = 12;

std::span<const std::uint8_t> text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct ContentKeys {
  std::array<std::uint8_t, kKeyLen> cek{};
  std::array<std::uint8_t, kNonceLen> nonce{};
  // Clears the keys on every way out of the functions that hold them, early error returns
  // included.
  ~ContentKeys() {
    Wipe(cek);
    Wipe(nonce);
  }
};

Result<void> deriveContent(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, ContentKeys& k) {
  // The explicit length of 28 takes in the closing zero byte, which is part of the derivation
  // input; a view made from the plain literal would stop at 27 and yield another key.
  static constexpr std::string_view kCekInfo{"Content-Encoding: aes128gcm\0", 28};
  static constexpr std::string_view kNonceInfo{"Content-Encoding: nonce\0", 24};
  if (auto r = Hkdf(Hash::kSha256, ikm, salt, text(kCekInfo), k.cek); !r) return r;
  return Hkdf(Hash::kSha256, ikm, salt, text(kNonceInfo), k.nonce);
}

// XORs the record number, big-endian, into the last 8 bytes: record 0 uses the base nonce as it
// is, record 1 changes byte 11, record 256 byte 10. All records share one key, and GCM must not
// see a nonce twice under the same key.
std::array<std::uint8_t, kNonceLen> recordNonce(const ContentKeys& k, std::uint64_t seq) {
  auto n = k.nonce;
  for (std::size_t i = 0; i < 8; ++i) n[kNonceLen - 1 - i] ^= static_cast<std::uint8_t>(seq >> (8 * i));
  return n;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-GCM of one record; open checks the tag at the end of in.
Result<Bytes> gcm(bool seal, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                  std::span<const std::uint8_t> in) {
  CipherCtx c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!c) return Fail("ece: cipher context");
  // Keeps the subtraction below from wrapping around.
  if (!seal && in.size() < kTagLen) return Fail("ece: record shorter than its tag");
  const std::size_t n = seal ? in.size() : in.size() - kTagLen;
  Bytes out(n + (seal ? kTagLen : 0));
  int len = 0;
  const auto init = seal ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // No nonce length is set because OpenSSL's default for GCM is 12 bytes, the size of kNonceLen.
  if (init(c.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) != 1) return Fail("ece: cipher init");
  const auto update = seal ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  if (n > 0 && update(c.get(), out.data(), &len, in.data(), static_cast<int>(n)) != 1) return Fail("ece: cipher");
  if (seal) {
    // The final call writes no bytes in GCM mode, so the tag can go right behind the ciphertext.
    if (EVP_EncryptFinal_ex(c.get(), out.data() + n, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + n) != 1)
      return Fail("ece: cipher");
    return out;
  }
  // The tag has to be set before the final call, which compares it. Until that succeeds the bytes
  // in out are unverified, and on failure they are dropped.
  Bytes tag(in.end() - kTagLen, in.end());
  if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), out.data() + n, &len) != 1)
    return Fail("ece: record fails its tag");
  return out;
}

// The input keying material of a Web Push message.
Result<std::array<std::uint8_t, 32>> webPushIKM(std::span<const std::uint8_t> ecdh, std::span<const std::uint8_t> auth,
                                                std::span<const std::uint8_t> uaPublic,
                                                std::span<const std::uint8_t> asPublic) {
  Bytes info;
  static constexpr std::string_view kInfo{"WebPush: info\0", 14};
  info.insert(info.end(), kInfo.begin(), kInfo.end());
  // Receiver's key first, then the sender's, whichever side is computing; swapped, the two sides
  // would derive different material.
  info.insert(info.end(), uaPublic.begin(), uaPublic.end());
  info.insert(info.end(), asPublic.begin(), asPublic.end());
  std::array<std::uint8_t, 32> ikm{};
  if (auto r = Hkdf(Hash::kSha256, ecdh, auth, info, ikm); !r) return Fail(r.error());
  return ikm;
}

}  // namespace

Result<Bytes> DecryptContent(std::span<const std::uint8_t> body, std::span<const std::uint8_t> ikm) {
  if (body.size() < kHeaderMin) return Fail(fmt::format("ece: header of {} bytes", body.size()));
  const auto salt = body.subspan(0, kSaltLen);
  const std::uint32_t rs = (std::uint32_t{body[16]} << 24) | (std::uint32_t{body[17]} << 16) |
                           (std::uint32_t{body[18]} << 8) | body[19];
  const std::size_t idlen = body[20];
  // The record size counts the sealed record, so the least useful one is 18: a 16-byte tag, the
  // delimiter and one byte of data.
  if (rs < kTagLen + 2) return Fail(fmt::format("ece: record size {}", rs));
  if (body.size() < kHeaderMin + idlen) return Fail("ece: key ID past the end");
  ContentKeys k;
  if (auto r = deriveContent(ikm, salt, k); !r) return Fail(r.error());
  Bytes out;
  auto rest = body.subspan(kHeaderMin + idlen);
  if (rest.empty()) return Fail("ece: no records");
  for (std::uint64_t seq = 0; !rest.empty(); ++seq) {
    const std::size_t n = std::min<std::size_t>(rest.size(), rs);
    const bool last = n == rest.size();
    auto plain = gcm(false, k.cek, recordNonce(k, seq), rest.subspan(0, n));
    if (!plain) return Fail(plain.error());
    // A record's plaintext is data, a delimiter, then optional zero padding, so the last non-zero
    // byte is the delimiter: 'h' 'i' 2 0 0 yields "hi".
    auto end = std::find_if(plain->rbegin(), plain->rend(), [](std::uint8_t b) { return b != 0; });
    if (end == plain->rend()) return Fail(fmt::format("ece: record {} has no delimiter", seq));
    const std::uint8_t delim = *end;
    // Only the final record may carry 2. A body cut off at a record boundary therefore fails,
    // because its new last record ends in 1.
    if (delim != (last ? 2 : 1)) return Fail(fmt::format("ece: record {} has delimiter {}", seq, delim));
    // base() of the reverse iterator points just past the delimiter; one less leaves the delimiter
    // out.
    out.insert(out.end(), plain->begin(), end.base() - 1);
    rest = rest.subspan(n);
    if (last && n == rs) break;
  }
  return out;
}

Result<Bytes> EncryptContent(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> ikm,
                             std::span<const std::uint8_t> salt, std::uint32_t rs,
                             std::span<const std::uint8_t> keyID) {
  if (salt.size() != kSaltLen) return Fail("ece: salt must be 16 bytes");
  if (rs < kTagLen + 2) return Fail(fmt::format("ece: record size {}", rs));
  if (keyID.size() > 255) return Fail("ece: key ID over 255 bytes");
  ContentKeys k;
  if (auto r = deriveContent(ikm, salt, k); !r) return Fail(r.error());
  Bytes out(salt.begin(), salt.end());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(rs >> (8 * i)));
  out.push_back(static_cast<std::uint8_t>(keyID.size()));
  out.insert(out.end(), keyID.begin(), keyID.end());
  // At least 1, thanks to the check on rs, so every round moves forward. A record size of 4096
  // carries 4079 bytes.
  const std::size_t per = rs - kTagLen - 1;
  std::size_t at = 0;
  // Runs at least once: an empty plaintext still gives one record holding just the delimiter, as
  // DecryptContent refuses a body without records. A plaintext that fills its last record exactly
  // gets no empty one after it.
  for (std::uint64_t seq = 0;; ++seq) {
    const std::size_t n = std::min(per, plaintext.size() - at);
    const bool last = at + n == plaintext.size();
    Bytes rec(plaintext.begin() + static_cast<std::ptrdiff_t>(at), plaintext.begin() + static_cast<std::ptrdiff_t>(at + n));
    rec.push_back(last ? 2 : 1);
    auto sealed = gcm(true, k.cek, recordNonce(k, seq), rec);
    if (!sealed) return Fail(sealed.error());
    out.insert(out.end(), sealed->begin(), sealed->end());
    at += n;
    if (last) return out;
  }
}

Result<Bytes> DecryptWebPush(std::span<const std::uint8_t> body, std::span<const std::uint8_t> uaPrivate,
                             std::span<const std::uint8_t> authSecret) {
  // DecryptContent makes the same check, but byte 20 is read here before it runs.
  if (body.size() < kHeaderMin) return Fail(fmt::format("ece: header of {} bytes", body.size()));
  const std::size_t idlen = body[20];
  // 65 bytes is an uncompressed point: one format byte and two 32-byte coordinates.
  if (idlen != 65 || body.size() < kHeaderMin + idlen) return Fail("ece: key ID is not a P-256 point");
  const auto asPublic = body.subspan(kHeaderMin, idlen);
  auto ua = EcPrivateKey::FromScalar(uaPrivate);
  if (!ua) return Fail(Wrap(ua.error(), "ece"));
  auto ecdh = ua->Ecdh(asPublic);
  if (!ecdh) return Fail(Wrap(ecdh.error(), "ece"));
  auto ikm = webPushIKM(*ecdh, authSecret, ua->PublicKey(), asPublic);
  // Wiped before the result is checked, so the failure path clears it too.
  Wipe(*ecdh);
  if (!ikm) return Fail(ikm.error());
  auto out = DecryptContent(body, *ikm);
  Wipe(*ikm);
  return out;
}

// Mirrors DecryptWebPush: as with uaPublic gives the same ECDH secret as the receiver's private
// key with the sender's public one. The salt must differ between messages under the same keys and
// auth secret, since equal input would repeat both key and nonces.
Result<Bytes> EncryptWebPush(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> uaPublic,
                             std::span<const std::uint8_t> authSecret, const EcPrivateKey& as,
                             std::span<const std::uint8_t> salt, std::uint32_t rs) {
  auto ecdh = as.Ecdh(uaPublic);
  if (!ecdh) return Fail(Wrap(ecdh.error(), "ece"));
  auto ikm = webPushIKM(*ecdh, authSecret, uaPublic, as.PublicKey());
  Wipe(*ecdh);
  if (!ikm) return Fail(ikm.error());
  auto out = EncryptContent(plaintext, *ikm, salt, rs, as.PublicKey());
  Wipe(*ikm);
  return out;
}

std::string Base64URL(std::span<const std::uint8_t> b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t c : b) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // The leftover 2 or 4 bits are filled up with zeros on the right, and no '=' follows: the single
  // byte 0xFF becomes "_w".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

// Takes the standard alphabet as well as the URL one, with or without trailing '='. Overflow of
// acc does no harm, as only its lowest bits are still needed.
Result<Bytes> FromBase64URL(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-' || c == '+') v = 62;
    else if (c == '_' || c == '/') v = 63;
    if (v < 0) return Fail(fmt::format("illegal base64 data at input byte {}", i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Six bits left over mean a lone last character, too little for a byte. Two or four left over
  // are the filler of a short last group and are dropped.
  if (bits >= 6) return Fail(fmt::format("illegal base64 data at input byte {}", text.size()));
  return out;
}

}  // namespace platform::push
