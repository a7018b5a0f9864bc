#include "pellow/camera/secure.h"

#include <algorithm>
#include <vector>

#include "pellow/camera/items.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::camera {

namespace {

using internal::appendListed;
using internal::leItem;
using internal::nestItem;
using tlv8::Item;

std::uint64_t low16(int v) { return static_cast<std::uint16_t>(v); }

// 1 codec, 2 payload type, then one nested item 3 per tier.
Bytes tiers(std::uint8_t codec, std::uint8_t payloadType, const std::vector<std::vector<Item>>& each) {
  std::vector<Item> out = {tlv8::Byte(1, codec), tlv8::Byte(2, payloadType)};
  bool first = true;
  for (const std::vector<Item>& t : each) appendListed(out, nestItem(3, t), first);
  return tlv8::Encode(out);
}

// A streaming-control integer: 1, 2, 4 or 8 bytes, kept to its low 32 bits.
std::optional<std::uint32_t> controlUint(const tlv8::Items& items, std::uint8_t t) {
  const Item* it = items.Find(t);
  if (it == nullptr) return std::nullopt;
  auto v = tlv8::ReadUint(it->Value);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

Bytes SupportedVideoTiers(std::uint8_t codec, std::uint8_t payloadType, std::span<const VideoTier> list) {
  std::vector<std::vector<Item>> each;
  for (const VideoTier& t : list) {
    each.push_back({leItem(1, t.Tier, 4), tlv8::Byte(2, t.Value), leItem(3, t.Kbps, 4), leItem(4, low16(t.Width), 2),
                    leItem(5, low16(t.Height), 2), tlv8::Byte(6, t.FPS)});
  }
  return tiers(codec, payloadType, each);
}

Bytes SupportedAudioTiers(std::uint8_t codec, std::uint8_t payloadType, std::span<const AudioTier> list) {
  std::vector<std::vector<Item>> each;
  for (const AudioTier& t : list) {
    each.push_back({leItem(1, t.Tier, 4), leItem(2, t.Value, 4), tlv8::Byte(3, t.Byte1), tlv8::Byte(4, t.Byte2),
                    tlv8::Byte(5, t.Byte3), tlv8::Byte(6, t.Byte4)});
  }
  return tiers(codec, payloadType, each);
}

Bytes Capabilities(std::span<const Sensor> sensors) {
  std::vector<Item> list;
  bool firstSensor = true;
  for (const Sensor& s : sensors) {
    const Item resolution[] = {leItem(1, low16(s.Width), 2), leItem(2, low16(s.Height), 2)};
    std::vector<Item> sensor = {nestItem(1, resolution), tlv8::Bytes(2, s.UUID), tlv8::Byte(3, s.Type),
                                tlv8::Byte(4, s.Intent)};
    bool firstStream = true;
    for (const SensorStream& st : s.Streams) {
      const Item stream[] = {tlv8::Bytes(1, st.ID),          tlv8::Byte(2, st.Quality),
                             leItem(3, low16(st.Width), 2),  leItem(4, low16(st.Height), 2),
                             tlv8::Byte(5, st.FPS),          leItem(6, st.Kbps, 4),
                             leItem(7, st.PeakKbps, 4)};
      appendListed(sensor, nestItem(5, stream), firstStream);
    }
    appendListed(list, nestItem(1, sensor), firstSensor);
  }
  return tlv8::Encode({tlv8::Byte(1, 1), nestItem(2, list)});
}

Bytes ContributingSensors(std::span<const SensorID> sensors) {
  std::vector<Item> out;
  bool first = true;
  for (const SensorID& id : sensors) {
    const Item inner[] = {tlv8::Bytes(1, id)};
    appendListed(out, nestItem(1, inner), first);
  }
  return tlv8::Encode(out);
}

Bytes SessionStatus(std::uint8_t status, const SessionID& session) {
  return tlv8::Encode({tlv8::Bytes(1, session), tlv8::Byte(2, status)});
}

platform::Result<StreamingControl> ParseStreamingControl(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  const Item* session = items->Find(1);
  const int command = items->Byte(2);
  if (session == nullptr || session->Value.size() != 16 || command < 0) return platform::Fail(ErrMalformed);
  StreamingControl c;
  std::copy(session->Value.begin(), session->Value.end(), c.Session.begin());
  c.Command = static_cast<std::uint8_t>(command);
  c.VideoTier = controlUint(*items, 3).value_or(0);
  c.VideoSSRC = controlUint(*items, 4).value_or(0);
  const std::optional<std::uint32_t> audioTier = controlUint(*items, 5);
  c.AudioTier = audioTier.value_or(0);
  c.Audio = audioTier.has_value();
  c.AudioSSRC = controlUint(*items, 6).value_or(0);
  return c;
}

}  // namespace pellow::camera
