/*
 * Turns controller replies into typed values and sends the commands that produce them. Each reply
 * passes through reply() or ack() first, which separate a refusal from a malformed answer and
 * establish the length that the decoders then index without further checks. The Client methods
 * send bytes through sip(), hand the answer to a decoder and pass errors up unchanged. Because a
 * refusal travels as a NakError inside the error, ReadInfo and GetState can carry on past an
 * unsupported query while still stopping on a transport failure.
 */
#include "internal/drivers/rainbird/sip.h"

#include "internal/drivers/rainbird/client.h"

#include <fmt/format.h>

namespace brivanta::drivers::rainbird {

namespace {

// Joins two bytes, high byte first: 01 2C gives 300. It doesn't check the length, so the caller
// must already know that at + 1 lies inside r.
int be16(std::span<const std::uint8_t> r, std::size_t at) { return (r[at] << 8) | r[at + 1]; }

// The zone mask of bytes 2 to 5, little-endian: bit 0 of byte 2 is zone 1.
std::uint32_t zoneMask(std::span<const std::uint8_t> r) {
  // The casts keep the shifts unsigned. Without them byte 5 would be shifted as an int, and 80
  // there, which is zone 32, would land in the sign bit. Callers must have checked for six bytes.
  return static_cast<std::uint32_t>(r[2]) | (static_cast<std::uint32_t>(r[3]) << 8) |
         (static_cast<std::uint32_t>(r[4]) << 16) | (static_cast<std::uint32_t>(r[5]) << 24);
}

}  // namespace

std::string Model::Name() const {
  switch (ID) {
    case 0x0003: return "ESP-RZXe";
    case 0x0005: return "ESP-TM2";
    case 0x0006: return "ST8x-WiFi";
    case 0x0007: return "ESP-Me";
    case 0x0008: return "ST8x-WiFi2";
    case 0x0009: return "ESP-ME3";
    case 0x000A: return "ESP-TM2";
    default: return fmt::format("Rain Bird {:04X}", ID);
  }
}

std::string NakError::Text() const {
  std::string word;
  switch (Code) {
    case 0: word = "not supported"; break;
    case 1: word = "bad length"; break;
    case 2: word = "incompatible data"; break;
    case 3: word = "checksum error"; break;
    default: word = fmt::format("code {}", Code);
  }
  return fmt::format("rainbird: command {:02X} refused: {}", Cmd, word);
}

// Carries the NakError beside its text, so callers can recognise a refusal by type instead of
// matching the message.
platform::Error nakError(std::uint8_t cmd, std::uint8_t code) {
  NakError n{cmd, code};
  return platform::Error::WithValue(n.Text(), n);
}

std::string spacedHex(std::span<const std::uint8_t> b) {
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) out += fmt::format("{}{:02X}", i == 0 ? "" : " ", b[i]);
  return out;
}

platform::Result<void> reply(std::span<const std::uint8_t> r, std::uint8_t wanted, std::size_t least) {
  // The refusal is looked for before the wanted length. It is only three bytes, so against a least
  // of 16 a reply such as 00 4C 00 would otherwise be reported as unexpected and lose its meaning.
  if (r.size() >= 3 && r[0] == 0x00) return platform::Fail(nakError(r[1], r[2]));
  // Longer replies are accepted, so a decoder that needs an exact size must check it itself. The
  // empty() test protects r[0] when least is 0.
  if (r.size() >= least && !r.empty() && r[0] == wanted) return {};
  return platform::Fail(platform::Errorf("rainbird: unexpected reply {}", spacedHex(r)));
}

platform::Result<void> ack(std::span<const std::uint8_t> r, std::uint8_t sent) {
  if (auto ok = reply(r, 0x01, 2); !ok) return ok;
  // An acknowledgement names the command it answers. One for another command, such as 01 40 after
  // sending 39, is a failure, since it says nothing about the command just sent.
  if (r[1] != sent) return platform::Fail(platform::Errorf("rainbird: acknowledged {:02X}, sent {:02X}", r[1], sent));
  return {};
}

platform::Result<Model> decodeModel(std::span<const std::uint8_t> r) {
  if (auto ok = reply(r, 0x82, 5); !ok) return platform::Fail(ok.error());
  return Model{static_cast<std::uint16_t>(be16(r, 1)), r[3], r[4]};
}

platform::Result<std::string> decodeSerial(std::span<const std::uint8_t> r) {
  if (auto ok = reply(r, 0x85, 9); !ok) return platform::Fail(ok.error());
  std::string s;
  for (std::size_t i = 1; i <= 8; ++i) s += fmt::format("{:02X}", r[i]);
  return s;
}

platform::Result<std::string> decodeFirmware(std::span<const std::uint8_t> r) {
  if (auto ok = reply(r, 0x8B, 5); !ok) return platform::Fail(ok.error());
  // The third part is two bytes, high byte first, so 8B 01 02 01 00 reads as 1.2.256.
  return fmt::format("{}.{}.{}", r[1], r[2], be16(r, 3));
}

platform::Result<std::vector<int>> decodeZones(std::span<const std::uint8_t> r) {
  if (auto ok = reply(r, 0x83, 6); !ok) return platform::Fail(ok.error());
  const std::uint32_t mask = zoneMask(r);
  std::vector<int> zones;
  // Walking the bits upwards gives the zones in ascending order, numbered from 1. An empty mask
  // gives an empty list, not an error.
  for (int bit = 0; bit < 32; ++bit) {
    if ((mask >> bit) & 1u) zones.push_back(bit + 1);
  }
  return zones;
}

platform::Result<bool> decodeSupport(std::span<const std::uint8_t> r, std::uint8_t asked) {
  if (auto ok = reply(r, 0x84, 3); !ok) return platform::Fail(ok.error());
  if (r[1] != asked) {
    return platform::Fail(platform::Errorf("rainbird: support reply for {:02X}, asked {:02X}", r[1], asked));
  }
  return r[2] != 0;
}

std::optional<std::chrono::system_clock::time_point> wallClock(int year, int month, int day, int hour, int minute,
                                                              int second) {
  using namespace std::chrono;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  // The year takes twelve bits; the system clock holds nanoseconds only
  // from 1678 to 2262, so a year outside what a controller can have set is
  // no moment at all.
  if (year < 1970 || year > 2200) return std::nullopt;
  // Building the date from unchecked numbers is harmless; it is used only after the checks on the
  // next line pass.
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // The month is tested as an int as well as through ok(), because std::chrono::month keeps only a
  // small value and a large number might come out as a valid month. ok() rejects days the month
  // lacks, such as February 31.
  if (month < 1 || month > 12 || day < 1 || !ymd.ok()) return std::nullopt;
  return sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
}

platform::Result<State> decodeState(std::span<const std::uint8_t> r) {
  if (auto ok = reply(r, 0xCC, 16); !ok) return platform::Fail(ok.error());
  State s;
  // Byte 5 holds the month in its high half and the top four bits of the year in its low half. For
  // 67 EA the month is 6 and the year is 7*256 + 234 = 2026.
  const int year = (r[5] & 0x0F) * 256 + r[6];
  // The controller's bytes are taken as they come; a clock that names no
  // real moment is left zero rather than refused.
  if (auto t = wallClock(year, r[5] >> 4, r[4], r[1], r[2], r[3])) s.Clock = *t;
  s.DelayDays = be16(r, 7);
  s.RainSensor = r[9] != 0;
  s.IrrigationOn = r[10] != 0;
  s.Seasonal = be16(r, 11);
  s.Remaining = be16(r, 13);
  s.ActiveZone = r[15];
  return s;
}

// Several bits may be set, and the lowest one wins: a mask byte of 14 has bits 2 and 4, which
// gives zone 3. Zero means that no zone is running.
platform::Result<int> decodeActive(std::span<const std::uint8_t> r) {
  if (auto ok = reply(r, 0xBF, 6); !ok) return platform::Fail(ok.error());
  const std::uint32_t mask = zoneMask(r);
  for (int bit = 0; bit < 32; ++bit) {
    if ((mask >> bit) & 1u) return bit + 1;
  }
  return 0;
}

platform::Result<Queued> decodeQueue0(std::span<const std::uint8_t> r) {
  if (auto ok = reply(r, 0xBB, 2); !ok) return platform::Fail(ok.error());
  // The size must be exactly 12, because the offsets below hold for that layout only. Byte 1 can
  // be read here since reply() has ensured two bytes.
  if (r[1] != 0 || r.size() != 12) {
    return platform::Fail(platform::Errorf("rainbird: queue page {} of {} bytes isn't an ESP-TM2's page 0", r[1],
                                           r.size()));
  }
  const int secs = be16(r, 4);
  // With no seconds left the zone byte is ignored, so an idle queue gives zone 0. Otherwise 01 2C
  // in bytes 4 and 5 is 300 seconds for the zone in byte 8.
  if (secs == 0) return Queued{};
  return Queued{r[8], secs};
}

}  // namespace brivanta::drivers::rainbird

// The command set over the client's transport.

namespace brivanta::drivers::rainbird {

using platform::Fail;
using platform::Result;

// For commands answered by a bare acknowledgement. cmd must not be empty, as its first byte is
// matched against the answer.
Result<void> Client::command(const platform::Context& ctx, std::span<const std::uint8_t> cmd) {
  auto r = sip(ctx, cmd);
  if (!r) return Fail(r.error());
  return ack(*r, cmd[0]);
}

Result<Bytes> Client::expect(const platform::Context& ctx, std::span<const std::uint8_t> cmd, std::size_t least) {
  auto r = sip(ctx, cmd);
  if (!r) return Fail(r.error());
  // A data reply carries the command's code with the top bit set: 02 is answered by 82.
  if (auto ok = reply(*r, static_cast<std::uint8_t>(cmd[0] | 0x80), least); !ok) return Fail(ok.error());
  return r;
}

// Returns what was read so far together with the error, so a failure at the serial number still
// leaves the model filled in. Model, serial and zones are required; the support answers and the
// firmware are optional.
std::pair<Info, std::optional<platform::Error>> Client::ReadInfo(const platform::Context& ctx) {
  Info info;
  auto step = [&](std::initializer_list<std::uint8_t> cmd) { return sip(ctx, Bytes(cmd)); };
  auto m = step({0x02});
  auto model = m ? decodeModel(*m) : Result<Model>(Fail(m.error()));
  if (!model) return {info, model.error()};
  info.Model = *model;
  auto s = step({0x05});
  auto serial = s ? decodeSerial(*s) : Result<std::string>(Fail(s.error()));
  if (!serial) return {info, serial.error()};
  info.Serial = *serial;
  auto z = step({0x03, 0x00});
  auto zones = z ? decodeZones(*z) : Result<std::vector<int>>(Fail(z.error()));
  if (!zones) return {info, zones.error()};
  info.Zones = *zones;
  for (std::uint8_t code : {0x4B, 0x42, 0x4C, 0x3B, 0x0B}) {
    auto r = step({0x04, code});
    if (!r) {
      // A refused question leaves its code out of Supports, which Supported() treats as no. Other
      // errors end the read, as the next question would meet the same connection.
      if (platform::As<NakError>(r.error()) != nullptr) continue;
      return {info, r.error()};
    }
    // A refusal or an answer about another code says nothing of this one.
    if (auto ok = decodeSupport(*r, code)) info.Supports[code] = *ok;
  }
  // Must follow the loop, which fills in the answer for 0B. Here even a transport error is
  // dropped, and Firmware just stays empty.
  if (info.Supported(0x0B)) {
    if (auto r = step({0x0B})) {
      if (auto fw = decodeFirmware(*r)) info.Firmware = *fw;
    }
  }
  return {info, std::nullopt};
}

Result<Info> Client::GetInfo(const platform::Context& ctx) {
  auto [info, err] = ReadInfo(ctx);
  if (err) return Fail(*err);
  return info;
}

// Uses the single combined query when 4C is supported, otherwise three queries and perhaps a
// fourth. On that second path Clock, DelayDays and Seasonal keep their zero defaults, so a zero
// there doesn't mean that the controller reported zero.
Result<State> Client::GetState(const platform::Context& ctx, const std::map<std::uint8_t, bool>& supports) {
  auto has = [&](std::uint8_t c) {
    auto it = supports.find(c);
    return it != supports.end() && it->second;
  };
  if (has(0x4C)) {
    auto r = sip(ctx, Bytes{0x4C});
    if (!r) return Fail(r.error());
    return decodeState(*r);
  }
  State st;
  auto a = sip(ctx, Bytes{0x3F, 0x00});
  if (!a) return Fail(a.error());
  auto active = decodeActive(*a);
  if (!active) return Fail(active.error());
  st.ActiveZone = *active;
  auto on = sip(ctx, Bytes{0x48});
  if (!on) return Fail(on.error());
  if (auto ok = reply(*on, 0xC8, 2); !ok) return Fail(ok.error());
  st.IrrigationOn = (*on)[1] != 0;
  auto rain = sip(ctx, Bytes{0x3E});
  if (!rain) return Fail(rain.error());
  if (auto ok = reply(*rain, 0xBE, 2); !ok) return Fail(ok.error());
  st.RainSensor = (*rain)[1] != 0;
  if (st.ActiveZone != 0 && has(0x3B)) {
    auto q = sip(ctx, Bytes{0x3B, 0x00});
    if (!q) {
      // The remaining time is a nicety: a refusal or an undecodable page leaves it 0, and only a
      // transport error fails the call. The zone must match because the queue is read after the
      // active zone, and the controller may have moved on in between.
      if (platform::As<NakError>(q.error()) == nullptr) return Fail(q.error());
    } else if (auto queued = decodeQueue0(*q); queued && queued->zone == st.ActiveZone) {
      st.Remaining = queued->seconds;
    }
  }
  return st;
}

Result<void> Client::RunZone(const platform::Context& ctx, int zone, int minutes) {
  // The zone goes out high byte first, so 300 becomes 01 2C. Minutes has one byte, so callers must
  // keep it within 0 to 255.
  return command(ctx, Bytes{0x39, static_cast<std::uint8_t>(zone >> 8), static_cast<std::uint8_t>(zone),
                            static_cast<std::uint8_t>(minutes)});
}

Result<void> Client::StackRun(const platform::Context& ctx, int zone, int minutes) {
  // The byte before the zone is fixed at 00, so unlike RunZone the zone must fit in one byte.
  return command(ctx, Bytes{0x4B, 0x00, static_cast<std::uint8_t>(zone), static_cast<std::uint8_t>(minutes)});
}

Result<void> Client::Advance(const platform::Context& ctx) { return command(ctx, Bytes{0x42, 0x00}); }

Result<void> Client::Stop(const platform::Context& ctx) { return command(ctx, Bytes{0x40}); }

}  // namespace brivanta::drivers::rainbird
