#pragma once
// The remote-control connection's messages: what the helper sends (its
// configure and activate answers, ping answers, key presses and app links)
// and what it learns from the TV's frames (screen on or off, the app in
// front, the TV's maker and model). The connection itself feeds each frame
// it reads to a RemoteState and writes back the reply it gives.
//
// Thread-safety: a RemoteState belongs to one task (the reader); whoever
// shares it guards it.
// Errors: the codec's (proto.h) for a frame that does not decode; "TV
// rejected a request (%x)" when the TV refuses something the helper sent.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/drivers/androidtv/proto.h"
#include "platform/error.h"

namespace brivanta::drivers::androidtv {

// Android's key codes that the helper sends.
enum Key : std::uint32_t {
  kKeyHome = 3,
  kKeyBack = 4,
  kKeyUp = 19,
  kKeyDown = 20,
  kKeyLeft = 21,
  kKeyRight = 22,
  kKeySelect = 23,
  kKeyVolumeUp = 24,
  kKeyVolumeDown = 25,
  kKeyPower = 26,
  kKeyMenu = 82,
  kKeyPlayPause = 85,
  kKeyNext = 87,
  kKeyPrevious = 88,
  kKeyRewind = 89,
  kKeyFastForward = 90,
  kKeyVolumeMute = 164,
  kKeySettings = 176,
};

// Every key the helper sends is a press and release in one (direction 3).
inline constexpr std::uint32_t kDirectionShort = 3;

// The message bodies the helper writes (frame() adds the length).
[[nodiscard]] Bytes configureAnswer();
[[nodiscard]] Bytes activateAnswer();
[[nodiscard]] Bytes pingAnswer(std::uint64_t n);
[[nodiscard]] Bytes keyMessage(std::uint32_t code, std::uint32_t direction);
[[nodiscard]] Bytes appLinkMessage(std::string_view link);

// What the TV has said of itself on one connection.
struct RemoteState {
  bool on = false;
  bool known = false;  // the TV has reported its power at least once
  std::string app;     // package in front; empty until reported
  std::string vendor;
  std::string model;

  // What one frame did: the reply to write (if any), whether the TV has now
  // activated the connection, whether a watcher should look again.
  struct Reaction {
    std::optional<Bytes> reply;
    bool activated = false;
    bool changed = false;
  };

  // Decodes and handles one frame body; the first known top-level field
  // decides, the rest of the message is ignored.
  [[nodiscard]] platform::Result<Reaction> handle(std::span<const std::uint8_t> body);
};

}  // namespace brivanta::drivers::androidtv
