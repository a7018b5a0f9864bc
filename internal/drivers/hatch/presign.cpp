#include "internal/drivers/hatch/presign.h"

#include <fmt/format.h>

#include "platform/hex.h"
#include "platform/rfc3339.h"

namespace brivanta::drivers::hatch {

namespace {

constexpr const char* kService = "iotdevicegateway";

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string sha256Hex(std::string_view s) {
  const auto d = platform::Sha256Sum(bytesOf(s));
  return platform::HexEncode(d);
}

}  // namespace

platform::Sha256Digest hmacSHA(std::span<const std::uint8_t> key, std::string_view text) {
  return platform::HmacSha256(key, bytesOf(text));
}

std::string awsEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PresignMQTT(std::string_view host, std::string_view region, std::chrono::system_clock::time_point now,
                        std::string_view accessKeyID, std::string_view secretKey, std::string_view sessionToken) {
  const std::string date = platform::FormatUTC(now, "%Y%m%d");
  const std::string stamp = platform::FormatUTC(now, "%Y%m%dT%H%M%SZ");
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, region, kService);
  // Already in byte order of their names.
  const std::pair<std::string, std::string> params[] = {
      {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
      {"X-Amz-Credential", std::string(accessKeyID) + "/" + scope},
      {"X-Amz-Date", stamp},
      {"X-Amz-SignedHeaders", "host"},
  };
  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    query += awsEscape(name) + "=" + awsEscape(value);
  }
  const std::string canonical =
      fmt::format("GET\n/mqtt\n{}\nhost:{}\n\nhost\n{}", query, host, sha256Hex(""));
  const std::string toSign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", stamp, scope, sha256Hex(canonical));
  const std::string first = "AWS4" + std::string(secretKey);
  auto key = hmacSHA(bytesOf(first), date);
  key = hmacSHA(key, region);
  key = hmacSHA(key, kService);
  key = hmacSHA(key, "aws4_request");
  const std::string signature = platform::HexEncode(hmacSHA(key, toSign));
  std::string url = fmt::format("wss://{}/mqtt?{}&X-Amz-Signature={}", host, query, signature);
  // AWS IoT takes the session token outside the signed query.
  if (!sessionToken.empty()) url += "&X-Amz-Security-Token=" + awsEscape(sessionToken);
  return url;
}

}  // namespace brivanta::drivers::hatch
