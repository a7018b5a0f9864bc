/*
 * Turns camera stream records into TLV8 values and back. Outgoing values are built from the inside
 * out: inner items are gathered into a list, nested under their type, and the finished list is
 * encoded once. Incoming values are peeled the other way: the outer value is decoded first, then
 * each nested value, with the SRTP and RTP blocks going through the two shared parsers in
 * internal. Decoder errors are passed up as they come, while a missing or ill-sized required field
 * gives ErrMalformed. Optional fields fall back to 0 or empty instead of failing.
 */
#include "pellow/camera/formats.h"

#include <algorithm>
#include <bit>
#include <string>

#include "pellow/camera/items.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::camera {

// One sentinel for the refusals made here, so a caller learns that the request was malformed but
// not which field was at fault. The extern declaration in the header gives this const the external
// linkage it would otherwise lack.
const platform::Error ErrMalformed = platform::Error::Sentinel("camera: malformed TLV");

namespace {

using tlv8::Item;

// The width stays two bytes even for a small number: a frame rate of 30 goes out as 1e 00.
Item le16(std::uint8_t t, std::uint64_t v) { return internal::leItem(t, v, 2); }
Item le32(std::uint8_t t, std::uint32_t v) { return internal::leItem(t, v, 4); }
Item nested(std::uint8_t t, const std::vector<Item>& items) { return internal::nestItem(t, items); }

// A one-byte field: its value when the item is exactly one byte, else 0.
std::uint8_t byteField(const tlv8::Items& items, std::uint8_t t) {
  // Byte answers with a negative number when there is no one-byte value, and max turns that into
  // 0. A missing field and a stored 0 therefore look alike; where the difference matters, callers
  // test Byte themselves.
  return static_cast<std::uint8_t>(std::max(items.Byte(t), 0));
}

// A number of free length: little-endian, only the first four bytes count.
std::uint32_t numberField(const tlv8::Items& items, std::uint8_t t) {
  const Item* it = items.Find(t);
  if (it == nullptr) return 0;
  std::uint32_t v = 0;
  // The cap also keeps the shift below at 24 or less; shifting a 32-bit value by 32 would be
  // undefined.
  const std::size_t n = std::min<std::size_t>(it->Value.size(), 4);
  // Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234; the bytes not sent stay 0.
  for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t{it->Value[i]} << (8 * i);
  return v;
}

std::optional<SessionID> sessionField(const tlv8::Items& items, std::uint8_t t) {
  const Item* it = items.Find(t);
  // The length must match exactly because the copy below has no bound of its own: a longer value
  // would run past the 16-byte array, a shorter one would leave an identifier padded with zeros.
  if (it == nullptr || it->Value.size() != 16) return std::nullopt;
  SessionID id;
  std::copy(it->Value.begin(), it->Value.end(), id.begin());
  return id;
}

// Stricter than numberField: a port of one or three bytes is refused rather than read as some
// other port. Bytes 10 27 give 0x10 | 0x27 << 8 = 10000.
std::optional<std::uint16_t> portField(const tlv8::Items& items, std::uint8_t t) {
  const Item* it = items.Find(t);
  if (it == nullptr || it->Value.size() != 2) return std::nullopt;
  return static_cast<std::uint16_t>(it->Value[0] | (it->Value[1] << 8));
}

platform::Result<SelectedVideo> parseVideo(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  SelectedVideo v;
  // An absent parameters item comes back as an empty list, so its fields read 0; a nested value
  // that is cut short is an error. Item 1, the codec type, is not looked at.
  auto params = tlv8::DecodeNested(*items, 2);
  if (!params) return platform::Fail(params.error());
  v.Profile = byteField(*params, 1);
  v.Level = byteField(*params, 2);
  auto attrs = tlv8::DecodeNested(*items, 3);
  if (!attrs) return platform::Fail(attrs.error());
  v.Resolution.Width = numberField(*attrs, 1);
  v.Resolution.Height = numberField(*attrs, 2);
  v.Resolution.FPS = numberField(*attrs, 3);
  const Item* rtp = items->Find(4);
  // A missing RTP item is parsed as an empty value, which yields an RTP record of zeros.
  auto r = internal::parseRTP(rtp != nullptr ? ByteView(rtp->Value) : ByteView());
  if (!r) return platform::Fail(r.error());
  v.RTP = *r;
  return v;
}

// The numbering differs from video: here RTP is item 3, and item 4 is the comfort-noise flag.
// Parameter 2, the bitrate mode, is skipped.
platform::Result<SelectedAudio> parseAudio(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  SelectedAudio a;
  a.Codec = byteField(*items, 1);
  auto params = tlv8::DecodeNested(*items, 2);
  if (!params) return platform::Fail(params.error());
  a.Channels = byteField(*params, 1);
  a.Rate = byteField(*params, 3);
  a.PacketTime = byteField(*params, 4);
  const Item* rtp = items->Find(3);
  auto r = internal::parseRTP(rtp != nullptr ? ByteView(rtp->Value) : ByteView());
  if (!r) return platform::Fail(r.error());
  a.RTP = *r;
  // Only a one-byte item holding 1 turns this on; 2, or 1 spread over two bytes, leaves it false.
  a.Comfort = items->Byte(4) == 1;
  return a;
}

}  // namespace

// parseSRTP reads the same three item numbers, so the two must change together.
Bytes SRTP::encode() const {
  return tlv8::Encode({tlv8::Byte(1, Suite), tlv8::Bytes(2, Key), tlv8::Bytes(3, Salt)});
}

Bytes Endpoints::Response(std::uint8_t status, std::uint32_t videoSSRC, std::uint32_t audioSSRC) const {
  // A zone names an interface of this host; the controller has no use for it.
  const platform::net::IP ip = Addr.Unmap().WithZone("");
  const std::uint8_t version = ip.Is4() ? 0 : 1;
  const std::vector<Item> address = {tlv8::Byte(1, version), tlv8::Text(2, ip.String()), le16(3, VideoPort),
                                     le16(4, AudioPort)};
  // Items 1, 3, 4 and 5 are numbered as in the request, and ParseSetup ignores 2, 6 and 7, so a
  // reply can be read back with it.
  return tlv8::Encode({
      tlv8::Bytes(1, Session),
      tlv8::Byte(2, status),
      nested(3, address),
      Item{4, Video.encode()},
      Item{5, Audio.encode()},
      le32(6, videoSSRC),
      le32(7, audioSSRC),
  });
}

// The parser does not check the code, so an unlisted one such as 7 gets here and takes the
// default.
int SelectedAudio::SampleRate() const {
  switch (Rate) {
    case kRate8k: return 8000;
    case kRate16k: return 16000;
    default: return 24000;
  }
}

Bytes SupportedVideo(ByteView profiles, ByteView levels, std::span<const Resolution> resolutions) {
  std::vector<Item> params = {tlv8::Byte(3, 0)};  // packetization mode: non-interleaved
  for (std::uint8_t p : profiles) params.push_back(tlv8::Byte(1, p));
  for (std::uint8_t l : levels) params.push_back(tlv8::Byte(2, l));
  std::vector<Item> config = {tlv8::Byte(1, kCodecH264), nested(2, params)};
  for (const Resolution& r : resolutions) {
    // A resolution costs 14 bytes: three items of 4 bytes plus the 2-byte header of the nest.
    config.push_back(nested(3, {le16(1, static_cast<std::uint64_t>(r.Width)),
                                le16(2, static_cast<std::uint64_t>(r.Height)),
                                le16(3, static_cast<std::uint64_t>(r.FPS))}));
  }
  return tlv8::Encode({nested(1, config)});
}

Bytes SupportedAudio(std::uint8_t comfortNoise, std::span<const AudioFormat> formats) {
  std::vector<Item> items;
  for (const AudioFormat& f : formats) {
    const std::vector<Item> params = {tlv8::Byte(1, f.Channels), tlv8::Byte(2, f.BitrateMode), tlv8::Byte(3, f.Rate)};
    items.push_back(nested(1, {tlv8::Byte(1, f.Codec), nested(2, params)}));
  }
  // One flag covers the whole list, so it is added after the loop and is present even when there
  // are no formats.
  items.push_back(tlv8::Byte(2, comfortNoise));
  return tlv8::Encode(items);
}

Bytes SupportedRTP(ByteView suites) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < suites.size(); ++i) {
    // Written before each suite but the first, so a list of one has no separator and an empty list
    // encodes to an empty value.
    if (i > 0) items.push_back(Item{tlv8::kSeparator, {}});
    items.push_back(tlv8::Byte(2, suites[i]));
  }
  return tlv8::Encode(items);
}

Bytes Status(std::uint8_t status) { return tlv8::Encode({tlv8::Byte(1, status)}); }

platform::Result<Endpoints> ParseSetup(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  Endpoints e;
  auto session = sessionField(*items, 1);
  if (!session) return platform::Fail(ErrMalformed);
  e.Session = *session;

  const Item* addrItem = items->Find(3);
  if (addrItem == nullptr) return platform::Fail(ErrMalformed);
  auto addr = tlv8::Decode(addrItem->Value);
  if (!addr) return platform::Fail(addr.error());
  const Item* text = addr->Find(2);
  if (text == nullptr) return platform::Fail(ErrMalformed);
  auto ip = platform::net::IP::Parse(std::string(text->Value.begin(), text->Value.end()));
  // The address parser's own error is replaced, so a bad address looks the same to callers as a
  // missing one. The version item is not read; the family follows from the text.
  if (!ip) return platform::Fail(ErrMalformed);
  e.Addr = *ip;
  auto vport = portField(*addr, 3);
  auto aport = portField(*addr, 4);
  if (!vport || !aport) return platform::Fail(ErrMalformed);
  e.VideoPort = *vport;
  e.AudioPort = *aport;

  const Item* video = items->Find(4);
  const Item* audio = items->Find(5);
  // Both are checked before either is decoded, so a missing audio item is reported as malformed
  // even if the video value is cut short.
  if (video == nullptr || audio == nullptr) return platform::Fail(ErrMalformed);
  auto vs = internal::parseSRTP(video->Value);
  if (!vs) return platform::Fail(vs.error());
  auto as = internal::parseSRTP(audio->Value);
  if (!as) return platform::Fail(as.error());
  e.Video = std::move(*vs);
  e.Audio = std::move(*as);
  return e;
}

platform::Result<Selected> ParseSelected(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  // Decoding errors of any nested value come before a malformed session
  // control, so the session control is checked last.
  const Item* control = items->Find(1);
  // Stays empty when item 1 is absent, which lets that failure wait until video and audio have
  // been decoded.
  std::optional<tlv8::Items> ctl;
  if (control != nullptr) {
    auto c = tlv8::Decode(control->Value);
    if (!c) return platform::Fail(c.error());
    ctl = std::move(*c);
  }
  Selected s;
  if (const Item* video = items->Find(2); video != nullptr) {
    auto v = parseVideo(video->Value);
    if (!v) return platform::Fail(v.error());
    s.Video = *v;
  }
  if (const Item* audio = items->Find(3); audio != nullptr) {
    auto a = parseAudio(audio->Value);
    if (!a) return platform::Fail(a.error());
    s.Audio = *a;
  }
  if (!ctl) return platform::Fail(ErrMalformed);
  auto session = sessionField(*ctl, 1);
  // Read with Byte and not byteField: a missing command would otherwise become 0, which is
  // kCommandEnd.
  const int command = ctl->Byte(2);
  if (!session || command < 0) return platform::Fail(ErrMalformed);
  s.Session = *session;
  // The value fits a byte, but codes beyond the kCommand constants are passed on for the caller to
  // judge.
  s.Command = static_cast<std::uint8_t>(command);
  return s;
}

namespace internal {

platform::Result<SRTP> parseSRTP(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  const int suite = items->Byte(1);
  // Code 0 is a real suite, kSuiteAES128, so a missing suite must fail rather than default to 0.
  if (suite < 0) return platform::Fail(ErrMalformed);
  SRTP s;
  s.Suite = static_cast<std::uint8_t>(suite);
  if (const Item* key = items->Find(2); key != nullptr) s.Key = key->Value;
  if (const Item* salt = items->Find(3); salt != nullptr) s.Salt = salt->Value;
  return s;
}

platform::Result<RTP> parseRTP(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  RTP r;
  r.PayloadType = byteField(*items, 1);
  r.SSRC = numberField(*items, 2);
  r.MaxBitrate = numberField(*items, 3);
  // Unlike the plain numbers, a float needs all four bytes, since part of its pattern would be a
  // different value. Other lengths leave the interval at 0.
  if (const Item* interval = items->Find(4); interval != nullptr && interval->Value.size() == 4) {
    // Built with shifts so the result does not depend on the host's byte order: 00 00 00 3f
    // becomes 0x3f000000, which is 0.5.
    const std::uint32_t bits = std::uint32_t{interval->Value[0]} | (std::uint32_t{interval->Value[1]} << 8) |
                               (std::uint32_t{interval->Value[2]} << 16) | (std::uint32_t{interval->Value[3]} << 24);
    r.RTCPInterval = std::bit_cast<float>(bits);
  }
  r.MTU = numberField(*items, 5);
  r.ComfortNoise = byteField(*items, 6);
  return r;
}

}  // namespace internal
}  // namespace pellow::camera
