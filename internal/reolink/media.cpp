/*
 * Turns message payloads into Media packets. binaryData::data gives the plain bytes of a message;
 * mediaReader::add joins such bytes to what it holds and runs parseMedia along them. parseMedia
 * keeps no state and steers its callers by error: ErrMediaIncomplete means wait for more, while
 * other errors make the reader step one byte on. isMedia rests on the same parser and can serve
 * binaryData as its detector, so a change to these errors also affects how AES is recognised.
 */
#include "internal/reolink/media.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/strings.h"

namespace brivanta::reolink {

const platform::Error ErrMediaIncomplete = platform::Error::Sentinel("reolink: media packet incomplete");
const platform::Error ErrNotMedia = platform::Error::Sentinel("reolink: not a media packet");

namespace detail {

namespace {

using platform::Errorf;
using platform::Fail;
using platform::Result;

// Bytes needed to reach the next multiple of 8: 13 gives 3, 16 gives 0. The outer % 8 turns the 8
// of an aligned x into 0.
std::uint64_t pad(std::uint64_t x) { return (8 - x % 8) % 8; }

}  // namespace

Result<Parsed> parseMedia(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return Fail(ErrMediaIncomplete);
  const std::string_view magic = asText(b.first(4));
  Parsed p;
  if (magic == "1001" || magic == "1002") {
    if (b.size() < 32) return Fail(ErrMediaIncomplete);
    const std::uint32_t hs = get32(b, 4);
    if (hs != 32) return Fail(Errorf("reolink: media info header of {} bytes", hs));
    p.media.Kind = 'i';
    p.media.Width = get32(b, 8);
    p.media.Height = get32(b, 12);
    p.media.FPS = b[17];
    p.consumed = 32;
    return p;
  }
  // The first character may be any digit; the second tells the frames apart, so "30dc" is a key
  // frame and "01dc" another frame. The cast is needed because isdigit is undefined for negative
  // char values.
  if (std::isdigit(static_cast<unsigned char>(magic[0])) && (magic.substr(1) == "0dc" || magic.substr(1) == "1dc")) {
    if (b.size() < 24) return Fail(ErrMediaIncomplete);
    const std::string codec(asText(b.subspan(4, 4)));
    if (codec != "H264" && codec != "H265") return Fail(Errorf("reolink: video in {}", platform::Quote(codec)));
    const std::uint32_t d = get32(b, 8);
    const std::uint32_t e = get32(b, 12);
    // Checked before the wait for the whole packet, so a nonsense length is refused at once
    // instead of holding up the stream. The text names d even when e is the one too big.
    if (d > kMaxFrame || e > kMaxExtra) return Fail(Errorf("reolink: a {}-byte frame is too big", d));
    // Only the data is padded, not the extra header: d = 13, e = 0 gives 24 + 13 + 3 = 40, and d =
    // 8, e = 5 gives 37.
    const std::uint64_t size = 24 + std::uint64_t{e} + d + pad(d);
    if (b.size() < size) return Fail(ErrMediaIncomplete);
    p.media.Kind = magic[1] == '0' ? 'I' : 'P';
    p.media.Codec = codec;
    p.media.Micros = get32(b, 16);
    const auto data = b.subspan(24 + e, d);
    p.media.Data.assign(data.begin(), data.end());
    p.consumed = static_cast<std::size_t>(size);
    return p;
  }
  if (magic == "05wb") {
    if (b.size() < 8) return Fail(ErrMediaIncomplete);
    const std::uint16_t d = get16(b, 4);
    const std::uint64_t size = 8 + std::uint64_t{d} + pad(d);
    if (b.size() < size) return Fail(ErrMediaIncomplete);
    p.media.Kind = 'A';
    const auto data = b.subspan(8, d);
    p.media.Data.assign(data.begin(), data.end());
    p.consumed = static_cast<std::size_t>(size);
    return p;
  }
  if (magic == "01wb") {
    if (b.size() < 8) return Fail(ErrMediaIncomplete);
    const std::uint16_t d = get16(b, 4);
    const std::uint64_t size = 8 + std::uint64_t{d} + pad(d);
    if (b.size() < size) return Fail(ErrMediaIncomplete);
    // d counts four bytes ahead of the samples. Testing d < 4 first matters: with d = 0 only 8
    // bytes are known to be there, and d - 4 below would wrap.
    if (d < 4 || get16(b, 8) != 0x0100) return Fail(Errorf("reolink: bad ADPCM packet"));
    p.media.Kind = 'D';
    const auto data = b.subspan(12, d - 4);
    p.media.Data.assign(data.begin(), data.end());
    p.consumed = static_cast<std::size_t>(size);
    return p;
  }
  return Fail(ErrNotMedia);
}

bool isMedia(std::span<const std::uint8_t> b) {
  auto r = parseMedia(b);
  return r || !platform::Is(r.error(), ErrNotMedia);
}

bool isJPEG(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

// f must not call add on the same reader, as held_ is being walked while it runs.
Result<void> mediaReader::add(std::span<const std::uint8_t> b, const std::function<void(Media)>& f) {
  held_.insert(held_.end(), b.begin(), b.end());
  std::size_t pos = 0;
  while (pos < held_.size()) {
    auto r = parseMedia(std::span<const std::uint8_t>(held_).subspan(pos));
    if (!r) {
      // The unfinished packet stays at pos and is parsed again from its start when more bytes
      // come.
      if (platform::Is(r.error(), ErrMediaIncomplete)) break;
      ++skipped_;
      ++pos;
      continue;
    }
    pos += r->consumed;
    f(std::move(r->media));
  }
  // Erased once after the loop, which avoids moving the remaining bytes for every packet.
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (held_.size() > kMaxHeld) {
    held_.clear();
    held_.shrink_to_fit();
    return Fail(Errorf("reolink: media stream lost its framing"));
  }
  return {};
}

Bytes binaryData::data(const message& m) {
  const Bytes& content = m.payload ? *m.payload : m.raw;
  if (content.empty() || key_.empty()) return content;
  if (m.payload) {
    const std::string lower = platform::ToLowerASCII(asText(m.body));
    const std::string t = xmlText(asBytes(lower), "encryptlen");
    long n = -1;
    if (!t.empty()) {
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // Trailing characters make the count unusable, as with "16x"; -1 then leaves the choice to
      // detection.
      if (ec != std::errc() || p != t.data() + t.size()) n = -1;
    }
    if (n >= 0) {
      // A count beyond the content is cut to its size. With 16 of 64 bytes enciphered, 16 are
      // deciphered and 48 appended as they are.
      const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), content.size());
      auto d = cfb(key_, std::span<const std::uint8_t>(content).first(k), CfbDir::kDecrypt);
      if (d) {
        d->insert(d->end(), content.begin() + static_cast<std::ptrdiff_t>(k), content.end());
        return std::move(*d);
      }
    }
  }
  // Plain is tried before deciphered. If neither looks right, nothing is settled: the content goes
  // out unchanged and the next message is tried again.
  if (!decided_) {
    if (detect_(content)) {
      decided_ = true;
    } else if (auto d = cfb(key_, content, CfbDir::kDecrypt); d && detect_(*d)) {
      decided_ = true;
      aes_ = true;
    }
  }
  if (aes_) {
    if (auto d = cfb(key_, content, CfbDir::kDecrypt)) return std::move(*d);
  }
  return content;
}

}  // namespace detail
}  // namespace brivanta::reolink
