#include "platform/cipher.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace platform {
namespace {

class Aes final : public BlockCipher {
 public:
  explicit Aes(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  ~Aes() override { EVP_CIPHER_CTX_free(ctx_); }
  Aes(const Aes&) = delete;
  Aes& operator=(const Aes&) = delete;

  std::size_t BlockSize() const override { return 16; }

  void Encrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) override {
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
    EVP_CIPHER_CTX_free(ctx);
    return Fail("crypto: AES setup failed");
  }
  return std::make_unique<Aes>(ctx);
}

}  // namespace platform
