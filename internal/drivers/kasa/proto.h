#pragma once
// The Kasa plugs' local protocol, below any socket: the XOR autokey scramble
// that hides every message, the 4-byte length that frames a message on TCP,
// the three requests the program sends, and the reply record they come back
// in, with the reading of a device's kind and its sockets' IDs.
//
//   auto wire = Frame(SysInfoRequest());          // length + scrambled JSON
//   auto n = ReplyLength(header);                 // refuses more than 1 MiB
//   auto r = DecodeReply(Unscramble(body));
//
// The scramble starts from the key 171: each scrambled byte is the plain
// byte XOR the previous scrambled byte, so it is the same in both directions
// and on TCP and UDP alike, and keeps the length.
//
// Thread-safety: plain values and pure functions.
// Errors: "kasa: reply of <n> bytes is too long", "kasa: device refused:
// <code> <message>", ErrNoReply, and the JSON decoder's texts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::drivers::kasa {

// The port of both the TCP requests and the UDP discovery.
inline constexpr std::uint16_t kPort = 9999;
// The first key of the scramble.
inline constexpr std::uint8_t kInitialKey = 171;
// The longest reply read; a longer one is refused before its body is read.
inline constexpr std::uint32_t kMaxReply = 1u << 20;

// "kasa: no reply for the command": the reply lacks the command's member.
extern const platform::Error ErrNoReply;

[[nodiscard]] std::vector<std::uint8_t> Scramble(std::string_view plain);
[[nodiscard]] std::string Unscramble(std::span<const std::uint8_t> scrambled);

// One TCP message: the length of plain as a 32-bit big-endian number, then
// plain scrambled.
[[nodiscard]] std::vector<std::uint8_t> Frame(std::string_view plain);
// The body length a reply's 4-byte header announces; above kMaxReply fails.
[[nodiscard]] platform::Result<std::uint32_t> ReplyLength(std::span<const std::uint8_t, 4> header);

// The requests, as compact JSON with their members in sorted order.
[[nodiscard]] std::string SysInfoRequest();
// child empty switches the whole device; else only that socket.
[[nodiscard]] std::string RelayRequest(std::string_view child, bool on);
[[nodiscard]] std::string BrightnessRequest(std::int64_t percent);

// A command's outcome as the device reports it.
struct errCode {
  std::int64_t Code = 0;  // 0 = success
  std::string Msg;

  // Nothing for code 0, else "kasa: device refused: <code> <message>".
  [[nodiscard]] platform::Result<void> err() const;
};

// One socket of a power strip.
struct Child {
  std::string ID;  // the full socket ID, or a short index of one or two characters
  std::string Alias;
  std::int64_t State = 0;  // 1 = on
};

// The device's answer to "get_sysinfo".
struct SysInfo {
  errCode Err;
  std::string Alias, Model, DeviceID, MAC, MicMAC, SWVer, HWVer, Type, MicType;
  std::int64_t RelayState = 0;            // 1 = on
  std::optional<std::int64_t> Brightness;  // dimmers only
  std::vector<Child> Children;             // power strips only

  // "strip", "dimmer", "switch", "outlet", or "" for a device not shown.
  [[nodiscard]] std::string Kind() const;
  // A socket ID as the reply gives it, made full: one character gets the
  // device ID and "0" before it, two characters the device ID.
  [[nodiscard]] std::string ChildID(std::string_view id) const;
  // "mac", or "mic_mac" when it is empty.
  [[nodiscard]] std::string Mac() const;
};

// Every reply's record; a member the reply lacks stays empty.
struct sysReply {
  std::optional<SysInfo> GetSysinfo;      // "system"."get_sysinfo"
  std::optional<errCode> SetRelayState;   // "system"."set_relay_state"
  std::optional<errCode> SetBrightness;   // "smartlife.iot.dimmer"."set_brightness"
};

// Reads a reply's JSON; members it does not know are ignored.
[[nodiscard]] platform::Result<sysReply> DecodeReply(std::string_view json);

}  // namespace brivanta::drivers::kasa
