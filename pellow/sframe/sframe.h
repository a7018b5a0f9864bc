#pragma once
// SFrame: end-to-end encryption of whole media frames. A sealed frame is a
// short header (key ID and counter), the ciphertext and the tag; the header
// and any caller metadata are authenticated, not encrypted. Keys come from a
// base key by HKDF, per suite and key ID:
//
//   suites 1-3  AES-128-CTR, HMAC-SHA-256 tag of 10, 8 or 4 bytes
//   suite  4    AES-128-GCM (keys derived with SHA-256)
//   suite  5    AES-256-GCM (keys derived with SHA-512)
//   suites 6-8  AES-256-CTR, HMAC-SHA-512 tag of 10, 8 or 4 bytes
//
// StreamBaseKey gives each RTP stream a base key of its own from a session
// key and the stream's SSRC, so that no two streams share a (key, nonce).
//
//   auto k = NewKey(4, kid, StreamBaseKey(session, ssrc).value());
//   Sender s(*k);
//   Bytes frame = s.Protect(accessUnit);   // counters 0, 1, 2, ...
//
// Thread-safety: a Key never changes after NewKey; any number of tasks may
// Seal and Open with it (or copies of it) at once. A Sender's counter is not
// guarded: its user serialises Protect.
// Lifetime: a Key shares its immutable state among its copies, which are
// cheap; nothing returned refers to the inputs.
// Errors: NewKey gives ErrUnknownSuite for a suite outside 1 to 8, and the
// key derivation's or the cipher's own error when OpenSSL refuses.
// ParseHeader gives ErrBadHeader; Open gives ErrBadHeader, ErrWrongKeyID or
// ErrAuthFailed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace pellow::sframe {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A cipher suite number.
using Suite = std::uint16_t;

extern const platform::Error ErrUnknownSuite;  // "sframe: unknown cipher suite"
extern const platform::Error ErrBadHeader;     // "sframe: bad header"
extern const platform::Error ErrWrongKeyID;    // "sframe: wrong key ID"
extern const platform::Error ErrAuthFailed;    // "sframe: authentication failed"

// One usable key: the suite, the key ID and the key and salt derived for
// them. Made only by NewKey.
class Key {
 public:
  [[nodiscard]] std::uint64_t KID() const;
  // The tag length of the key's suite, in bytes.
  [[nodiscard]] std::size_t TagSize() const;

  // The sealed frame: Header(KID(), counter), then the ciphertext of the
  // plaintext and the tag over header, metadata and ciphertext. Cannot
  // fail. Requires: no counter is used twice with one key.
  [[nodiscard]] Bytes Seal(std::uint64_t counter, ByteView metadata, ByteView plaintext) const;
  // The plaintext of a frame sealed with this key and the same metadata.
  [[nodiscard]] platform::Result<Bytes> Open(ByteView metadata, ByteView frame) const;

 private:
  struct State;
  explicit Key(std::shared_ptr<const State> s) : s_(std::move(s)) {}
  friend platform::Result<Key> NewKey(Suite suite, std::uint64_t kid, ByteView baseKey);

  std::shared_ptr<const State> s_;
};

// The key for this suite and key ID derived from the base key.
[[nodiscard]] platform::Result<Key> NewKey(Suite suite, std::uint64_t kid, ByteView baseKey);

// The 64-byte base key of one RTP stream: HKDF-SHA-512 of the session's base
// key, salted with the SSRC (4 bytes, big-endian), info "SFrame 1.0 RTP
// Stream".
[[nodiscard]] platform::Result<std::array<std::uint8_t, 64>> StreamBaseKey(ByteView baseKey, std::uint32_t ssrc);

// The frame header: a configuration byte, then the key ID and the counter
// each in the fewest big-endian bytes when it does not fit in 3 bits.
[[nodiscard]] Bytes Header(std::uint64_t kid, std::uint64_t counter);

struct ParsedHeader {
  std::uint64_t KID = 0;
  std::uint64_t Counter = 0;
  std::size_t Length = 0;  // bytes of the header at the front of the frame
};

// The header at the front of a frame. Errors: ErrBadHeader for an empty
// frame or one that ends inside the key ID or counter bytes.
[[nodiscard]] platform::Result<ParsedHeader> ParseHeader(ByteView frame);

// Seals frames with one key and a counter that starts at 0 and counts up by
// one per frame.
class Sender {
 public:
  explicit Sender(Key key) : key_(std::move(key)) {}

  // Seal with the next counter and no metadata.
  [[nodiscard]] Bytes Protect(ByteView plaintext);
  // The counter the next Protect uses.
  [[nodiscard]] std::uint64_t Counter() const { return ctr_; }

 private:
  Key key_;
  std::uint64_t ctr_ = 0;
};

}  // namespace pellow::sframe
