#pragma once
// BridgeTransport is the HTTPS connection pool to one Hue bridge, with the
// bridge's certificate pinned. No system root signs a bridge's certificate,
// so trust is set up on first contact: a certificate whose common name is
// the bridge's ID (any letter case) is accepted, and its SHA-256 fingerprint
// is recorded owner-only in the pin file; from then on only that certificate
// is accepted, and any other is refused with an error that says so. The pin
// file is JSON: {"bridge_id": ID, "sha256": lower-case hex}; a file recorded
// for another bridge ID counts as no pin.
//
// With an empty bridge ID (a bridge not paired yet) a certificate naming any
// 16-hex-digit ID is accepted and nothing is recorded.
//
// Thread-safety: shared by every request to the bridge, from any task.
// Errors: Refusal gives the reason the last handshake on this task was
// refused, for the request layer to put in its error.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/hue/light/slog.h"
#include "platform/http/client.h"

namespace brivanta::drivers::hue::light {

struct TransportOptions {
  std::string bridge_id;
  std::string pin_file;  // empty: the pin lives only in memory
  Slog log{};            // a failure to record the pin; empty: silent
  // Fixed routes ("HOST:443:TO-HOST:TO-PORT") for a bridge reached elsewhere
  // (tests).
  std::vector<std::string> routes{};
};

class BridgeTransport {
 public:
  [[nodiscard]] static std::shared_ptr<const BridgeTransport> New(TransportOptions opts);

  [[nodiscard]] const platform::http::Client& Client() const { return *client_; }
  // Why the last handshake on the calling task was refused; empty when it
  // was not. Cleared by ClearRefusal.
  [[nodiscard]] static std::string Refusal();
  static void ClearRefusal();
  // The fingerprint pinned now, or empty.
  [[nodiscard]] std::string Pinned() const;

  struct State;

 private:
  BridgeTransport() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<platform::http::Client> client_;
};

// The pin file kept beside a hue.json in dir.
[[nodiscard]] std::string PinFileIn(const std::string& dir);

}  // namespace brivanta::drivers::hue::light
