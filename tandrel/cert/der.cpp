/*
 * Builds DER values from the inside out and reads back one X.509 Extension. The builders return
 * finished byte vectors, so a nested value is passed as a part to an outer der call, which adds
 * the tag and length. futureCritical steps through its input with a bounded element reader and
 * copies none of it.
 */
#include "tandrel/cert/der.h"

#include <optional>

namespace tandrel::cert {
namespace {

using ByteView = std::span<const std::uint8_t>;

// content points into the input, so an element must not outlive the bytes it was read from.
struct element {
  std::uint8_t tag = 0;
  ByteView content;
  std::size_t size = 0;  // tag, length and content
};

// One DER element at the start of in: a tag byte, a length of one byte below
// 0x80 or 0x81/0x82 and one or two bytes, then the content.
std::optional<element> readElement(ByteView in) {
  if (in.size() < 2) return std::nullopt;
  std::size_t len = in[1];
  std::size_t head = 2;
  if (in[1] == 0x81) {
    if (in.size() < 3) return std::nullopt;
    len = in[2];
    head = 3;
  } else if (in[1] == 0x82) {
    if (in.size() < 4) return std::nullopt;
    len = (std::size_t{in[2]} << 8) | in[3];
    // What is left here is 0x80, the indefinite length that DER forbids, and lengths of three or
    // more bytes.
    head = 4;
  } else if (in[1] & 0x80) {
    return std::nullopt;
  }
  // The checks above leave head at most in.size(), so the subtraction cannot wrap.
  if (len > in.size() - head) return std::nullopt;
  return element{in[0], in.subspan(head, len), head + len};
}

}  // namespace

std::vector<std::uint8_t> derLen(std::size_t n) {
  if (n < 128) return {static_cast<std::uint8_t>(n)};
  if (n < 256) return {0x81, static_cast<std::uint8_t>(n)};
  return {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::vector<std::uint8_t> der(std::uint8_t tag, std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  std::vector<std::uint8_t> out{tag};
  const auto len = derLen(n);
  out.reserve(1 + len.size() + n);
  out.insert(out.end(), len.begin(), len.end());
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::uint8_t> derUint(std::span<const std::uint8_t> be) {
  while (be.size() > 1 && be[0] == 0) be = be.subspan(1);
  std::vector<std::uint8_t> content;
  // INTEGER is signed, so a set top bit would read as negative: 0x80 becomes 02 02 00 80.
  if (!be.empty() && (be[0] & 0x80)) content.push_back(0);
  content.insert(content.end(), be.begin(), be.end());
  return der(0x02, {content});
}

std::vector<std::uint8_t> derSmallInt(std::uint8_t v) {
  const std::uint8_t b[] = {v};
  return derUint(b);
}

std::vector<std::uint8_t> derBits(std::uint16_t v) {
  if (v == 0) return {0x03, 0x01, 0x00};
  auto reverse = [](std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= static_cast<std::uint8_t>(((b >> i) & 1) << (7 - i));
    return r;
  };
  std::vector<std::uint8_t> value{static_cast<std::uint8_t>(v)};
  if (v >= 0x100) value.push_back(static_cast<std::uint8_t>(v >> 8));
  // Named bits count from the top of each byte, and DER drops trailing zero bits. For v = 0x0006
  // the highest set bit needs 3 bits, so 5 are unused and the result is 03 02 05 60.
  int bits = 0;
  for (std::uint8_t last = value.back(); last != 0; last >>= 1) ++bits;
  std::vector<std::uint8_t> content{static_cast<std::uint8_t>(8 - bits)};
  for (std::uint8_t b : value) content.push_back(reverse(b));
  return der(0x03, {content});
}

platform::Result<bool> futureCritical(std::span<const std::uint8_t> ext) {
  auto seq = readElement(ext);
  if (!seq || seq->tag != 0x30 || seq->size != ext.size()) return platform::Fail("not a SEQUENCE");
  ByteView rest = seq->content;
  auto oid = readElement(rest);
  if (!oid || oid->tag != 0x06) return platform::Fail("no OID");
  rest = rest.subspan(oid->size);
  auto value = readElement(rest);
  if (!value) return platform::Fail("no value");
  // A left-out BOOLEAN means not critical, the default in X.509.
  bool critical = false;
  if (value->tag == 0x01) {
    critical = value->content.size() == 1 && value->content[0] != 0;
    rest = rest.subspan(value->size);
    value = readElement(rest);
    if (!value) return platform::Fail("no value");
  }
  // The OCTET STRING has to fill the rest of the SEQUENCE; nothing may follow it.
  if (value->tag != 0x04 || value->size != rest.size()) return platform::Fail("no value");
  return critical;
}

}  // namespace tandrel::cert
