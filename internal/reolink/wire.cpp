/*
 * Builds message headers, reads one framed message through a caller's read function, and turns its
 * body into plain bytes. readMessage checks the fixed header, picks the header size from the class
 * bytes, splits the body at the payload offset and hands the front part to decrypt. decrypt
 * chooses between cfb, xorCrypt and an unchanged copy, and needs a key such as aesKey makes for
 * the AES path. xmlText can then pull single values out of a decoded body. No state is kept
 * between calls, so the key is passed in each time.
 */
#include "internal/reolink/wire.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>
#include <memory>

#include "internal/reolink/errors.h"
#include "internal/reolink/xml_tokens.h"
#include "platform/hex.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::reolink {

const platform::Error ErrRefused = platform::Error::Sentinel("reolink: the camera refused the password");
const platform::Error ErrNoAnswer = platform::Error::Sentinel("reolink: the camera didn't answer");
const platform::Error ErrCloudOnly =
    platform::Error::Sentinel("reolink: the camera only signs in through a Reolink account");
const platform::Error ErrNotSignedIn = platform::Error::Sentinel("reolink: not signed in");
const platform::Error ErrNoEmail = platform::Error::Sentinel("reolink: the camera can't send email alerts");

namespace detail {

namespace {

using platform::Errorf;
using platform::Fail;
using platform::Result;

// The cameras' fixed XOR key and AES vector.
constexpr std::uint8_t kXorKey[8] = {0x5a, 0xc3, 0xe1, 0x07, 0x7b, 0x92, 0xd4, 0x6f};
// Used as 16 ASCII characters, not as hex digits to decode; the closing NUL is a seventeenth byte
// the cipher doesn't read.
constexpr char kIV[] = "a1b2c3d4e5f60718";

}  // namespace

bool looksLikeXML(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size() && (b[i] == '\n' || b[i] == '\r')) ++i;
  return asText(b).substr(i).starts_with("<?xml");
}

// An all-zero class counts as 24 too. This must agree with readMessage, which reads four more
// header bytes for the same two classes.
std::size_t message::headerSize() const { return (cls == kClassModern || cls == std::array<std::uint8_t, 2>{}) ? 24 : 20; }

Bytes xorCrypt(std::span<const std::uint8_t> in, std::uint8_t offset) {
  Bytes out(in.size());
  // With offset 7 the first byte uses kXorKey[7], so a zero becomes 0x6f ^ 0x07 = 0x68, and the
  // second byte wraps round to kXorKey[0].
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] ^ kXorKey[(offset + i) % 8] ^ offset;
  return out;
}

Result<Bytes> cfb(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in, CfbDir dir) {
  // OpenSSL takes the key as a bare pointer and reads 16 bytes from it, so a shorter key has to be
  // stopped here.
  if (key.size() != 16) return Fail(Errorf("reolink: AES key of {} bytes", key.size()));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return Fail(Errorf("reolink: AES failed"));
  const int enc = dir == CfbDir::kEncrypt ? 1 : 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, key.data(),
                        reinterpret_cast<const unsigned char*>(kIV), enc) != 1) {
    return Fail(Errorf("reolink: AES failed"));
  }
  Bytes out(in.size());
  int n = 0;
  // CFB works as a stream: the output is as long as the input, with no padding and so no final
  // call.
  if (!in.empty() && EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) {
    return Fail(Errorf("reolink: AES failed"));
  }
  return out;
}

std::string md5Modern(std::string_view text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  std::string hex = platform::HexEncode(std::span<const std::uint8_t>(d, n));
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  hex.resize(31);
  return hex;
}

Bytes aesKey(std::string_view nonce, std::string_view password) {
  std::string s(nonce);
  s += '-';
  s += password;
  const std::string h = md5Modern(s);
  platform::Wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(s.data()), s.size()));
  // The key is 16 hex characters taken as bytes, not the 16 raw digest bytes; either way it has
  // the length cfb demands.
  return Bytes(h.begin(), h.begin() + 16);
}

Bytes header(std::uint32_t cmd, std::uint32_t length, std::uint32_t id, std::uint16_t code,
             std::array<std::uint8_t, 2> cls) {
  Bytes b;
  b.reserve(20);
  put32(b, kMagic);
  put32(b, cmd);
  put32(b, length);
  put32(b, id);
  put16(b, code);
  b.push_back(cls[0]);
  b.push_back(cls[1]);
  return b;
}

Bytes headerExt(std::uint32_t cmd, std::uint32_t length, std::uint32_t id, std::uint16_t status,
                std::array<std::uint8_t, 2> cls, std::uint32_t payloadOffset) {
  Bytes b = header(cmd, length, id, status, cls);
  put32(b, payloadOffset);
  return b;
}

Result<message> readMessage(const ReadFullFunc& read, std::span<const std::uint8_t> key) {
  std::uint8_t h[24];
  // Only 20 bytes can be read at first. The class in bytes 18 and 19 tells whether four more
  // belong to the header, and reading them unasked would swallow the start of a short-header body.
  if (auto r = read(std::span<std::uint8_t>(h, 20)); !r) return Fail(r.error());
  if (get32(h) != kMagic) {
    return Fail(Errorf("reolink: not a Baichuan reply ({})", platform::HexEncode(std::span<const std::uint8_t>(h, 4))));
  }
  message m;
  m.cmd = get32(h + 4);
  const std::uint32_t length = get32(h + 8);
  m.id = get32(h + 12);
  m.cls = {h[18], h[19]};
  const std::uint16_t code = static_cast<std::uint16_t>(h[16] | h[17] << 8);
  std::size_t size = 20;
  std::uint32_t offset = 0;
  if (m.cls == std::array<std::uint8_t, 2>{0x14, 0x66} || m.cls == kClassLegacy) {
    m.enc = {h[16], h[17]};
  } else if (m.cls == kClassModern || m.cls == std::array<std::uint8_t, 2>{0, 0}) {
    if (auto r = read(std::span<std::uint8_t>(h + 20, 4)); !r) return Fail(r.error());
    offset = get32(h + 20);
    m.status = code;
    size = 24;
  } else {
    return Fail(Errorf("reolink: unknown message class {}", platform::HexEncode(m.cls)));
  }
  // Checked before the resize, so a wild length field can't make it allocate more than 1 MiB;
  // exactly kMaxReply still passes.
  if (length > kMaxReply) return Fail(Errorf("reolink: a {}-byte reply is too big", length));
  m.raw.resize(length);
  if (length > 0) {
    if (auto r = read(m.raw); !r) return Fail(r.error());
  }
  std::span<const std::uint8_t> toDecode = m.raw;
  // An offset equal to the length gives a payload that is present but empty. An offset past the
  // end counts as none, and the whole body is decoded.
  if (size == 24 && offset != 0 && offset <= length) {
    m.payload = Bytes(m.raw.begin() + offset, m.raw.end());
    toDecode = std::span<const std::uint8_t>(m.raw).first(offset);
  }
  // The XOR offset is the low byte of the id, so id 0x1FA decodes with 0xFA.
  m.body = decrypt(toDecode, static_cast<std::uint8_t>(m.id & 0xFF), size, key, m.encCode());
  return m;
}

Bytes decrypt(std::span<const std::uint8_t> b, std::uint8_t channel, std::size_t headerSize,
              std::span<const std::uint8_t> key, std::uint16_t enc) {
  if (b.empty()) return {};
  if (headerSize == 20) {
    if (enc == 0xDD01 || enc == 0xDD12) return xorCrypt(b, channel);
    if ((enc == 0xDD02 || enc == 0xDD03) && !key.empty()) {
      auto d = cfb(key, b, CfbDir::kDecrypt);
      if (d) return std::move(*d);
    }
    return Bytes(b.begin(), b.end());
  }
  // A 24-byte header carries no cipher code, so each cipher is tried and kept only if the result
  // looks like XML; otherwise the bytes come back as received, which is how binary bodies get
  // through.
  if (!key.empty()) {
    auto d = cfb(key, b, CfbDir::kDecrypt);
    if (d && looksLikeXML(*d)) return std::move(*d);
  }
  Bytes x = xorCrypt(b, channel);
  if (looksLikeXML(x)) return x;
  return Bytes(b.begin(), b.end());
}

std::string xmlText(std::span<const std::uint8_t> xml, std::string_view name) {
  const std::string_view doc = asText(xml);
  XmlTokenizer tok(doc);
  std::optional<std::size_t> contentStart;
  int depth = 0;
  for (;;) {
    auto t = tok.Next();
    if (!t || !*t) return "";
    const Token& k = **t;
    if (!contentStart) {
      if (k.kind == TokenKind::kStart && k.name == name) {
        if (k.selfClosing) return "";
        contentStart = k.end;
      }
      continue;
    }
    if (k.kind == TokenKind::kStart) {
      ++depth;
    } else if (k.kind == TokenKind::kEnd) {
      if (depth == 0) {
        // Only the element's own text counts; child elements are dropped.
        std::string text;
        // Offsets from this inner scan count from contentStart, hence the additions below. For
        // "<a>x<b>y</b>z</a>" the depth is 1 at y, so the result is "xz".
        XmlTokenizer inner(doc.substr(*contentStart, k.begin - *contentStart));
        int d = 0;
        for (;;) {
          auto it = inner.Next();
          if (!it || !*it) break;
          const Token& ik = **it;
          if (ik.kind == TokenKind::kStart) ++d;
          if (ik.kind == TokenKind::kEnd) --d;
          if (ik.kind == TokenKind::kText && d == 0) {
            auto s = decodeCharData(doc.substr(*contentStart + ik.begin, ik.end - ik.begin));
            if (!s) return "";
            text += *s;
          }
        }
        return platform::TrimSpace(text);
      }
      --depth;
    }
  }
}

}  // namespace detail
}  // namespace brivanta::reolink
