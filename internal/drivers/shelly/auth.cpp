#include "internal/drivers/shelly/auth.h"

#include <openssl/evp.h>

#include <span>
#include <vector>

#include <fmt/format.h>

#include "platform/hex.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::shelly {

using platform::Fail;
using platform::Result;

const platform::Error ErrPassword =
    platform::Error::Sentinel("shelly: the device wants its password, or refused the one saved");

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// The lower-case hexadecimal digest of the parts joined with ":".
std::string digestOf(const EVP_MD* md, std::initializer_list<std::string_view> parts) {
  std::string text;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) text += ':';
    text += p;
    first = false;
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, md, nullptr);
  return platform::HexEncode(std::span<const std::uint8_t>(d, n));
}

std::string get(const std::map<std::string, std::string>& p, const std::string& key) {
  auto it = p.find(key);
  return it == p.end() ? std::string() : it->second;
}

}  // namespace

std::map<std::string, std::string> params(std::string_view s) {
  std::map<std::string, std::string> out;
  while (!s.empty()) {
    const auto start = s.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    s.remove_prefix(start);
    const auto eq = s.find('=');
    if (eq == std::string_view::npos) break;
    std::string key = platform::ToLowerASCII(trimmed(s.substr(0, eq)));
    s.remove_prefix(eq + 1);
    std::string_view value;
    if (!s.empty() && s.front() == '"') {
      s.remove_prefix(1);
      const auto close = s.find('"');
      if (close == std::string_view::npos) {
        out[key] = std::string(trimmed(s));
        break;
      }
      value = s.substr(0, close);
      s.remove_prefix(close + 1);
    } else {
      const auto comma = s.find(',');
      value = s.substr(0, comma);
      s = comma == std::string_view::npos ? std::string_view() : s.substr(comma);
    }
    out[key] = std::string(trimmed(value));
  }
  return out;
}

std::string basic(std::string_view user, std::string_view password) {
  const std::string pair = fmt::format("{}:{}", user, password);
  return "Basic " + platform::json::Base64(std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

Result<std::string> answer(std::string_view challenge, std::string_view uri, const Credentials& c,
                           std::string_view cnonce) {
  challenge = trimmed(challenge);
  const auto blank = challenge.find_first_of(kBlanks);
  const std::string_view scheme = challenge.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos ? std::string_view() : challenge.substr(blank + 1);
  const std::string user = c.Gen < 2 && !c.User.empty() ? c.User : "admin";

  if (platform::EqualFoldASCII(scheme, "basic")) {
    // Devices of the second generation and later speak digest only: a Basic
    // challenge in their name would take the password in the clear.
    if (c.Gen >= 2) return Fail(ErrPassword);
    return basic(user, c.Password);
  }
  if (!platform::EqualFoldASCII(scheme, "digest")) return Fail(ErrPassword);

  const auto p = params(rest);
  const std::string algorithm = get(p, "algorithm");
  const std::string upper = platform::ToUpperASCII(algorithm.empty() ? "MD5" : algorithm);
  const EVP_MD* md = nullptr;
  if (upper == "MD5") {
    md = EVP_md5();
  } else if (upper == "SHA-256") {
    md = EVP_sha256();
  } else {
    return Fail(platform::Errorf("shelly: digest algorithm {} isn't supported", platform::Quote(algorithm)));
  }
  const std::string realm = get(p, "realm"), nonce = get(p, "nonce"), opaque = get(p, "opaque");
  const bool qop = get(p, "qop").find("auth") != std::string::npos;
  const std::string ha1 = digestOf(md, {user, realm, c.Password});
  const std::string ha2 = digestOf(md, {"GET", uri});
  const std::string response = qop ? digestOf(md, {ha1, nonce, "00000001", cnonce, "auth", ha2})
                                   : digestOf(md, {ha1, nonce, ha2});
  std::string out = fmt::format(R"(Digest username="{}", realm="{}", nonce="{}", uri="{}", algorithm={}, response="{}")",
                                user, realm, nonce, uri, algorithm.empty() ? "MD5" : algorithm, response);
  if (qop) out += fmt::format(R"(, qop=auth, nc=00000001, cnonce="{}")", cnonce);
  if (!opaque.empty()) out += fmt::format(R"(, opaque="{}")", opaque);
  return out;
}

}  // namespace brivanta::drivers::shelly
