/*
 * Draws and checks setup codes, draws setup IDs, and encodes both for the QR payload and the
 * announced hash. A code from NewCode has already passed ValidCode, which is what SetupURI asks of
 * its caller.
 */
#include "pellow/identity/setup_code.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/json.h"
#include "platform/random.h"

namespace pellow::identity {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

constexpr std::array<std::string_view, 12> kTrivial = {
    "00000000", "11111111", "22222222", "33333333", "44444444", "55555555",
    "66666666", "77777777", "88888888", "99999999", "12345678", "87654321",
};

DrawBelow orSecure(DrawBelow draw) { return draw != nullptr ? draw : platform::RandomBelow; }

}  // namespace

bool ValidCode(std::string_view code) {
  // The length is tested first, which keeps the two index accesses within the text.
  if (code.size() != 10 || code[3] != '-' || code[6] != '-') return false;
  std::string digits;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i == 3 || i == 6) continue;
    if (code[i] < '0' || code[i] > '9') return false;
    digits.push_back(code[i]);
  }
  return std::find(kTrivial.begin(), kTrivial.end(), digits) == kTrivial.end();
}

std::string NewCode(DrawBelow draw) {
  draw = orSecure(draw);
  // Draws again until the code is valid, so a source that yields nothing but trivial codes never
  // gets out of this loop.
  for (;;) {
    // Padding keeps small draws at eight digits: 1234 becomes "00001234" and then "000-01-234".
    const std::string digits = fmt::format("{:08d}", draw(100'000'000));
    std::string code = digits.substr(0, 3) + "-" + digits.substr(3, 2) + "-" + digits.substr(5);
    if (ValidCode(code)) return code;
  }
}

std::string NewSetupID(DrawBelow draw) {
  draw = orSecure(draw);
  std::string id;
  for (int i = 0; i < 4; ++i) id.push_back(kAlphabet[draw(kAlphabet.size())]);
  return id;
}

std::string SetupURI(std::string_view code, std::int64_t category, std::string_view setupID) {
  std::string digits;
  for (char c : code) {
    if (c != '-') digits.push_back(c);
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) number = 0;
  // The largest code, 99999999, is below 2^27 and so never reaches bit 28. Code 000-00-001 with
  // category 2 gives 1 + 2^28 + 2 * 2^31 = 4563402753.
  const std::uint64_t n = (number & 0x7FFFFFFF) | ((static_cast<std::uint64_t>(category) & 0xFF) << 31) | (1u << 28);
  std::string out(9, '0');
  std::uint64_t rest = n;
  // Fills from the right; places not reached stay '0'. n is below 2^39 and 36^9 is about 10^14, so
  // nine digits always suffice.
  for (std::size_t i = out.size(); i-- > 0 && rest > 0;) {
    out[i] = kAlphabet[rest % 36];
    rest /= 36;
  }
  return "X-HM://" + out + std::string(setupID);
}

std::string SetupHash(std::string_view setupID, std::string_view accessoryID) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, setupID.data(), setupID.size()) == 1 &&
                  EVP_DigestUpdate(ctx, accessoryID.data(), accessoryID.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &n) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) std::abort();  // SHA-512 has no failure of its own
  return platform::json::Base64(std::span(digest).first(4));
}

}  // namespace pellow::identity
