#pragma once
// The secure-video camera: Camera::NewSecure builds a camera whose live view
// Home sees through the newer streaming services instead of RTP stream
// management ("110"): capabilities ("8010"), global settings ("8032"), zones
// ("8021"), multi-tier streaming ("8031", primary) and the camera WebRTC
// service ("8033"). A live view is set up through the multi-tier service's
// setup endpoints as before, started and stopped through its streaming
// control ("8045"), and carries the camera's H.265 over SRTP. A view over
// WebRTC is the WebRTC service's (webrtc.h); its peer connections come from
// Secure::NewPeer.
//
// Three switches Home writes decide whether live views may run: camera on
// ("21B" of the global service), streaming on ("8041" of the global
// service) and tier on ("8041" of the multi-tier service). They are the
// camera's saved state: the driver hands in their last saved values and a
// function that saves them, and a write is confirmed only once saved.
//
//   hapcam::Secure s{.ID = key, .Width = w, .Height = h, .FPS = fps};
//   s.Switches = saved;                       // as last saved
//   s.Save = [&](const SecureSwitches& now) { return store(now); };
//   auto cam = Camera::NewSecure(src, assign, log.Func(), std::move(s));
//
// Thread-safety: as Camera. Save is called from the HAP server's connection
// tasks, one call at a time per camera; readers of the switches never wait
// for it.
// Lifetime: the camera holds Save as long as it lives.
// Errors: a switch write of the wrong kind, or a streaming-control write that
// does not read, fails with HAP status -70410; one whose save fails gives
// Save's error (status -70402) and leaves the switch as it was.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/hapcam/camera.h"
#include "platform/error.h"
#include "platform/webrtc/peer.h"

namespace brivanta::hapcam {

// The switches Home writes; all on for a new camera.
struct SecureSwitches {
  bool Camera = true;  // the camera is on in Home
  bool Global = true;  // streaming is on
  bool Tier = true;    // the stream tier is on

  friend bool operator==(const SecureSwitches&, const SecureSwitches&) = default;
};

// The settings of a secure-video camera. A size, rate or bit rate of 0 takes
// its default; any other value, negative included, is kept.
struct Secure {
  static constexpr int kWidth = 2560, kHeight = 1440, kFPS = 20, kKbps = 3000;

  std::string ID;  // stable; seeds the sensor and stream identifiers
  int Width = 0;
  int Height = 0;
  int FPS = 0;
  int Kbps = 0;  // kbit/s
  // The switches as last saved, and how a change is saved (empty: kept in
  // memory only).
  SecureSwitches Switches{};
  std::function<platform::Result<void>(const SecureSwitches&)> Save{};
  // Makes the peer connection of each WebRTC view (empty: the platform's).
  std::function<platform::Result<std::unique_ptr<platform::webrtc::PeerConnection>>(const platform::webrtc::Config&)>
      NewPeer{};
};

// A name-based identifier: SHA-256 of "brivanta secure video " and text, cut
// to 16 bytes, with the version (5) and variant bits of a name-based UUID.
[[nodiscard]] SensorID uuidFor(std::string_view text);

}  // namespace brivanta::hapcam
