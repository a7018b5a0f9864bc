#include "tandrel/ccm/ccm.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>

#include "platform/random.h"

namespace tandrel::ccm {

const platform::Error ErrAuthFailed = platform::Error::Sentinel("ccm: message authentication failed");

namespace {

using Block = std::array<std::uint8_t, 16>;

[[noreturn]] void Abort(const char* msg) {
  std::fputs(msg, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Two spans overlap other than by starting at the same byte.
bool InexactOverlap(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.empty() || b.empty() || a.data() == b.data()) return false;
  std::less<const std::uint8_t*> lt;
  return lt(a.data(), b.data() + b.size()) && lt(b.data(), a.data() + a.size());
}

// CBC-MAC over a stream of bytes that is cut into zero-padded blocks at Pad.
class Mac {
 public:
  explicit Mac(platform::BlockCipher& b) : b_(b) {}

  void Start(const Block& b0) { b_.Encrypt(x_, b0); }

  void Write(std::span<const std::uint8_t> data) {
    for (std::uint8_t c : data) {
      x_[n_++] ^= c;
      if (n_ == 16) {
        b_.Encrypt(x_, x_);
        n_ = 0;
      }
    }
  }

  void Pad() {
    if (n_ == 0) return;
    b_.Encrypt(x_, x_);
    n_ = 0;
  }

  const Block& Sum() const { return x_; }

 private:
  platform::BlockCipher& b_;
  Block x_{};
  std::size_t n_ = 0;
};

class Ccm final : public platform::Aead {
 public:
  Ccm(std::unique_ptr<platform::BlockCipher> b, std::size_t nonce_size, std::size_t tag_size)
      : b_(std::move(b)), nonce_size_(nonce_size), tag_size_(tag_size) {
    const std::size_t l = 15 - nonce_size_;
    max_len_ = l < 8 ? (std::uint64_t{1} << (8 * l)) - 1 : ~std::uint64_t{0};
  }

  std::size_t NonceSize() const override { return nonce_size_; }
  std::size_t Overhead() const override { return tag_size_; }

  void Seal(std::span<std::uint8_t> out, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
            std::span<const std::uint8_t> ad) override {
    if (nonce.size() != nonce_size_) Abort("ccm: incorrect nonce length");
    if (plaintext.size() > max_len_) Abort("ccm: message too long for nonce size");
    if (out.size() != plaintext.size() + tag_size_) Abort("ccm: output size must be plaintext plus tag");
    if (InexactOverlap(out, plaintext)) Abort("ccm: invalid buffer overlap");
    // The MAC covers the plaintext, so it is taken before an in-place
    // encryption overwrites it.
    Block tag = Tag(nonce, plaintext, ad);
    Crypt(nonce, out.first(plaintext.size()), plaintext);
    std::memcpy(out.data() + plaintext.size(), tag.data(), tag_size_);
  }

  platform::Result<void> Open(std::span<std::uint8_t> out, std::span<const std::uint8_t> nonce,
                              std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> ad) override {
    if (nonce.size() != nonce_size_) Abort("ccm: incorrect nonce length");
    if (ciphertext.size() < tag_size_) return platform::Fail(ErrAuthFailed);
    const std::size_t n = ciphertext.size() - tag_size_;
    if (n > max_len_) return platform::Fail(ErrAuthFailed);
    if (out.size() != n) Abort("ccm: output size must be ciphertext minus tag");
    if (InexactOverlap(out, ciphertext)) Abort("ccm: invalid buffer overlap");
    Block received{};
    std::memcpy(received.data(), ciphertext.data() + n, tag_size_);
    Crypt(nonce, out, ciphertext.first(n));
    const Block want = Tag(nonce, out, ad);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < tag_size_; ++i) diff |= static_cast<std::uint8_t>(want[i] ^ received[i]);
    if (diff != 0) {
      // No unauthenticated plaintext may be left for a careless caller.
      if (!out.empty()) std::memset(out.data(), 0, out.size());
      return platform::Fail(ErrAuthFailed);
    }
    return {};
  }

 private:
  std::size_t L() const { return 15 - nonce_size_; }

  // A_i: flags L-1, the nonce, i big-endian in L bytes.
  Block Counter(std::span<const std::uint8_t> nonce, std::uint64_t i) const {
    Block a{};
    a[0] = static_cast<std::uint8_t>(L() - 1);
    std::memcpy(a.data() + 1, nonce.data(), nonce_size_);
    for (std::size_t k = 0; k < L(); ++k) a[15 - k] = static_cast<std::uint8_t>(k < 8 ? i >> (8 * k) : 0);
    return a;
  }

  Block Tag(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
            std::span<const std::uint8_t> ad) {
    Block b0{};
    b0[0] = static_cast<std::uint8_t>((ad.empty() ? 0 : 0x40) | (((tag_size_ - 2) / 2) << 3) | (L() - 1));
    std::memcpy(b0.data() + 1, nonce.data(), nonce_size_);
    const std::uint64_t len = plaintext.size();
    for (std::size_t k = 0; k < L(); ++k) b0[15 - k] = static_cast<std::uint8_t>(k < 8 ? len >> (8 * k) : 0);
    Mac mac(*b_);
    mac.Start(b0);
    if (!ad.empty()) {
      std::uint8_t prefix[10];
      std::size_t p = 0;
      const std::uint64_t a = ad.size();
      if (a < 0xFF00) {
        prefix[p++] = static_cast<std::uint8_t>(a >> 8);
        prefix[p++] = static_cast<std::uint8_t>(a);
      } else if (a <= 0xFFFFFFFF) {
        prefix[p++] = 0xFF;
        prefix[p++] = 0xFE;
        for (int s = 24; s >= 0; s -= 8) prefix[p++] = static_cast<std::uint8_t>(a >> s);
      } else {
        prefix[p++] = 0xFF;
        prefix[p++] = 0xFF;
        for (int s = 56; s >= 0; s -= 8) prefix[p++] = static_cast<std::uint8_t>(a >> s);
      }
      mac.Write({prefix, p});
      mac.Write(ad);
      mac.Pad();
    }
    mac.Write(plaintext);
    mac.Pad();
    Block tag = mac.Sum();
    Block s0{};
    b_->Encrypt(s0, Counter(nonce, 0));
    for (std::size_t i = 0; i < 16; ++i) tag[i] ^= s0[i];
    return tag;
  }

  // Counter-mode encryption (and decryption) from A_1 on; dst may equal src.
  void Crypt(std::span<const std::uint8_t> nonce, std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
    Block stream{};
    for (std::size_t off = 0, i = 1; off < src.size(); off += 16, ++i) {
      b_->Encrypt(stream, Counter(nonce, i));
      const std::size_t n = std::min<std::size_t>(16, src.size() - off);
      for (std::size_t k = 0; k < n; ++k) dst[off + k] = static_cast<std::uint8_t>(src[off + k] ^ stream[k]);
    }
    platform::Wipe(stream);
  }

  std::unique_ptr<platform::BlockCipher> b_;
  std::size_t nonce_size_;
  std::size_t tag_size_;
  std::uint64_t max_len_ = 0;
};

}  // namespace

platform::Result<std::unique_ptr<platform::Aead>> New(std::unique_ptr<platform::BlockCipher> block,
                                                      std::size_t nonce_size, std::size_t tag_size) {
  if (!block || block->BlockSize() != 16) return platform::Fail("ccm: block size must be 16");
  if (nonce_size < 7 || nonce_size > 13) return platform::Fail("ccm: nonce size must be 7 to 13");
  if (tag_size % 2 != 0 || tag_size < 4 || tag_size > 16) {
    return platform::Fail("ccm: tag size must be an even number from 4 to 16");
  }
  return std::make_unique<Ccm>(std::move(block), nonce_size, tag_size);
}

}  // namespace tandrel::ccm
