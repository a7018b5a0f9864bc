#pragma once
// Conn is the encrypted session a HomeKit controller connection becomes once
// pair verify has succeeded. Both directions carry frames of a 2-byte
// little-endian plaintext length n (0 to 1024), n bytes of ChaCha20-Poly1305
// ciphertext and a 16-byte tag; the length bytes are the additional data and
// the nonce is the direction's frame counter (Nonce), starting at 0.
//
// Read opens at most one frame per call and hands out its plaintext over as
// many calls as the caller's buffer needs; Write cuts its bytes into frames of
// 1024 and sends them all in one write to the connection.
//
// Thread-safety: Write may be called from several tasks (responses and event
// notifications); it holds a lock for the whole call so frames never
// interleave and no write nonce is used twice. Read has one caller, the
// connection's request loop.
// Lifetime: the underlying stream is borrowed and must outlive the Conn.
// Errors: ErrBadFrame ("secure: bad frame") for a length over 1024 or a tag
// that does not verify; the session cannot continue after it. The end of the
// connection gives platform::ErrEOF when no byte of the awaited piece had
// arrived, else platform::ErrUnexpectedEOF; other errors of the connection
// pass unchanged.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "pellow/secure/chacha.h"
#include "platform/stream.h"

namespace pellow::secure {

extern const platform::Error ErrBadFrame;  // "secure: bad frame"

inline constexpr std::size_t kMaxFrame = 1024;

class Conn final : public platform::Stream {
 public:
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Plaintext bytes of the current frame, opening the next frame first when
  // none are pending; 0 for an empty frame.
  [[nodiscard]] platform::Result<std::size_t> Read(const platform::Context& ctx, std::span<std::uint8_t> buf) override;
  // Seals and sends all of data; its length on success.
  [[nodiscard]] platform::Result<std::size_t> Write(const platform::Context& ctx,
                                                    std::span<const std::uint8_t> data) override;
  // Closes the underlying connection.
  platform::Result<void> Close() override { return conn_.Close(); }

  // The connection beneath, for what the session does not change.
  [[nodiscard]] platform::Stream& Underlying() { return conn_; }

 private:
  friend platform::Result<std::unique_ptr<Conn>> NewConn(platform::Stream&, std::span<const std::uint8_t>,
                                                         std::span<const std::uint8_t>);
  Conn(platform::Stream& conn, std::unique_ptr<ChaCha20Poly1305> r, std::unique_ptr<ChaCha20Poly1305> w)
      : conn_(conn), r_(std::move(r)), w_(std::move(w)) {}

  // Fixed after construction.
  platform::Stream& conn_;

  // Owned by the reader.
  std::unique_ptr<ChaCha20Poly1305> r_;
  std::uint64_t rn_ = 0;
  std::array<std::uint8_t, 2 + kMaxFrame + kTagSize> rbuf_{};
  std::span<std::uint8_t> pend_;  // a view into rbuf_

  // Guarded by wmu_.
  std::mutex wmu_;
  std::unique_ptr<ChaCha20Poly1305> w_;
  std::uint64_t wn_ = 0;
};

// A session over conn: readKey opens what the controller sends, writeKey seals
// what the accessory sends. Fails with ErrBadKeyLength unless both are 32
// bytes long.
[[nodiscard]] platform::Result<std::unique_ptr<Conn>> NewConn(platform::Stream& conn,
                                                              std::span<const std::uint8_t> readKey,
                                                              std::span<const std::uint8_t> writeKey);

}  // namespace pellow::secure
