/*
 * Wraps OpenSSL's EVP interface for AES in two shapes: an object keyed once that encrypts single
 * blocks, and a one-shot CBC call that makes and frees its own context. In both, the key length
 * selects the cipher before OpenSSL sees the key.
 */
#include "platform/cipher.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

class Aes final : public BlockCipher {
 public:
  // Takes ownership of a context that is already keyed and has padding off.
  explicit Aes(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  ~Aes() override { EVP_CIPHER_CTX_free(ctx_); }
  Aes(const Aes&) = delete;
  Aes& operator=(const Aes&) = delete;

  std::size_t BlockSize() const override { return 16; }

  void Encrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) override {
    // Encrypt has no result to report a wrong size with, and OpenSSL would read and write 16 bytes
    // regardless.
    if (dst.size() != 16 || src.size() != 16) std::abort();
    int n = 0;
    // ECB without padding: each call is one independent block.
    if (EVP_EncryptUpdate(ctx_, dst.data(), &n, src.data(), 16) != 1 || n != 16) std::abort();
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace

Result<std::unique_ptr<BlockCipher>> NewAes(std::span<const std::uint8_t> key) {
  const EVP_CIPHER* c = nullptr;
  switch (key.size()) {
    case 16:
      c = EVP_aes_128_ecb();
      break;
    case 24:
      c = EVP_aes_192_ecb();
      break;
    case 32:
      c = EVP_aes_256_ecb();
      break;
    default:
      return Fail(Errorf("crypto: AES key is {} bytes, want 16, 24 or 32", key.size()));
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    // Freeing null is a no-op, so this serves both a failed allocation and a failed setup.
    EVP_CIPHER_CTX_free(ctx);
    return Fail("crypto: AES setup failed");
  }
  return std::make_unique<Aes>(ctx);
}

Result<std::vector<std::uint8_t>> AesCbc(Direction d, std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data) {
  const EVP_CIPHER* c = nullptr;
  switch (key.size()) {
    case 16:
      c = EVP_aes_128_cbc();
      break;
    case 24:
      c = EVP_aes_192_cbc();
      break;
    case 32:
      c = EVP_aes_256_cbc();
      break;
    default:
      return Fail(Errorf("crypto: AES key is {} bytes, want 16, 24 or 32", key.size()));
  }
  // OpenSSL takes the IV as a bare pointer and reads 16 bytes from it, so the length has to be
  // checked here.
  if (iv.size() != 16) return Fail("crypto: AES-CBC wants a 16-byte IV");
  if (data.size() % 16 != 0) return Fail(Errorf("crypto: AES-CBC input of {} bytes isn't whole blocks", data.size()));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::vector<std::uint8_t> out(data.size());
  int n = 0;
  // Padding goes off before the update because OpenSSL, when decrypting with padding on, holds
  // back the last block for a final call. None is made here, so n would fall 16 short of
  // data.size().
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), c, nullptr, key.data(), iv.data(), d == Direction::kEncrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<std::size_t>(n) != data.size()) {
    return Fail("crypto: AES-CBC failed");
  }
  return out;
}

}  // namespace platform
