#pragma once
// The media packets inside a live view's payloads: video frames (H.264 or
// H.265), stream information, AAC and ADPCM sound, each padded to 8 bytes;
// the splitter that cuts a byte stream into packets; and the decoder that
// finds out once per view whether payloads are AES-enciphered.
//
// Thread-safety: values and one-task objects.
// Lifetime: a Media owns its bytes.
// Errors: parseMedia gives ErrMediaIncomplete when more bytes are needed,
// ErrNotMedia for an unknown magic, and a text naming the fault otherwise;
// mediaReader::add gives "reolink: media stream lost its framing" when more
// than 8 MiB + 64 bytes wait without a packet.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "internal/reolink/wire.h"
#include "platform/error.h"

namespace brivanta::reolink {

extern const platform::Error ErrMediaIncomplete;  // "reolink: media packet incomplete"
extern const platform::Error ErrNotMedia;         // "reolink: not a media packet"

struct Media {
  std::uint8_t Kind = 0;  // 'I' key frame, 'P' other frame, 'i' stream information, 'A' AAC, 'D' ADPCM
  std::string Codec;      // "H264" or "H265" for video frames
  std::uint32_t Micros = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint8_t FPS = 0;
  Bytes Data;
};

namespace detail {

inline constexpr std::uint32_t kMaxFrame = 8u << 20;
inline constexpr std::uint32_t kMaxExtra = 1024;
inline constexpr std::size_t kMaxHeld = (8u << 20) + 64;

struct Parsed {
  std::size_t consumed = 0;
  Media media;
};

// One packet at the start of b.
[[nodiscard]] platform::Result<Parsed> parseMedia(std::span<const std::uint8_t> b);
// An incomplete packet still counts as media.
[[nodiscard]] bool isMedia(std::span<const std::uint8_t> b);
[[nodiscard]] bool isJPEG(std::span<const std::uint8_t> b);

// Cuts a byte stream into packets, resynchronising byte by byte.
class mediaReader {
 public:
  // Appends b and hands every whole packet to f, in order.
  [[nodiscard]] platform::Result<void> add(std::span<const std::uint8_t> b, const std::function<void(Media)>& f);
  [[nodiscard]] long skipped() const { return skipped_; }
  [[nodiscard]] std::size_t held() const { return held_.size(); }

 private:
  Bytes held_;
  long skipped_ = 0;
};

// The binary content of messages, deciphered when the camera enciphers it.
class binaryData {
 public:
  using Detector = bool (*)(std::span<const std::uint8_t>);
  binaryData(Bytes key, Detector detect) : key_(std::move(key)), detect_(detect) {}
  [[nodiscard]] Bytes data(const message& m);
  [[nodiscard]] bool aes() const { return aes_; }

 private:
  Bytes key_;
  Detector detect_;
  bool decided_ = false;
  bool aes_ = false;
};

}  // namespace detail
}  // namespace brivanta::reolink
