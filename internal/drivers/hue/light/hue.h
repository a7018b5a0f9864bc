#pragma once
// Hue is the client of one Philips Hue bridge on the local network, over the
// bridge's HTTPS interface: the CLIP v2 resources under /clip/v2/resource/
// with the application key, the event stream /eventstream/clip/v2, and the
// older interface's identity (/api/config) and pairing (/api). With LightID
// empty it is a bridge-wide client; with LightID set it stands for one lamp
// (a Light a fade can drive). Each operation sends its requests once:
// retrying and pacing belong to callers.
//
// The bridge's certificate is always checked (see BridgeTransport): no system
// root signs it, so the first certificate that names the bridge's ID is
// pinned and every other one refused afterwards.
//
// Thread-safety: a Hue, and copies made with WithLight, may be used from
// several tasks at once; they share one connection pool and gamut cache.
// Lifetime: the connection state is made on first use and lives as long as
// any record sharing it.
// Errors: "hue: bridge_ip is not set; ...", "hue: app_key is not set; ..."
// (both point at the "Make a Hue light fade" card),
// "hue: %s %s: %w" when a request fails, "hue: %s %s: %s: %s" for a status of
// 300 or more (method, path, status, the answer cut to a few hundred bytes),
// "hue: %s %s: decoding response: %w", "hue: %s %s: %s" with the bridge's own
// error descriptions; identity failures wrap ErrWrongBridge. The application
// key never appears in an error.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/hue/light/color.h"
#include "internal/drivers/hue/light/light.h"
#include "internal/drivers/hue/light/resources.h"
#include "internal/drivers/hue/light/slog.h"
#include "internal/drivers/hue/light/transport.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::hue::light {

// The bridge at the address is not the configured one.
extern const platform::Error ErrWrongBridge;  // "light: wrong bridge"
// The event stream stayed silent for the caller's quiet time.
extern const platform::Error ErrStreamQuiet;  // "hue: event stream quiet"

class Hue final : public Light {
 public:
  std::string BridgeIP;                 // IPv4, IPv6 literal without brackets, or a host name
  std::string BridgeID;                 // 16 hex digits; compared without regard to case
  std::string AppKey;                   // a secret: sent only in the request header
  std::string LightID;                  // the bound lamp; empty for a bridge-wide client
  std::chrono::nanoseconds Timeout{0};  // one whole request; zero or less: 10 s
  Slog Log;                             // debug notes; empty: silent
  // Every request goes through it when set; otherwise through a transport
  // of this Hue's own, pinned through PinFile.
  std::shared_ptr<const BridgeTransport> Transport;
  // Where the bridge's certificate fingerprint is kept (beside hue.json);
  // empty: the pin lives only as long as the connection state.
  std::string PinFile;
  // The clock of the event stream's quiet watch; null: the system's.
  platform::Clock* clock = nullptr;

  // "hue:" and LightID, or "hue" for a bridge-wide record.
  [[nodiscard]] std::string Name() const override;
  // The same record bound to a lamp, sharing this record's connection state.
  [[nodiscard]] Hue WithLight(std::string lightID) const;

  [[nodiscard]] platform::Result<BridgeConfig> Config(const platform::Context& ctx) const;
  // None when the bridge at BridgeIP is the one named by BridgeID (an empty
  // BridgeID never is); else "light: wrong bridge: <BridgeIP> is <the id
  // read>, <whose> expects <BridgeID>", wrapping ErrWrongBridge.
  [[nodiscard]] platform::Result<void> CheckBridge(const platform::Context& ctx,
                                                   std::string_view whose = "config") const;
  // The bound lamp with its room, after the identity check (skipped for an
  // empty BridgeID).
  [[nodiscard]] platform::Result<light::Resource> Verify(const platform::Context& ctx) const;
  // Pairs by the link button; the new application key.
  [[nodiscard]] platform::Result<std::string> Pair(const platform::Context& ctx, std::string_view deviceType) const;
  [[nodiscard]] platform::Result<light::Resource> Resource(const platform::Context& ctx) const;

  // The lamp (LightID set). Brightness 0 or less leaves it; colours are
  // clamped into the lamp's gamut.
  [[nodiscard]] platform::Result<void> On(const platform::Context& ctx, const Target& t,
                                          std::chrono::nanoseconds transition) const override;
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx, const Target& t,
                                           std::chrono::nanoseconds transition) const override;
  [[nodiscard]] platform::Result<void> Off(const platform::Context& ctx,
                                           std::chrono::nanoseconds transition) const override;
  [[nodiscard]] platform::Result<void> Apply(const platform::Context& ctx, const Change& c,
                                             std::chrono::nanoseconds transition) const;
  [[nodiscard]] platform::Result<LightState> State(const platform::Context& ctx) const override;

  // Bridge-wide lists and commands.
  [[nodiscard]] platform::Result<std::vector<light::Resource>> Lights(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<light::Zone> Zone(const platform::Context& ctx, const std::string& id) const;
  [[nodiscard]] platform::Result<std::vector<light::Zone>> AllZones(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<bool> GroupState(const platform::Context& ctx, const std::string& id) const;
  [[nodiscard]] platform::Result<void> GroupOff(const platform::Context& ctx, const std::string& id) const;
  [[nodiscard]] platform::Result<std::vector<Device>> LightDevices(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<void> RenameDevice(const platform::Context& ctx, const std::string& id,
                                                    std::string_view name) const;

  // Dials.
  [[nodiscard]] platform::Result<std::vector<light::Rotary>> Rotaries(const platform::Context& ctx) const;
  // Follows the event stream until it ends (always with an error): open is
  // called once the stream is answered, turn for every dial turn, both on
  // this task. A quiet time above zero ends a silent stream with
  // ErrStreamQuiet.
  [[nodiscard]] platform::Result<void> Turns(const platform::Context& ctx, std::chrono::nanoseconds quiet,
                                             const std::function<void()>& open,
                                             const std::function<void(const Turn&)>& turn) const;

  // The Zigbee network.
  [[nodiscard]] platform::Result<light::Zigbee> ZigbeeChannel(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<void> MoveZigbee(const platform::Context& ctx, int channel) const;

  // The request layers. raw: the answer's body (at most 1 MiB) for a status
  // below 300. do_: the CLIP v2 answer's data member.
  [[nodiscard]] platform::Result<std::string> raw(const platform::Context& ctx, std::string_view method,
                                                  std::string_view path, bool withKey, std::string_view body) const;
  [[nodiscard]] platform::Result<platform::json::Json> do_(const platform::Context& ctx, std::string_view method,
                                                           std::string_view path, std::string_view body) const;
  [[nodiscard]] platform::Result<void> putLight(const platform::Context& ctx, std::string_view body) const;
  // The bound lamp's gamut: cached, or gamut C when it can't be read (not
  // cached then). Never fails.
  [[nodiscard]] Gamut gamut(const platform::Context& ctx) const;
  // Map from a room's child ID to the room's name.
  [[nodiscard]] platform::Result<std::map<std::string, std::string>> rooms(const platform::Context& ctx) const;
  // "https://host:443" with an IPv6 literal in brackets.
  [[nodiscard]] std::string origin() const;

 private:
  struct Conn {
    std::once_flag once;
    std::shared_ptr<const BridgeTransport> transport;
    std::mutex mu;
    std::map<std::string, Gamut> gamuts;  // guarded by mu
  };
  [[nodiscard]] Conn& conn() const;
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>();
};

// One path segment with everything but unreserved characters escaped.
[[nodiscard]] std::string PathEscape(std::string_view segment);

// A lamp under a name of the user's choosing.
class Labeled final : public Light {
 public:
  Labeled(std::shared_ptr<const Light> lamp, std::string label) : Lamp(std::move(lamp)), Label(std::move(label)) {}
  std::shared_ptr<const Light> Lamp;
  std::string Label;

  [[nodiscard]] std::string Name() const override;
  [[nodiscard]] platform::Result<void> On(const platform::Context& ctx, const Target& t,
                                          std::chrono::nanoseconds tr) const override {
    return Lamp->On(ctx, t, tr);
  }
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx, const Target& t,
                                           std::chrono::nanoseconds tr) const override {
    return Lamp->Set(ctx, t, tr);
  }
  [[nodiscard]] platform::Result<void> Off(const platform::Context& ctx, std::chrono::nanoseconds tr) const override {
    return Lamp->Off(ctx, tr);
  }
  [[nodiscard]] platform::Result<LightState> State(const platform::Context& ctx) const override {
    return Lamp->State(ctx);
  }
};

// The cleaned name (runs of white space made one blank, none at the ends)
// and whether it is 1 to 32 bytes of valid UTF-8.
[[nodiscard]] std::pair<std::string, bool> DeviceName(std::string_view name);
// The light can show colours: it has a colour block with a gamut.
[[nodiscard]] bool Colored(const Resource& r);
// "Room / Name", or the name alone.
[[nodiscard]] std::string Where(const Resource& r);

// The turns in one event's data; malformed parts are skipped.
[[nodiscard]] std::vector<Turn> parseTurns(std::string_view data);

}  // namespace brivanta::drivers::hue::light
