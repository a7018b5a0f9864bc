/*
 * Provides the far end of pairing for tests. Free functions wrap single OpenSSL operations, and
 * Controller chains them into the messages of pair setup and pair verify. Its methods depend on
 * call order: a Read method stores the values that the next message is built from, and pair verify
 * also needs the accessory's identifier and key, which ReadM6 fills in. MemStore supplies the
 * accessory's identity and pairing list. The wrappers mostly ignore OpenSSL's return codes, so
 * they expect well-formed input.
 */
#pragma once
// A HomeKit controller for tests, written straight on OpenSSL (big numbers,
// HKDF, ChaCha20-Poly1305, Ed25519, X25519) so it shares no code with the
// accessory side it talks to, and an in-memory pairing store.
//
// The controller keeps what each step learnt in public fields, so a test can
// change any of it to build a bad message.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pellow/pair/store.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::testing {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order with no lengths or separators between them, as the signed and hashed
// messages need. The parts are views, so temporaries work only within the calling expression.
inline Bytes Cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes Str(std::string_view s) { return {s.begin(), s.end()}; }

inline Bytes Sha512(std::span<const std::uint8_t> b) {
  Bytes out(64);
  unsigned n = 0;
  EVP_Digest(b.data(), b.size(), out.data(), &n, EVP_sha512(), nullptr);
  return out;
}

// HKDF with SHA-512, cut to the 32 bytes a ChaCha20-Poly1305 key needs. One secret gives unrelated
// keys for different salt and info texts.
inline Bytes Hkdf(std::span<const std::uint8_t> secret, std::string_view salt, std::string_view info) {
  Bytes out(32);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // A writable array, because the OSSL_PARAM constructor takes a non-const char pointer. The
  // length 0 passed below makes OpenSSL measure the string itself. The const_casts serve the same
  // interface; the derivation only reads those buffers.
  char md[] = "SHA512";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

// ChaCha20-Poly1305 with a 12-byte nonce; Open gives nothing when the tag fails.
inline Bytes AeadSeal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
  int n = 0;
  // A null output pointer marks the input as additional data: it is covered by the tag but not
  // written out.
  if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  // The result is the ciphertext, as long as the plaintext, followed by the 16-byte tag: 10 bytes
  // in give 26 out.
  Bytes out(plain.size() + 16);
  if (!plain.empty()) EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  // Has to run before the tag is fetched, as it completes the tag. It adds no bytes with this
  // cipher.
  EVP_EncryptFinal_ex(ctx, out.data() + plain.size(), &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

inline std::optional<Bytes> AeadOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  // Shorter than a tag, so nothing can be opened. It also keeps the subtraction below from
  // wrapping.
  if (sealed.size() < 16) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
  int n = 0;
  if (!aad.empty()) EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  const std::size_t len = sealed.size() - 16;
  Bytes out(len);
  if (len > 0) EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data(), static_cast<int>(len));
  Bytes tag(sealed.end() - 16, sealed.end());
  // The expected tag must be set before the final call, which is where it is compared.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
  const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + len, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The update above has already written plaintext to out; it is dropped unless the tag matched.
  if (!ok) return std::nullopt;
  return out;
}

// Four zero bytes, then the label. A label may have at most 8 characters, since more would run
// past the 12 bytes; "PS-Msg05" fills them exactly.
inline Bytes LabelNonce(std::string_view label) {
  Bytes n(12, 0);
  std::copy(label.begin(), label.end(), n.begin() + 4);
  return n;
}
// Four zero bytes, then the counter with its lowest byte first: 258 gives 2 at index 4 and 1 at
// index 5.
inline Bytes CounterNonce(std::uint64_t c) {
  Bytes n(12, 0);
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(c >> (8 * i));
  return n;
}

// Lets Pkey free an OpenSSL key when it goes out of scope.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey NewKey(int type) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
  // Starts as null so that key generation allocates the key; the returned Pkey then owns it.
  EVP_PKEY* k = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &k);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(k);
}
inline Bytes RawPublic(EVP_PKEY* k) {
  Bytes out(32);
  // Holds the buffer size going in and the number of bytes written coming out. Raw Ed25519 and
  // X25519 public keys are both 32 bytes.
  std::size_t n = out.size();
  EVP_PKEY_get_raw_public_key(k, out.data(), &n);
  return out;
}
inline Bytes Sign(EVP_PKEY* k, std::span<const std::uint8_t> msg) {
  Bytes sig(64);
  std::size_t n = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 hashes internally. It also signs in one call, so the
  // message has to be passed whole.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k);
  EVP_DigestSign(ctx, sig.data(), &n, msg.data(), msg.size());
  EVP_MD_CTX_free(ctx);
  return sig;
}
inline bool VerifySig(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> msg,
                      std::span<const std::uint8_t> sig) {
  Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // An unusable public key, such as one of the wrong length, leaves k null. The test then stops
  // before the key is used and the result is false.
  const bool ok = k && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k.get()) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}
// Returns the raw X25519 secret. Callers pass it through Hkdf and do not use it as a key directly.
inline Bytes Derive(EVP_PKEY* ours, std::span<const std::uint8_t> peer) {
  Pkey p(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours, nullptr);
  Bytes out(32);
  std::size_t n = out.size();
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, p.get());
  EVP_PKEY_derive(ctx, out.data(), &n);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// The controller's side of pair setup and pair verify.
class Controller {
 public:
  // Members are initialised in the order they are declared, so ltk has to stay declared before
  // ltpk, which is read from it.
  explicit Controller(std::string id) : id(std::move(id)), ltk(NewKey(EVP_PKEY_ED25519)), ltpk(RawPublic(ltk.get())) {}

  // ---- pair setup ----
  Bytes SetupM1() const { return tlv8::Encode({tlv8::Byte(6, 1), tlv8::Byte(0, 0)}); }

  // Reads M2 and computes A, the proof and K with the code as the password.
  bool ReadM2(std::span<const std::uint8_t> m2, std::string_view code) {
    auto in = tlv8::Decode(m2);
    // A refusal of M1 carries state 2 as well, so it passes here. It is turned away by the size
    // check on salt and B at the end of Srp.
    if (!in || in->Byte(6) != 2) return false;
    salt.assign(in->Get(2).begin(), in->Get(2).end());
    B.assign(in->Get(3).begin(), in->Get(3).end());
    return Srp(code);
  }
  // Needs ReadM2 first; before that A and proof are empty.
  Bytes SetupM3() const { return tlv8::Encode({tlv8::Byte(6, 3), tlv8::Bytes(3, A), tlv8::Bytes(4, proof)}); }

  bool ReadM4(std::span<const std::uint8_t> m4) const {
    auto in = tlv8::Decode(m4);
    // The server proves itself by sending the value Srp computed in advance. A refusal with state
    // 4 carries no proof and fails the comparison.
    return in && in->Byte(6) == 4 && Bytes(in->Get(4).begin(), in->Get(4).end()) == serverProof;
  }

  // M5's sub-message, signed as a controller signs it.
  Bytes SetupM5Sub() const {
    // The signature covers a value derived from K, then the identifier and the public key. A test
    // that changes id or ltpk beforehand gets a message signed over the changed values, still with
    // ltk.
    const Bytes x = Hkdf(K, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    return tlv8::Encode({tlv8::Text(1, id), tlv8::Bytes(3, ltpk), tlv8::Bytes(10, Sign(ltk.get(), Cat({x, Str(id), ltpk})))});
  }
  // Takes the sub-message as an argument so that a test can seal altered or malformed contents
  // under the right key.
  Bytes SetupM5(std::span<const std::uint8_t> sub) const {
    return tlv8::Encode({tlv8::Byte(6, 5), tlv8::Bytes(5, AeadSeal(SetupKey(), LabelNonce("PS-Msg05"), {}, sub))});
  }
  // Seals M5 and opens M6; the two messages differ in their nonce label.
  Bytes SetupKey() const { return Hkdf(K, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info"); }

  // Opens M6 and checks the accessory's signature; keeps its id and key.
  bool ReadM6(std::span<const std::uint8_t> m6) {
    auto in = tlv8::Decode(m6);
    if (!in || in->Byte(6) != 6) return false;
    auto plain = AeadOpen(SetupKey(), LabelNonce("PS-Msg06"), {}, in->Get(5));
    if (!plain) return false;
    auto sub = tlv8::Decode(*plain);
    if (!sub) return false;
    // Stored before the signature is checked, so both fields hold the received values even when
    // the result is false.
    accessoryID.assign(sub->Get(1).begin(), sub->Get(1).end());
    accessoryLtpk.assign(sub->Get(3).begin(), sub->Get(3).end());
    const Bytes x = Hkdf(K, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
    // The signature is checked with the key from the same message. That shows the sender holds its
    // private half; whether it is the expected accessory is for the test to compare.
    return VerifySig(accessoryLtpk, Cat({x, Str(accessoryID), accessoryLtpk}), sub->Get(10));
  }

  // ---- pair verify ----
  Bytes VerifyM1() {
    // A new ephemeral key on each call, so the M2 read next must answer the latest M1.
    eph = NewKey(EVP_PKEY_X25519);
    ephPub = RawPublic(eph.get());
    return tlv8::Encode({tlv8::Byte(6, 1), tlv8::Bytes(3, ephPub)});
  }

  // Reads M2: derives the shared secret and checks the accessory's proof.
  bool ReadVerifyM2(std::span<const std::uint8_t> m2) {
    // Needs eph from VerifyM1 and the accessory's identifier and long-term key, set by ReadM6 or
    // by the test.
    auto in = tlv8::Decode(m2);
    if (!in || in->Byte(6) != 2) return false;
    accEph.assign(in->Get(3).begin(), in->Get(3).end());
    shared = Derive(eph.get(), accEph);
    verifyKey = Hkdf(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    auto plain = AeadOpen(verifyKey, LabelNonce("PV-Msg02"), {}, in->Get(5));
    if (!plain) return false;
    auto sub = tlv8::Decode(*plain);
    if (!sub) return false;
    const Bytes who(sub->Get(1).begin(), sub->Get(1).end());
    // The accessory signs its own ephemeral key first and the controller's last; the controller's
    // signature in M3 has them the other way round.
    return who == Str(accessoryID) && VerifySig(accessoryLtpk, Cat({accEph, who, ephPub}), sub->Get(10));
  }

  // M3 signed over the given material (by default the controller's order:
  // its ephemeral key, its id, the accessory's ephemeral key).
  Bytes VerifyM3Sub() const {
    return tlv8::Encode({tlv8::Text(1, id), tlv8::Bytes(10, Sign(ltk.get(), Cat({ephPub, Str(id), accEph})))});
  }
  Bytes VerifyM3(std::span<const std::uint8_t> sub) const {
    return tlv8::Encode({tlv8::Byte(6, 3), tlv8::Bytes(5, AeadSeal(verifyKey, LabelNonce("PV-Msg03"), {}, sub))});
  }

  // The controller's session keys: it reads what the accessory writes.
  Bytes ReadKey() const { return Hkdf(shared, "Control-Salt", "Control-Read-Encryption-Key"); }
  // Shares its secret and salt with ReadKey; the info text alone makes the two directions use
  // different keys.
  Bytes WriteKey() const { return Hkdf(shared, "Control-Salt", "Control-Write-Encryption-Key"); }

  // Sent in M5 and in M3 of pair verify, and part of what is signed there.
  std::string id;
  // The long-term private key. It signs in both exchanges, also after a test has replaced ltpk.
  Pkey ltk;
  Bytes ltpk;
  // Pair setup.
  Bytes salt, B, A, proof, K, serverProof;
  // Filled by ReadM6 and expected again by ReadVerifyM2, which links the two exchanges.
  std::string accessoryID;
  Bytes accessoryLtpk;
  // Pair verify.
  Pkey eph;
  // ephPub is set by VerifyM1, the others by ReadVerifyM2. VerifyM3 and the session keys need both
  // calls to have run.
  Bytes ephPub, accEph, shared, verifyKey;

 private:
  // SRP-6a client side with OpenSSL's big numbers: x from the salt and
  // password, a random a, S = (B - k g^x)^(a + u x).
  bool Srp(std::string_view code) {
    auto bn = [](std::span<const std::uint8_t> b) { return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr); };
    // Writes a number as 384 bytes, the size of the 3072-bit N, with zeros in front. Hashes over
    // padded numbers need this fixed width, because a dropped leading zero byte would change the
    // digest.
    auto pad = [](const BIGNUM* v) {
      Bytes out(384);
      BN_bn2binpad(v, out.data(), 384);
      return out;
    };
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* N = BN_get_rfc3526_prime_3072(nullptr);
    BIGNUM* g = BN_new();
    BN_set_word(g, 5);
    const Bytes nb = pad(N);
    const Bytes gb = pad(g);
    // k is the hash of N and g, both padded to 384 bytes.
    BIGNUM* k = bn(Sha512(Cat({nb, gb})));
    // The inner hash covers user name, colon and code; the outer one puts the salt in front. A
    // different code changes x and with it S, K and the proof.
    BIGNUM* x = bn(Sha512(Cat({salt, Sha512(Cat({Str("Pair-Setup"), Str(":"), Str(code)}))})));
    BIGNUM* a = BN_new();
    BN_rand(a, 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BIGNUM* Abn = BN_new();
    BN_mod_exp(Abn, g, a, N, ctx);
    // A is kept without leading zero bytes, so it can be shorter than 384 bytes. This form is sent
    // and goes into the proofs, while u below uses the padded form.
    A.resize(static_cast<std::size_t>(BN_num_bytes(Abn)));
    BN_bn2bin(Abn, A.data());
    BIGNUM* Bbn = bn(B);
    BIGNUM* u = bn(Sha512(Cat({pad(Abn), pad(Bbn)})));
    // base = B - k * g^x mod N; exp = a + u * x
    BIGNUM* gx = BN_new();
    BN_mod_exp(gx, g, x, N, ctx);
    BIGNUM* kgx = BN_new();
    BN_mod_mul(kgx, k, gx, N, ctx);
    BIGNUM* base = BN_new();
    // A modular subtraction, since B may be smaller than k * g^x: with N = 23, 3 - 5 gives 21 and
    // not -2.
    BN_mod_sub(base, Bbn, kgx, N, ctx);
    BIGNUM* ux = BN_new();
    // The exponent is computed with plain integers. Reducing it modulo N would give a wrong S, as
    // exponents do not repeat with period N.
    BN_mul(ux, u, x, ctx);
    BIGNUM* e = BN_new();
    BN_add(e, a, ux);
    BIGNUM* S = BN_new();
    BN_mod_exp(S, base, e, N, ctx);
    // The 64-byte session key from which the setup keys are derived.
    K = Sha512(pad(S));
    // Hashed as the single byte 5, unlike the padded g that goes into k. Both sides must use the
    // same form or the proofs differ.
    const std::uint8_t g1[] = {5};
    Bytes hx = Sha512(nb);
    const Bytes hg = Sha512(g1);
    // Combines the hashes of N and g byte by byte into the first part of the proof.
    for (std::size_t i = 0; i < hx.size(); ++i) hx[i] ^= hg[i];
    proof = Sha512(Cat({hx, Sha512(Str("Pair-Setup")), salt, A, B, K}));
    // The answer expected in M4. It includes the client proof and K, so a server that derived
    // another K cannot produce it.
    serverProof = Sha512(Cat({A, proof, K}));
    // These numbers belong to this function, including N, which OpenSSL allocates anew when given
    // null.
    for (BIGNUM* b : {N, g, k, x, a, Abn, Bbn, u, gx, kgx, base, ux, e, S}) BN_free(b);
    BN_CTX_free(ctx);
    // Checked at the end, so A, proof and K are set even when the sizes are wrong; the caller has
    // to look at the result.
    return salt.size() == 16 && B.size() == 384;
  }
};

// An in-memory pairing store that keeps at most 16 pairings, with a way to
// make removals fail. Its identity is a new key, or the one given (a fixed
// key, for inputs that must replay the same).
class MemStore final : public pair::Store {
 public:
  static constexpr std::size_t kMostPairings = 16;

  MemStore() : key_(NewKey(EVP_PKEY_ED25519)) {}
  explicit MemStore(Pkey key) : key_(std::move(key)) {}

  std::string AccessoryID() const override { return "3C:0F:A1:52:7E:D4"; }

  platform::Result<void> AddPairing(const pair::Pairing& p) override {
    std::lock_guard lock(mu_);
    // Looks for the identifier before the limit is checked, so a full store still accepts a
    // replacement. The entry keeps its place in the list.
    for (auto& q : list_) {
      if (q.ID == p.ID) {
        q = p;
        return {};
      }
    }
    if (list_.size() >= kMostPairings) return platform::Fail("hap: too many pairings");
    list_.push_back(p);
    return {};
  }

  std::optional<pair::Pairing> Pairing(std::string_view id) const override {
    std::lock_guard lock(mu_);
    for (const auto& q : list_) {
      if (q.ID == id) return q;
    }
    return std::nullopt;
  }

  std::vector<pair::Pairing> Pairings() const override {
    std::lock_guard lock(mu_);
    // Copied while the lock is held, so a caller can remove pairings while walking through the
    // result.
    return list_;
  }

  pair::PrivateKeyBytes PrivateKey() const override {
    pair::PrivateKeyBytes out{};
    // Room for the 32-byte seed only; the public key is then placed behind it to fill the 64 bytes
    // of PrivateKeyBytes.
    std::size_t n = 32;
    EVP_PKEY_get_raw_private_key(key_.get(), out.data(), &n);
    const Bytes pub = RawPublic(key_.get());
    std::copy(pub.begin(), pub.end(), out.begin() + 32);
    return out;
  }

  platform::Result<void> RemovePairing(std::string_view id) override {
    std::lock_guard lock(mu_);
    // Checked before the list is touched, so a failing removal changes nothing. It fails even when
    // the identifier is not stored.
    if (failRemove.count(std::string(id))) return platform::Fail("remove: disk full");
    // Erases nothing for an unknown identifier, and the call still succeeds, as the Store
    // interface requires.
    std::erase_if(list_, [&](const pair::Pairing& p) { return p.ID == id; });
    return {};
  }

  Bytes PublicKey() const { return RawPublic(key_.get()); }
  // Forgets the pairings but keeps the key, so the accessory's identity stays the same.
  void Clear() {
    std::lock_guard lock(mu_);
    list_.clear();
  }

  // Read under the lock but set directly by tests, so fill it before other threads use the store.
  std::set<std::string> failRemove;  // identifiers whose removal fails

 private:
  Pkey key_;
  // Mutable because the const lookups lock it too.
  mutable std::mutex mu_;
  std::vector<pair::Pairing> list_;
};

}  // namespace pellow::testing
