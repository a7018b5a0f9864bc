#include "platform/ec.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>

namespace platform {

const Error ErrScalarOutOfRange = Error::Sentinel("ec: scalar out of range");

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

std::shared_ptr<void> Own(EVP_PKEY* k) {
  return std::shared_ptr<void>(k, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}
EVP_PKEY* Pkey(const std::shared_ptr<void>& p) { return static_cast<EVP_PKEY*>(p.get()); }

// The curve, built once and only read afterwards.
const EC_GROUP* Group() {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  if (group == nullptr) std::abort();
  return group;
}

Error Failed(const char* what) { return Errorf("ec: {} failed", what); }

// An EVP_PKEY of the P-256 group from an uncompressed point and, when given,
// a private scalar.
Result<EVP_PKEY*> FromData(const EcPoint& pub, const BIGNUM* priv) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) != 1 ||
      (priv != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv) != 1)) {
    return Fail(Failed("key import"));
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1) {
    return Fail(Failed("key import"));
  }
  return key;
}

Result<EcPoint> PublicOf(EVP_PKEY* key) {
  EcPoint pub{};
  std::size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &n) != 1 ||
      n != pub.size() || pub[0] != 0x04) {
    return Fail(Failed("public key export"));
  }
  return pub;
}

}  // namespace

Result<EcPublicKey> EcPublicKey::Parse(std::span<const std::uint8_t> point) {
  if (point.size() != 65 || point[0] != 0x04) return Fail(Error("ec: point must be 65 bytes, uncompressed"));
  Point p(EC_POINT_new(Group()));
  if (!p || EC_POINT_oct2point(Group(), p.get(), point.data(), point.size(), nullptr) != 1 ||
      EC_POINT_is_on_curve(Group(), p.get(), nullptr) != 1) {
    return Fail(Error("ec: point is not on the P-256 curve"));
  }
  EcPoint pub{};
  std::memcpy(pub.data(), point.data(), pub.size());
  auto key = FromData(pub, nullptr);
  if (!key) return Fail(key.error());
  return EcPublicKey(Own(*key), pub);
}

bool EcPublicKey::VerifyDigest(std::span<const std::uint8_t> digest, std::span<const std::uint8_t> der) const {
  PkeyCtx ctx(EVP_PKEY_CTX_new(Pkey(pkey_), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

Result<EcPrivateKey> EcPrivateKey::Generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) return Fail(Failed("key generation"));
  auto owned = Own(key);
  auto pub = PublicOf(key);
  if (!pub) return Fail(pub.error());
  return EcPrivateKey(std::move(owned), *pub);
}

Result<EcPrivateKey> EcPrivateKey::FromRandom(const RandomReader& rand) {
  EcScalar s{};
  for (;;) {
    if (auto r = rand(s); !r) return Fail(r.error());
    auto key = FromScalar(s);
    Wipe(s);
    // Only a scalar outside 1..n-1 is refused, which happens about once in
    // 2^32 draws; any other failure is OpenSSL's and is returned.
    if (key || !Is(key.error(), ErrScalarOutOfRange)) return key;
  }
}

Result<EcPrivateKey> EcPrivateKey::FromScalar(std::span<const std::uint8_t> scalar) {
  if (scalar.size() != 32) return Fail(ErrScalarOutOfRange);
  Bn priv(BN_secure_new());
  if (!priv || BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), priv.get()) == nullptr) {
    return Fail(Failed("scalar import"));
  }
  if (BN_is_zero(priv.get()) || BN_cmp(priv.get(), EC_GROUP_get0_order(Group())) >= 0) {
    return Fail(ErrScalarOutOfRange);
  }
  Point p(EC_POINT_new(Group()));
  EcPoint pub{};
  if (!p || EC_POINT_mul(Group(), p.get(), priv.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(Group(), p.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(), nullptr) !=
          pub.size()) {
    return Fail(Failed("public key derivation"));
  }
  auto key = FromData(pub, priv.get());
  if (!key) return Fail(key.error());
  return EcPrivateKey(Own(*key), pub);
}

Result<EcPrivateKey> EcPrivateKey::FromPem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return Fail(Error("ec: no PEM private key"));
  auto owned = Own(key);
  char group[32] = {};
  std::size_t n = 0;
  if (!EVP_PKEY_is_a(key, "EC") ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &n) != 1 ||
      std::string_view(group, n) != "prime256v1") {
    return Fail(Error("ec: PEM key is not a P-256 key"));
  }
  auto pub = PublicOf(key);
  if (!pub) return Fail(pub.error());
  return EcPrivateKey(std::move(owned), *pub);
}

EcScalar EcPrivateKey::Scalar() const {
  EcScalar out{};
  BIGNUM* priv = nullptr;
  if (EVP_PKEY_get_bn_param(Pkey(pkey_), OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1) std::abort();
  Bn owned(priv);
  if (BN_bn2binpad(priv, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) std::abort();
  return out;
}

Result<std::vector<std::uint8_t>> EcPrivateKey::SignDigest(std::span<const std::uint8_t> digest) const {
  PkeyCtx ctx(EVP_PKEY_CTX_new(Pkey(pkey_), nullptr));
  std::size_t n = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &n, digest.data(), digest.size()) != 1) {
    return Fail(Failed("signing"));
  }
  std::vector<std::uint8_t> sig(n);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &n, digest.data(), digest.size()) != 1) return Fail(Failed("signing"));
  sig.resize(n);
  return sig;
}

Result<EcScalar> EcPrivateKey::Ecdh(std::span<const std::uint8_t> peer) const {
  auto pub = EcPublicKey::Parse(peer);
  if (!pub) return Fail(pub.error());
  PkeyCtx ctx(EVP_PKEY_CTX_new(Pkey(pkey_), nullptr));
  EcScalar out{};
  std::size_t n = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), Pkey(pub->pkey_)) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1 || n != out.size()) {
    Wipe(out);
    return Fail(Failed("key agreement"));
  }
  return out;
}

}  // namespace platform
