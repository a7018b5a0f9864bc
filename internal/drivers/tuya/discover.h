#pragma once
// Tuya devices announce themselves with UDP datagrams to ports 6666 and
// 6667, as plain JSON or as a 3.3 frame whose body is encrypted under a
// broadcast key. ParseBroadcast reads one datagram; findTuya listens on both
// ports for a while (only while a device is being added) and gives every
// announcement heard.
//
//   auto heard = findTuya(ctx, {.Seed = settings.BroadcastSeed});
//   for (const Broadcast& b : heard->Found) ...
//
// The broadcast key is the MD5 digest of a seed the program does not carry:
// it is a setting (tuya.json's "broadcastSeed"). Without it, framed
// announcements are not read (never guessed) and findTuya counts them in
// Sealed, so the caller can say why a device was not heard.
//
// Thread-safety: ParseBroadcast is pure; findTuya's readers append to one
// list under its lock, and the call waits for them before it returns.
// Lifetime: the clock must outlive the call.
// Errors: ParseBroadcast gives unpack's and Decrypt's errors, errVersion,
// errNoBroadcastKey, "tuya: broadcast: <cause>" and "tuya: broadcast without
// a device id"; findTuya the error of the last port when none opens.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/drivers/tuya/proto.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::tuya {

// "tuya: encrypted announcement, and no broadcast key seed is set".
extern const platform::Error errNoBroadcastKey;

// One announcement.
struct Broadcast {
  std::string IP{};          // "ip"; the sender's address when absent
  std::string GwID{};        // "gwId": the device ID
  std::int64_t Active = 0;   // "active"
  std::int64_t Ability = 0;  // "ability"
  std::int64_t Mode = 0;     // "mode"
  bool Encrypt = false;      // "encrypt"
  std::string ProductKey{};  // "productKey"
  std::string Version{};     // "version": the protocol the device speaks
};

// The broadcast key of seed: its MD5 digest; none for an empty seed.
[[nodiscard]] std::optional<Bytes> broadcastKey(std::string_view seed);

// One datagram; key is the broadcast key (empty: none).
[[nodiscard]] platform::Result<Broadcast> ParseBroadcast(std::span<const std::uint8_t> datagram,
                                                         std::span<const std::uint8_t> key);

// How findTuya listens.
struct listenSettings {
  std::vector<std::uint16_t> Ports{6666, 6667};
  std::chrono::seconds Wait{7};
  std::string Seed{};                    // the broadcast key's seed; empty: framed announcements unread
  platform::Clock* Clock = nullptr;    // none: the system's
  // Called with each announcement as it is heard, from a reader's task.
  std::function<void(const Broadcast&)> Heard{};
};

// What a listen heard, in order; a device heard twice is listed twice.
struct heard {
  std::vector<Broadcast> Found{};
  int Sealed = 0;  // framed announcements left unread for want of the seed
};

// Listens on every port of s (IPv4, all interfaces) for s.Wait, or less when
// ctx ends first. A port that can't be opened is passed over while another
// opens.
[[nodiscard]] platform::Result<heard> findTuya(const platform::Context& ctx, const listenSettings& s = {});

}  // namespace brivanta::drivers::tuya
