#pragma once
// Reader of a camera's FLV live stream: Reader cuts the byte stream into tags,
// Demuxer keeps the AVC and AAC configuration records and turns video (AVC,
// codec 7) and sound (AAC, format 10) tags into Frames; every other tag is
// skipped. AnnexB and ADTS prepare frames for the rest of the system.
//
//   auto d = flv::NewDemuxer(ctx, body);
//   for (;;) {
//     auto f = d.Next();
//     if (!f) { if (platform::Is(f.error(), platform::ErrEOF)) break; return ...; }
//   }
//
// No tag larger than 4 MiB is read into memory.
//
// Thread-safety: a Reader and a Demuxer belong to the one task that reads the
// stream; AnnexB and ADTS are pure.
// Lifetime: the stream must outlive the Reader. A Frame shares ownership of
// its tag's body, so its NALU and AAC views stay valid as long as the Frame
// (or a copy of it) lives. SeqParams, PicParams and AudioConfig are copies.
// Errors: the plain end of the stream between tags is platform::ErrEOF itself;
// everything else is an error whose text begins "flv: ".
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/media/annexb.h"
#include "platform/buffered_reader.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace brivanta::flv {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

extern const platform::Error ErrNotFLV;  // "flv: not an FLV stream"

struct Tag {
  std::uint8_t Type = 0;   // 8 sound, 9 video, 18 script data
  std::uint32_t Time = 0;  // milliseconds, with the extension byte on top
  std::shared_ptr<const Bytes> Body;
};

struct Frame {
  bool Video = false;
  std::uint32_t Time = 0;        // milliseconds (decoding time for video)
  bool Key = false;              // video: a key frame
  std::int32_t Composition = 0;  // video: presentation = Time + Composition
  std::vector<ByteView> NALUs;   // video: NAL units without length prefixes
  ByteView AAC;                  // sound: one raw AAC frame
  std::shared_ptr<const Bytes> Body;  // the tag body the views point into
};

class Reader {
 public:
  // Reads s through a 4096-byte buffer; ctx bounds every read.
  Reader(platform::Context ctx, platform::Stream& s) : in_(std::move(ctx), s) {}
  [[nodiscard]] platform::Result<Tag> Next();

 private:
  // Reads exactly n bytes into out; ErrEOF when the stream ends before the
  // first, ErrUnexpectedEOF after it.
  [[nodiscard]] platform::Result<void> readFull(std::uint8_t* out, std::size_t n);
  [[nodiscard]] platform::Result<void> skip(std::size_t n);

  platform::BufferedReader in_;
  bool header_ = false;
};

class Demuxer {
 public:
  Demuxer(platform::Context ctx, platform::Stream& s) : r_(std::move(ctx), s) {}

  std::vector<Bytes> SeqParams;  // SPS units of the last AVC configuration record
  std::vector<Bytes> PicParams;  // PPS units of the last AVC configuration record
  Bytes AudioConfig;             // the last AAC AudioSpecificConfig

  // The next frame, or an error (ErrEOF at the plain end of the stream).
  [[nodiscard]] platform::Result<Frame> Next();

 private:
  [[nodiscard]] platform::Result<bool> video(const Tag& t, Frame& out);
  [[nodiscard]] platform::Result<bool> audio(const Tag& t, Frame& out);
  [[nodiscard]] platform::Result<void> avcConfig(ByteView rec);

  Reader r_;
  std::size_t nalLength_ = 4;
  bool avc_ = false;
  bool aac_ = false;
};

[[nodiscard]] inline Reader NewReader(platform::Context ctx, platform::Stream& s) { return Reader(std::move(ctx), s); }
[[nodiscard]] inline Demuxer NewDemuxer(platform::Context ctx, platform::Stream& s) {
  return Demuxer(std::move(ctx), s);
}

// The units, each after a 00 00 00 01 start code, in one buffer.
[[nodiscard]] inline Bytes AnnexB(const std::vector<ByteView>& nalus) { return media::JoinAnnexB(nalus); }
// The raw AAC frame behind a 7-byte ADTS header made from the AudioSpecificConfig.
[[nodiscard]] platform::Result<Bytes> ADTS(ByteView asc, ByteView frame);

}  // namespace brivanta::flv
