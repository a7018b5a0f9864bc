#include "internal/drivers/rainbird/crypt.h"

#include "platform/cipher.h"
#include "platform/hash.h"
#include "platform/hex.h"

namespace brivanta::drivers::rainbird {

const platform::Error ErrNotSealed = platform::Error::Sentinel("rainbird: reply is not an encrypted message");

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::vector<std::uint8_t> seal(std::string_view password, std::string_view plaintext,
                               const std::array<std::uint8_t, 16>& iv) {
  const platform::Sha256Digest key = platform::Sha256Sum(bytesOf(password));
  const platform::Sha256Digest digest = platform::Sha256Sum(bytesOf(plaintext));
  std::vector<std::uint8_t> padded(plaintext.begin(), plaintext.end());
  padded.resize((padded.size() + 15) / 16 * 16, 0);
  // A 32-byte key, a 16-byte IV and whole blocks: AES-CBC cannot refuse them.
  auto ct = platform::AesCbc(platform::Direction::kEncrypt, key, iv, padded);
  std::vector<std::uint8_t> out(digest.begin(), digest.end());
  out.insert(out.end(), iv.begin(), iv.end());
  if (ct) out.insert(out.end(), ct->begin(), ct->end());
  return out;
}

platform::Result<std::string> open(std::string_view password, std::span<const std::uint8_t> message) {
  if (message.size() < 64 || (message.size() - 48) % 16 != 0) return platform::Fail(ErrNotSealed);
  const platform::Sha256Digest key = platform::Sha256Sum(bytesOf(password));
  auto pt = platform::AesCbc(platform::Direction::kDecrypt, key, message.subspan(32, 16), message.subspan(48));
  if (!pt) return platform::Fail(ErrNotSealed);
  std::string text(pt->begin(), pt->end());
  while (!text.empty()) {
    const char c = text.back();
    if (c != 0x10 && c != 0x0A && c != 0x00 && c != 0x20 && c != 0x09 && c != 0x0D) break;
    text.pop_back();
  }
  return text;
}

std::string CertHash(std::span<const std::uint8_t> der) { return platform::HexEncode(platform::Sha256Sum(der)); }

}  // namespace brivanta::drivers::rainbird
