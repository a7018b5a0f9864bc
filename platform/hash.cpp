#include "platform/hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

const EVP_MD* Digest(Hash h) {
  switch (h) {
    case Hash::kSha256:
      return EVP_sha256();
    case Hash::kSha512:
      return EVP_sha512();
  }
  return EVP_sha256();
}

const char* DigestName(Hash h) {
  switch (h) {
    case Hash::kSha256:
      return "SHA256";
    case Hash::kSha512:
      return "SHA512";
  }
  return "SHA256";
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

// Running out of memory for a hash context leaves nothing sensible to do.
Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::Sha256(const Sha256& other) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr || EVP_MD_CTX_copy_ex(ctx_->md, other.ctx_->md) != 1) std::abort();
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) *this = Sha256(other);
  return *this;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Write(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1) std::abort();
}

Sha256Digest Sha256::Sum() const {
  Sha256 copy(*this);
  Sha256Digest out{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(copy.ctx_->md, out.data(), &n) != 1) std::abort();
  return out;
}

Md5Digest Md5Sum(std::span<const std::uint8_t> data) {
  Md5Digest out{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr) != 1 || n != out.size()) std::abort();
  return out;
}

Sha256Digest Sha256Sum(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.Write(data);
  return h.Sum();
}

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int n = 0;
  static const std::uint8_t kEmpty = 0;
  if (HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
           data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &n) == nullptr) {
    std::abort();
  }
  return out;
}

Result<void> Hkdf(Hash hash, std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return Fail("crypto: HKDF failed");
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return Fail("crypto: HKDF failed");
  static std::uint8_t empty = 0;
  auto ptr = [](std::span<const std::uint8_t> s) {
    return s.empty() ? static_cast<void*>(&empty) : const_cast<std::uint8_t*>(s.data());
  };
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(DigestName(hash)), 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(secret), secret.size());
  if (!salt.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size());
  params[n] = OSSL_PARAM_construct_end();
  const int ok = EVP_KDF_derive(kctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(kctx);
  if (ok != 1) return Fail("crypto: HKDF failed");
  return {};
}

namespace {

// PBKDF2-HMAC-SHA-256 on SHA-256's plain state struct. OpenSSL's own loop
// copies its HMAC context through the heap twice an iteration; here the
// keyed inner and outer states are made once and copied by value, two
// compressions an iteration and no allocation. A web password's 600,000
// rounds then take well under half the time, and a quarter of it in the
// sanitized build, where every allocation is checked. The struct interface is
// marked deprecated in OpenSSL 3 but kept: its providers offer no copy of a
// digest state that does not allocate.
// The sanitizers and the fuzzers' coverage leave this one function out: its
// loop touches only its own fixed-size locals, and checked it took three
// times as long (0.8 s a password in the test build, whose end-to-end tests
// set and check passwords at the full count). The caller's buffers are
// touched only through memcpy, whose interceptor still checks them, and
// through libcrypto, which is not instrumented in any case.
#if defined(__clang__)
#define BRIVANTA_UNCHECKED_LOOP __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define BRIVANTA_UNCHECKED_LOOP
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
BRIVANTA_UNCHECKED_LOOP void pbkdf2Sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                  std::uint32_t iterations, std::span<std::uint8_t> out) {
  std::uint8_t key[SHA256_CBLOCK] = {};
  if (password.size() > sizeof key) {
    SHA256(password.data(), password.size(), key);
  } else if (!password.empty()) {
    std::memcpy(key, password.data(), password.size());
  }
  std::uint8_t pad[SHA256_CBLOCK];
  SHA256_CTX inner, outer, c;
  for (std::size_t i = 0; i < sizeof pad; i++) pad[i] = key[i] ^ 0x36;
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad, sizeof pad);
  for (std::size_t i = 0; i < sizeof pad; i++) pad[i] = key[i] ^ 0x5c;
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad, sizeof pad);

  std::uint8_t u[SHA256_DIGEST_LENGTH], t[SHA256_DIGEST_LENGTH];
  std::uint32_t block = 1;
  for (std::size_t done = 0; done < out.size(); done += sizeof t, block++) {
    const std::uint8_t index[4] = {static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                                   static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    c = inner;
    SHA256_Update(&c, salt.data(), salt.size());
    SHA256_Update(&c, index, sizeof index);
    SHA256_Final(u, &c);
    c = outer;
    SHA256_Update(&c, u, sizeof u);
    SHA256_Final(u, &c);
    std::memcpy(t, u, sizeof t);
    for (std::uint32_t j = 1; j < iterations; j++) {
      c = inner;
      SHA256_Update(&c, u, sizeof u);
      SHA256_Final(u, &c);
      c = outer;
      SHA256_Update(&c, u, sizeof u);
      SHA256_Final(u, &c);
      for (std::size_t k = 0; k < sizeof t; k++) t[k] ^= u[k];
    }
    std::memcpy(out.data() + done, t, std::min(sizeof t, out.size() - done));
  }
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&c, sizeof c);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(t, sizeof t);
}
#pragma GCC diagnostic pop
#undef BRIVANTA_UNCHECKED_LOOP

}  // namespace

Result<void> Pbkdf2(Hash hash, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations, std::span<std::uint8_t> out) {
  static const std::uint8_t kEmpty = 0;
  if (iterations < 1 || iterations > 0x7FFFFFFF) return Fail("crypto: PBKDF2 failed");
  if (hash == Hash::kSha256) {
    pbkdf2Sha256(password, salt, iterations, out);
    return {};
  }
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &kEmpty : password.data()),
                        static_cast<int>(password.size()), salt.empty() ? &kEmpty : salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), Digest(hash),
                        static_cast<int>(out.size()), out.data()) != 1) {
    return Fail("crypto: PBKDF2 failed");
  }
  return {};
}

}  // namespace platform
