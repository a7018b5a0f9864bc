#include "internal/drivers/androidtv/pair.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/hex.h"
#include "platform/strings.h"

namespace brivanta::drivers::androidtv {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::uint64_t kPairVersion = 2;
constexpr std::uint64_t kStatusOK = 200;

// The code's kind (hexadecimal) and its six symbols.
Message codeEncoding() {
  Message m;
  m.Int(1, 3).Int(2, 6);
  return m;
}

std::uint64_t sendField(PairStep step) {
  switch (step) {
    case PairStep::kRequest:
      return 10;
    case PairStep::kOptions:
      return 20;
    case PairStep::kConfiguration:
      return 30;
    case PairStep::kSecret:
      return 40;
  }
  return 0;
}

// A number without its leading zero bytes.
std::span<const std::uint8_t> minimal(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size() && b[i] == 0) i++;
  return b.subspan(i);
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::uint64_t replyField(PairStep step) {
  switch (step) {
    case PairStep::kRequest:
      return 11;
    case PairStep::kOptions:
      return 20;
    case PairStep::kConfiguration:
      return 31;
    case PairStep::kSecret:
      return 41;
  }
  return 0;
}

Bytes pairMessage(PairStep step, std::string_view clientName, std::span<const std::uint8_t> secret) {
  Message inner;
  switch (step) {
    case PairStep::kRequest:
      inner.Text(1, "atvremote").Text(2, clientName);
      break;
    case PairStep::kOptions:
      inner.Msg(1, codeEncoding()).Int(3, 1);
      break;
    case PairStep::kConfiguration:
      inner.Msg(1, codeEncoding()).Int(2, 1);
      break;
    case PairStep::kSecret:
      inner.Raw(1, secret);
      break;
  }
  Message m;
  m.Int(1, kPairVersion).Int(2, kStatusOK).Msg(sendField(step), inner);
  return m.Data();
}

Result<void> checkPairReply(const Fields& reply, PairStep step) {
  const std::uint64_t status = reply.num(2);
  switch (status) {
    case kStatusOK:
      break;
    case 400:
      return Fail("TV refused pairing");
    case 401:
      return Fail("TV rejected the pairing configuration");
    case 402:
      return Fail("TV rejected the code");
    default:
      return Fail(Errorf("TV answered pairing status {}", status));
  }
  if (!reply.has(replyField(step))) return Fail(Errorf("unexpected pairing reply, wanted field {}", replyField(step)));
  return {};
}

Result<platform::Sha256Digest> secretFor(const RSAPublic& client, const RSAPublic& tv, std::string_view code) {
  const std::string_view trimmed = trimSpaces(code);
  Result<std::vector<std::uint8_t>> bytes = Fail("short");
  if (trimmed.size() == 6) bytes = platform::HexDecode(trimmed);
  if (!bytes) return Fail(Errorf("code {} should be six hex characters", platform::Quote(trimmed)));
  platform::Sha256 h;
  h.Write(minimal(client.modulus));
  h.Write(minimal(client.exponent));
  h.Write(minimal(tv.modulus));
  h.Write(minimal(tv.exponent));
  h.Write(std::span(*bytes).subspan(1));
  const platform::Sha256Digest d = h.Sum();
  if (d[0] != (*bytes)[0]) {
    std::string upper(trimmed);
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return Fail(Errorf("code {} doesn't match this pairing; check it on screen", upper));
  }
  return d;
}

}  // namespace brivanta::drivers::androidtv
