#include "pellow/camera/recording.h"

#include <vector>

#include "pellow/camera/items.h"

namespace pellow::camera {

namespace {

using internal::appendListed;
using internal::leItem;
using internal::nestItem;
using tlv8::Item;

// A byte field: the first item of type t, exactly one byte.
platform::Result<std::uint8_t> recByte(const tlv8::Items& items, std::uint8_t t) {
  const int b = items.Byte(t);
  if (b < 0) return platform::Fail(ErrMalformed);
  return static_cast<std::uint8_t>(b);
}

}  // namespace

Bytes SupportedRecording(std::int64_t prebufferMS, std::int64_t fragmentMS, std::uint64_t triggers) {
  const Item params[] = {leItem(1, static_cast<std::uint64_t>(fragmentMS), 4)};
  const Item container[] = {tlv8::Byte(1, kContainerFragmentedMP4), nestItem(2, params)};
  return tlv8::Encode({
      leItem(1, static_cast<std::uint64_t>(prebufferMS), 4),
      leItem(2, triggers, 8),
      nestItem(3, container),
  });
}

Bytes SupportedVideoRecording(ByteView profiles, ByteView levels, std::span<const Resolution> resolutions) {
  std::vector<Item> params;
  bool first = true;
  for (std::uint8_t p : profiles) appendListed(params, tlv8::Byte(1, p), first);
  first = true;
  for (std::uint8_t l : levels) appendListed(params, tlv8::Byte(2, l), first);
  std::vector<Item> config = {tlv8::Byte(1, kCodecH264), nestItem(2, params)};
  first = true;
  for (const Resolution& r : resolutions) {
    const Item attrs[] = {leItem(1, static_cast<std::uint64_t>(r.Width), 2),
                          leItem(2, static_cast<std::uint64_t>(r.Height), 2),
                          leItem(3, static_cast<std::uint64_t>(r.FPS), 1)};
    appendListed(config, nestItem(3, attrs), first);
  }
  const Item top[] = {nestItem(1, config)};
  return tlv8::Encode(top);
}

Bytes SupportedAudioRecording(std::span<const AudioRecordingCodec> codecs) {
  std::vector<Item> out;
  bool first = true;
  for (const AudioRecordingCodec& c : codecs) {
    std::vector<Item> params = {tlv8::Byte(1, c.Channels == 0 ? 1 : c.Channels), tlv8::Byte(2, c.BitrateMode)};
    bool firstRate = true;
    for (std::uint8_t r : c.Rates) appendListed(params, tlv8::Byte(3, r), firstRate);
    const Item codec[] = {tlv8::Byte(1, c.Codec), nestItem(2, params)};
    appendListed(out, nestItem(1, codec), first);
  }
  return tlv8::Encode(out);
}

platform::Result<Recording> ParseRecording(ByteView value) {
  auto top = tlv8::Decode(value);
  if (!top) return platform::Fail(top.error());

  // The nested structures, found in this order; the first missing one fails.
  auto rec = internal::sub(*top, 1);
  if (!rec) return platform::Fail(rec.error());
  auto video = internal::sub(*top, 2);
  if (!video) return platform::Fail(video.error());
  auto audio = internal::sub(*top, 3);
  if (!audio) return platform::Fail(audio.error());
  auto container = internal::sub(*rec, 3);
  if (!container) return platform::Fail(container.error());
  auto cparams = internal::sub(*container, 2);
  if (!cparams) return platform::Fail(cparams.error());
  auto vparams = internal::sub(*video, 2);
  if (!vparams) return platform::Fail(vparams.error());
  auto vattrs = internal::sub(*video, 3);
  if (!vattrs) return platform::Fail(vattrs.error());
  auto aparams = internal::sub(*audio, 2);
  if (!aparams) return platform::Fail(aparams.error());

  struct NumberField {
    const tlv8::Items& in;
    std::uint8_t type;
    std::uint64_t& out;
  };
  std::uint64_t prebuffer = 0, fragment = 0, bitrate = 0, iframe = 0, width = 0, height = 0, fps = 0, abitrate = 0;
  Recording r;
  const NumberField numbers[] = {
      {*rec, 1, prebuffer}, {*rec, 2, r.Triggers}, {*cparams, 1, fragment}, {*vparams, 3, bitrate},
      {*vparams, 4, iframe}, {*vattrs, 1, width}, {*vattrs, 2, height},    {*vattrs, 3, fps},
      {*aparams, 4, abitrate},
  };
  for (const NumberField& f : numbers) {
    auto v = internal::requiredNumber(f.in, f.type);
    if (!v) return platform::Fail(v.error());
    f.out = *v;
  }
  r.PrebufferMS = static_cast<std::int64_t>(prebuffer);
  r.FragmentMS = static_cast<std::int64_t>(fragment);
  r.BitrateKbps = static_cast<std::int64_t>(bitrate);
  r.IFrameMS = static_cast<std::int64_t>(iframe);
  r.Width = static_cast<std::int64_t>(width);
  r.Height = static_cast<std::int64_t>(height);
  r.FPS = static_cast<std::int64_t>(fps);
  r.AudioBitrate = static_cast<std::int64_t>(abitrate);

  struct ByteField {
    const tlv8::Items& in;
    std::uint8_t type;
    std::uint8_t& out;
  };
  const ByteField bytes[] = {
      {*container, 1, r.Container}, {*video, 1, r.VideoCodec},  {*vparams, 1, r.Profile}, {*vparams, 2, r.Level},
      {*audio, 1, r.AudioCodec},    {*aparams, 1, r.Channels}, {*aparams, 3, r.Rate},
  };
  for (const ByteField& f : bytes) {
    auto v = recByte(f.in, f.type);
    if (!v) return platform::Fail(v.error());
    f.out = *v;
  }
  r.Constant = aparams->Byte(2) == kBitrateConstant;
  return r;
}

namespace internal {

platform::Result<tlv8::Items> sub(const tlv8::Items& items, std::uint8_t t) {
  const tlv8::Item* it = items.Find(t);
  if (it == nullptr) return platform::Fail(ErrMalformed);
  return tlv8::Decode(it->Value);
}

}  // namespace internal
}  // namespace pellow::camera
