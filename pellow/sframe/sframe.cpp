#include "pellow/sframe/sframe.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/hash.h"

namespace pellow::sframe {

const platform::Error ErrUnknownSuite = platform::Error::Sentinel("sframe: unknown cipher suite");
const platform::Error ErrBadHeader = platform::Error::Sentinel("sframe: bad header");
const platform::Error ErrWrongKeyID = platform::Error::Sentinel("sframe: wrong key ID");
const platform::Error ErrAuthFailed = platform::Error::Sentinel("sframe: authentication failed");

namespace {

constexpr std::size_t kNonceSize = 12;

// OpenSSL failing on a call whose inputs are already checked means it could
// not allocate: there is nothing sensible to return to a caller that was
// promised success.
void must(int ok) {
  if (ok != 1) std::abort();
}

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  CipherCtx() {
    if (p == nullptr) std::abort();
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

struct CipherDeleter {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};

void putBE(std::uint8_t* out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bytes needed for v big-endian, at least one.
std::size_t beLen(std::uint64_t v) {
  std::size_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

}  // namespace

struct Key::State {
  struct Params {
    platform::Hash hash;
    std::size_t nk;   // key bytes
    std::size_t nka;  // CTR suites: the encryption part at the front of the key
    std::size_t nt;   // tag bytes
    bool gcm;
  };

  // The suite table; nullptr for an unknown suite.
  static const Params* params(Suite s) {
    using platform::Hash;
    static constexpr Params kSuites[] = {
        {Hash::kSha256, 48, 16, 10, false}, {Hash::kSha256, 48, 16, 8, false}, {Hash::kSha256, 48, 16, 4, false},
        {Hash::kSha256, 16, 0, 16, true},   {Hash::kSha512, 32, 0, 16, true},  {Hash::kSha512, 96, 32, 10, false},
        {Hash::kSha512, 96, 32, 8, false},  {Hash::kSha512, 96, 32, 4, false},
    };
    if (s < 1 || s > std::size(kSuites)) return nullptr;
    return &kSuites[s - 1];
  }

  static platform::Result<std::shared_ptr<const State>> derive(Suite suite, const Params& p, std::uint64_t kid,
                                                              ByteView baseKey);

  Params p;
  std::uint64_t kid = 0;
  std::vector<std::uint8_t> key;  // p.nk bytes
  std::array<std::uint8_t, kNonceSize> salt{};
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher;  // AES-CTR or AES-GCM for the key's length
  std::unique_ptr<EVP_MAC, MacDeleter> mac;           // HMAC, CTR suites only

  ~State() { OPENSSL_cleanse(key.data(), key.size()); }

  std::array<std::uint8_t, kNonceSize> nonce(std::uint64_t counter) const {
    std::array<std::uint8_t, kNonceSize> n = salt;
    for (std::size_t i = 0; i < 8; ++i) n[kNonceSize - 1 - i] ^= static_cast<std::uint8_t>(counter >> (8 * i));
    return n;
  }

  // The AES-CTR keystream applied to in, written to out (same size); the
  // first counter block is the nonce followed by four zero bytes.
  void ctr(const std::array<std::uint8_t, kNonceSize>& nonce, ByteView in, std::uint8_t* out) const {
    if (in.empty()) return;
    std::array<std::uint8_t, 16> iv{};
    std::copy(nonce.begin(), nonce.end(), iv.begin());
    CipherCtx c;
    int n = 0;
    must(EVP_EncryptInit_ex2(c.p, cipher.get(), key.data(), iv.data(), nullptr));
    must(EVP_EncryptUpdate(c.p, out, &n, in.data(), static_cast<int>(in.size())));
  }

  // The truncated HMAC over the lengths, the nonce, the aad and the
  // ciphertext, keyed with the part of the key after the encryption key.
  std::array<std::uint8_t, 64> tag(const std::array<std::uint8_t, kNonceSize>& nonce, ByteView aad,
                                   ByteView ct) const {
    EVP_MAC_CTX* m = EVP_MAC_CTX_new(mac.get());
    if (m == nullptr) std::abort();
    const char* digest = p.hash == platform::Hash::kSha256 ? "SHA256" : "SHA512";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    std::array<std::uint8_t, 24> lengths{};
    putBE(lengths.data(), aad.size(), 8);
    putBE(lengths.data() + 8, ct.size(), 8);
    putBE(lengths.data() + 16, p.nt, 8);
    std::array<std::uint8_t, 64> out{};
    std::size_t n = 0;
    must(EVP_MAC_init(m, key.data() + p.nka, p.nk - p.nka, params));
    must(EVP_MAC_update(m, lengths.data(), lengths.size()));
    must(EVP_MAC_update(m, nonce.data(), nonce.size()));
    must(EVP_MAC_update(m, aad.data(), aad.size()));
    if (!ct.empty()) must(EVP_MAC_update(m, ct.data(), ct.size()));
    must(EVP_MAC_final(m, out.data(), &n, out.size()));
    EVP_MAC_CTX_free(m);
    return out;
  }

  // Writes the ciphertext and then the tag (pt.size() + p.nt bytes) to out.
  void seal(std::uint64_t counter, ByteView aad, ByteView pt, std::uint8_t* out) const {
    const auto iv = nonce(counter);
    if (!p.gcm) {
      ctr(iv, pt, out);
      const auto t = tag(iv, aad, ByteView(out, pt.size()));
      std::copy_n(t.begin(), p.nt, out + pt.size());
      return;
    }
    CipherCtx c;
    int n = 0;
    must(EVP_EncryptInit_ex2(c.p, cipher.get(), key.data(), iv.data(), nullptr));
    must(EVP_EncryptUpdate(c.p, nullptr, &n, aad.data(), static_cast<int>(aad.size())));
    if (!pt.empty()) must(EVP_EncryptUpdate(c.p, out, &n, pt.data(), static_cast<int>(pt.size())));
    must(EVP_EncryptFinal_ex(c.p, out + pt.size(), &n));
    must(EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(p.nt), out + pt.size()));
  }

  // The plaintext of body (ciphertext and tag), or ErrAuthFailed.
  platform::Result<Bytes> open(std::uint64_t counter, ByteView aad, ByteView body) const {
    if (body.size() < p.nt) return platform::Fail(ErrAuthFailed);
    const ByteView ct = body.first(body.size() - p.nt);
    const ByteView want = body.last(p.nt);
    const auto iv = nonce(counter);
    Bytes pt(ct.size());
    if (!p.gcm) {
      const auto t = tag(iv, aad, ct);
      // Constant time: every byte is compared before deciding.
      if (CRYPTO_memcmp(t.data(), want.data(), p.nt) != 0) return platform::Fail(ErrAuthFailed);
      ctr(iv, ct, pt.data());
      return pt;
    }
    CipherCtx c;
    int n = 0;
    std::array<std::uint8_t, 16> expected{};
    std::copy(want.begin(), want.end(), expected.begin());
    must(EVP_DecryptInit_ex2(c.p, cipher.get(), key.data(), iv.data(), nullptr));
    must(EVP_DecryptUpdate(c.p, nullptr, &n, aad.data(), static_cast<int>(aad.size())));
    if (!ct.empty()) must(EVP_DecryptUpdate(c.p, pt.data(), &n, ct.data(), static_cast<int>(ct.size())));
    must(EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(p.nt), expected.data()));
    if (EVP_DecryptFinal_ex(c.p, pt.data() + pt.size(), &n) != 1) {
      OPENSSL_cleanse(pt.data(), pt.size());
      return platform::Fail(ErrAuthFailed);
    }
    return pt;
  }
};

// The key of the suite: its key and salt from the base key, and the ciphers.
platform::Result<std::shared_ptr<const Key::State>> Key::State::derive(Suite suite, const Params& p,
                                                                      std::uint64_t kid, ByteView baseKey) {
  auto s = std::make_shared<State>();
  s->p = p;
  s->kid = kid;
  s->key.resize(p.nk);

  // The label's suffix: the key ID (8 bytes) and the suite (2 bytes), big-endian.
  std::array<std::uint8_t, 10> suffix{};
  putBE(suffix.data(), kid, 8);
  putBE(suffix.data() + 8, suite, 2);
  auto label = [&](std::string_view prefix) {
    Bytes l(prefix.begin(), prefix.end());
    l.insert(l.end(), suffix.begin(), suffix.end());
    return l;
  };
  // HKDF with an empty salt: the extract step is the same for both.
  if (auto r = platform::Hkdf(p.hash, baseKey, {}, label("SFrame 1.0 Secret key "), s->key); !r) {
    return platform::Fail(r.error());
  }
  if (auto r = platform::Hkdf(p.hash, baseKey, {}, label("SFrame 1.0 Secret salt "), s->salt); !r) {
    return platform::Fail(r.error());
  }

  const bool aes256 = (p.gcm ? p.nk : p.nka) == 32;
  const char* name = p.gcm ? (aes256 ? "AES-256-GCM" : "AES-128-GCM") : (aes256 ? "AES-256-CTR" : "AES-128-CTR");
  s->cipher.reset(EVP_CIPHER_fetch(nullptr, name, nullptr));
  if (!s->cipher) return platform::Fail(platform::Errorf("sframe: cipher {} unavailable", name));
  if (!p.gcm) {
    s->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!s->mac) return platform::Fail("sframe: HMAC unavailable");
  }
  return std::shared_ptr<const State>(std::move(s));
}

platform::Result<Key> NewKey(Suite suite, std::uint64_t kid, ByteView baseKey) {
  const Key::State::Params* p = Key::State::params(suite);
  if (p == nullptr) return platform::Fail(ErrUnknownSuite);
  auto s = Key::State::derive(suite, *p, kid, baseKey);
  if (!s) return platform::Fail(s.error());
  return Key(std::move(*s));
}

std::uint64_t Key::KID() const { return s_->kid; }

std::size_t Key::TagSize() const { return s_->p.nt; }

Bytes Key::Seal(std::uint64_t counter, ByteView metadata, ByteView plaintext) const {
  Bytes aad = Header(s_->kid, counter);
  const std::size_t hlen = aad.size();
  aad.insert(aad.end(), metadata.begin(), metadata.end());
  Bytes out(hlen + plaintext.size() + s_->p.nt);
  std::copy_n(aad.begin(), hlen, out.begin());
  s_->seal(counter, aad, plaintext, out.data() + hlen);
  return out;
}

platform::Result<Bytes> Key::Open(ByteView metadata, ByteView frame) const {
  auto h = ParseHeader(frame);
  if (!h) return platform::Fail(h.error());
  if (h->KID != s_->kid) return platform::Fail(ErrWrongKeyID);
  Bytes aad(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(h->Length));
  aad.insert(aad.end(), metadata.begin(), metadata.end());
  return s_->open(h->Counter, aad, frame.subspan(h->Length));
}

platform::Result<std::array<std::uint8_t, 64>> StreamBaseKey(ByteView baseKey, std::uint32_t ssrc) {
  std::array<std::uint8_t, 4> salt{};
  putBE(salt.data(), ssrc, 4);
  static constexpr std::string_view kInfo = "SFrame 1.0 RTP Stream";
  const auto* info = reinterpret_cast<const std::uint8_t*>(kInfo.data());
  std::array<std::uint8_t, 64> out{};
  if (auto r = platform::Hkdf(platform::Hash::kSha512, baseKey, salt, ByteView(info, kInfo.size()), out); !r) {
    return platform::Fail(r.error());
  }
  return out;
}

Bytes Header(std::uint64_t kid, std::uint64_t counter) {
  Bytes out(1, 0);
  std::uint8_t config = 0;
  if (kid < 8) {
    config |= static_cast<std::uint8_t>(kid << 4);
  } else {
    const std::size_t n = beLen(kid);
    config |= static_cast<std::uint8_t>(0x80 | ((n - 1) << 4));
    out.resize(1 + n);
    putBE(out.data() + 1, kid, n);
  }
  if (counter < 8) {
    config |= static_cast<std::uint8_t>(counter);
  } else {
    const std::size_t n = beLen(counter);
    config |= static_cast<std::uint8_t>(0x08 | (n - 1));
    const std::size_t at = out.size();
    out.resize(at + n);
    putBE(out.data() + at, counter, n);
  }
  out[0] = config;
  return out;
}

platform::Result<ParsedHeader> ParseHeader(ByteView frame) {
  if (frame.empty()) return platform::Fail(ErrBadHeader);
  const std::uint8_t config = frame[0];
  std::size_t pos = 1;
  // A value in its 3 bits, or extended: that many bytes plus one, big-endian.
  auto field = [&](bool extended, std::uint8_t bits, std::uint64_t& v) {
    if (!extended) {
      v = bits;
      return true;
    }
    const std::size_t n = std::size_t{bits} + 1;
    if (frame.size() - pos < n) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | frame[pos + i];
    pos += n;
    return true;
  };
  ParsedHeader h;
  if (!field((config & 0x80) != 0, (config >> 4) & 0x07, h.KID) || !field((config & 0x08) != 0, config & 0x07, h.Counter)) {
    return platform::Fail(ErrBadHeader);
  }
  h.Length = pos;
  return h;
}

Bytes Sender::Protect(ByteView plaintext) {
  Bytes out = key_.Seal(ctr_, {}, plaintext);
  ++ctr_;
  return out;
}

}  // namespace pellow::sframe
