#include "tandrel/message/cipher.h"

#include <array>
#include <cstring>

#include "platform/random.h"
#include "tandrel/ccm/ccm.h"
#include "tandrel/message/errors.h"
#include "tandrel/message/keys.h"

namespace tandrel::message {
namespace {

constexpr std::size_t kTagSize = 16;
constexpr std::size_t kNonceSize = 13;

// Message nonce: security flags, counter little-endian, sender node ID
// little-endian.
std::array<std::uint8_t, kNonceSize> Nonce(std::uint8_t security_flags, std::uint32_t counter, std::uint64_t node) {
  // One flag byte, four counter bytes and eight node ID bytes fill the 13. Counter 0x01020304 is
  // stored as 04 03 02 01 at n[1] to n[4].
  std::array<std::uint8_t, kNonceSize> n{};
  n[0] = security_flags;
  for (int i = 0; i < 4; ++i) n[1 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  for (int i = 0; i < 8; ++i) n[5 + i] = static_cast<std::uint8_t>(node >> (8 * i));
  return n;
}

}  // namespace

platform::Result<Cipher> NewCipher(std::span<const std::uint8_t> key) {
  auto block = platform::NewAes(key);
  if (!block) return platform::Fail(block.error());
  auto aead = ccm::New(std::move(*block), kNonceSize, kTagSize);
  if (!aead) return platform::Fail(aead.error());
  auto pk = PrivacyKey(key);
  if (!pk) return platform::Fail(pk.error());
  auto privacy = platform::NewAes(*pk);
  // Wiped as soon as AES has been set up from it and before the result is checked, so the failure
  // path leaves no copy here either.
  platform::Wipe(*pk);
  if (!privacy) return platform::Fail(privacy.error());
  return Cipher(std::move(*aead), std::move(*privacy));
}

platform::Result<void> Cipher::Seal(std::vector<std::uint8_t>& dst, const Header& header, std::uint64_t sender_node,
                                    const ProtocolHeader& protocol, ByteView payload) {
  // dst may already hold other data. Each failure cuts it back to this length, which also undoes a
  // partly written header.
  const std::size_t start = dst.size();
  auto fail = [&](platform::Error e) {
    dst.resize(start);
    return platform::Fail(std::move(e));
  };
  if (auto r = header.AppendTo(dst); !r) return fail(r.error());
  const std::size_t header_end = dst.size();
  if (auto r = protocol.AppendTo(dst); !r) return fail(r.error());
  dst.insert(dst.end(), payload.begin(), payload.end());
  if (header.Privacy && header.SessionType != SessionType::kGroup) return fail(ErrPrivacyOnGroupsOnly);

  const std::size_t plain_len = dst.size() - header_end;
  // Room for the tag is made before any span is taken, since growing dst may move its storage and
  // leave spans dangling.
  dst.resize(dst.size() + kTagSize);
  const auto nonce = Nonce(header.SecurityFlags(), header.MessageCounter, sender_node);
  const std::vector<std::uint8_t> ad(dst.begin() + static_cast<std::ptrdiff_t>(start),
                                     dst.begin() + static_cast<std::ptrdiff_t>(header_end));
  std::span<std::uint8_t> body = std::span(dst).subspan(header_end);
  aead_->Seal(body, nonce, body.first(plain_len), ad);
  // Comes after encryption because the key stream depends on the tag, and because the additional
  // data must be the plain header that the receiver will have restored.
  if (header.Privacy) {
    if (auto r = obfuscate(std::span(dst).subspan(start)); !r) return fail(r.error());
  }
  return {};
}

platform::Result<Opened> Cipher::Open(std::span<std::uint8_t> msg, std::uint64_t sender_node) {
  return open(msg, &sender_node);
}

platform::Result<Opened> Cipher::OpenGroup(std::span<std::uint8_t> msg) { return open(msg, nullptr); }

platform::Result<Opened> Cipher::open(std::span<std::uint8_t> msg, const std::uint64_t* sender_node) {
  // Byte 3 holds the security flags: 0x80 asks for privacy, the low two bits give the session
  // type. Both stay in clear, so they can be read before anything is undone.
  if (msg.size() >= 4 && (msg[3] & 0x80) != 0) {
    if ((msg[3] & 0x03) != static_cast<std::uint8_t>(SessionType::kGroup)) {
      return platform::Fail(ErrPrivacyOnGroupsOnly);
    }
    if (auto r = obfuscate(msg); !r) return platform::Fail(r.error());
  }
  auto decoded = DecodeHeader(msg);
  if (!decoded) return platform::Fail(decoded.error());
  const auto& [header, header_len] = *decoded;
  std::uint64_t node = 0;
  if (sender_node != nullptr) {
    node = *sender_node;
  } else {
    // Without a session to name the sender, the nonce needs the header's source.
    if (header.SessionType != SessionType::kGroup || !header.HasSource) {
      return platform::Fail("message: a group message needs a group session and a source node ID");
    }
    node = header.Source;
  }
  const auto nonce = Nonce(header.SecurityFlags(), header.MessageCounter, node);
  const std::span<std::uint8_t> body = msg.subspan(header_len);
  // A body shorter than the tag gives an empty plaintext span, where the subtraction would wrap
  // around to a huge size.
  const std::span<std::uint8_t> plain = body.size() >= kTagSize ? body.first(body.size() - kTagSize) : body.first(0);
  if (auto r = aead_->Open(plain, nonce, body, msg.first(header_len)); !r) return platform::Fail(r.error());
  auto proto = DecodeProtocolHeader(plain);
  if (!proto) return platform::Fail(proto.error());
  return Opened{header, proto->first, ByteView(plain).subspan(proto->second)};
}

// XORs the counter and node IDs (from byte 4 on) with AES-CTR under the
// privacy key, from a counter block made of the session ID and the last 11
// bytes of the tag. Its own inverse.
platform::Result<void> Cipher::obfuscate(std::span<std::uint8_t> msg) {
  const std::uint8_t flags = msg[0];
  // The region is the 4-byte counter, 8 bytes for a source, and 8 for a destination node or 2 for
  // a group. A source and a group give 4 + 8 + 2 = 14, so the message needs at least 4 + 14 + 16 =
  // 34 bytes, which keeps the region clear of the tag.
  std::size_t region = 4;
  if (flags & 0x04) region += 8;
  if ((flags & 0x03) == 1) region += 8;
  if ((flags & 0x03) == 2) region += 2;
  if (msg.size() < 4 + region + kTagSize) return platform::Fail(ErrTruncated);

  std::array<std::uint8_t, 16> block{};
  block[0] = 0x01;
  block[1] = msg[2];  // session ID, big-endian
  block[2] = msg[1];
  std::memcpy(block.data() + 3, msg.data() + msg.size() - 11, 11);
  block[14] = 0x00;
  block[15] = 0x01;
  std::array<std::uint8_t, 16> stream{};
  // The largest region, 4 + 8 + 8 = 20 bytes, takes two blocks, with 4 bytes used of the second.
  for (std::size_t off = 0; off < region; off += 16) {
    privacy_->Encrypt(stream, block);
    for (std::size_t k = 0; k < 16 && off + k < region; ++k) msg[4 + off + k] ^= stream[k];
    // Adds one to the block as a big-endian number, carrying to the byte before only when one
    // wraps to 0.
    for (int i = 15; i >= 0 && ++block[i] == 0; --i) {
    }
  }
  platform::Wipe(stream);
  return {};
}

}  // namespace tandrel::message
