#include "pellow/secure/conn.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pellow/secure/secure.h"

namespace pellow::secure {

const platform::Error ErrBadFrame = platform::Error::Sentinel("secure: bad frame");

platform::Result<std::unique_ptr<Conn>> NewConn(platform::Stream& conn, std::span<const std::uint8_t> readKey,
                                                std::span<const std::uint8_t> writeKey) {
  auto r = ChaCha20Poly1305::New(readKey);
  if (!r) return platform::Fail(r.error());
  auto w = ChaCha20Poly1305::New(writeKey);
  if (!w) return platform::Fail(w.error());
  return std::unique_ptr<Conn>(new Conn(conn, std::move(*r), std::move(*w)));
}

platform::Result<std::size_t> Conn::Read(const platform::Context& ctx, std::span<std::uint8_t> buf) {
  if (pend_.empty()) {
    auto head = std::span(rbuf_).first(2);
    if (auto r = platform::ReadFull(ctx, conn_, head); !r) return platform::Fail(r.error());
    const std::size_t n = head[0] | std::size_t{head[1]} << 8;
    // Refused before reading on, so a hostile length never makes us wait for
    // bytes that cannot form a frame.
    if (n > kMaxFrame) return platform::Fail(ErrBadFrame);
    auto sealed = std::span(rbuf_).subspan(2, n + kTagSize);
    if (auto r = platform::ReadFull(ctx, conn_, sealed); !r) return platform::Fail(r.error());
    auto plain = sealed.first(n);
    if (!r_->Open(plain, Nonce(rn_), sealed, head)) return platform::Fail(ErrBadFrame);
    ++rn_;
    pend_ = plain;
  }
  const std::size_t k = std::min(buf.size(), pend_.size());
  std::memcpy(buf.data(), pend_.data(), k);
  pend_ = pend_.subspan(k);
  return k;
}

platform::Result<std::size_t> Conn::Write(const platform::Context& ctx, std::span<const std::uint8_t> data) {
  std::lock_guard lock(wmu_);
  const std::size_t frames = (data.size() + kMaxFrame - 1) / kMaxFrame;
  std::vector<std::uint8_t> out(data.size() + frames * (2 + kTagSize));
  std::size_t at = 0;
  for (std::size_t off = 0; off < data.size(); off += kMaxFrame) {
    const std::size_t n = std::min(kMaxFrame, data.size() - off);
    out[at] = static_cast<std::uint8_t>(n);
    out[at + 1] = static_cast<std::uint8_t>(n >> 8);
    const auto aad = std::span(out).subspan(at, 2);
    w_->Seal(std::span(out).subspan(at + 2, n + kTagSize), Nonce(wn_), data.subspan(off, n), aad);
    ++wn_;
    at += 2 + n + kTagSize;
  }
  if (out.empty()) return 0;
  if (auto r = conn_.Write(ctx, out); !r) return platform::Fail(r.error());
  return data.size();
}

}  // namespace pellow::secure
