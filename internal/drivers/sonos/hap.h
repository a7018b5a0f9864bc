#pragma once
// A saved Sonos system in Home: one bridged accessory per room, with a play
// switch and a volume shown as a lightbulb (on = not muted, brightness =
// volume). Every 15 s the household reads the zone-group topology (from the
// seed address, else any room's) to follow each player's address and group
// coordinator, then reads each room. Play and pause go to the coordinator
// of the room's group; volume and mute to the room's own player.
//
//   auto h = sonos::NewHousehold(seed, players, http, ids, logf);
//   h->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [h](platform::Context c) { h->Run(c); });
//
// Thread-safety: Run and Home's writes may run at once; the household's lock
// guards the address and coordinator tables and the running context, held
// for look-ups only, never across a request.
// Lifetime: the HTTP client must outlive the household; write handlers hold
// their room weakly.
// Errors: NewHousehold gives the bridge's numbering errors.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/sonos/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/service.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::sonos {

inline constexpr auto kPollEvery = std::chrono::seconds(15);

// The firmware shown in Home: three dotted numbers, else "1.0.0".
[[nodiscard]] std::string firmware(std::string_view text);

class Household;

class HomeDevice {
 public:
  std::shared_ptr<pellow::hap::Accessory> Accessory;
  Player P;

  // The room's two services, set once when it is built.
  std::shared_ptr<pellow::hap::Service> play_, volume_;

 private:
  friend class Household;
  std::mutex mu_;
  int missed_ = 0;  // guarded by mu_
};

[[nodiscard]] platform::Result<std::shared_ptr<Household>> NewHousehold(std::string seed, const std::vector<Player>& players,
                                                                        const platform::http::Client* http,
                                                                        bridge::IDs& ids, platform::LogFunc logf,
                                                                        platform::Clock* clock = nullptr);

class Household : public std::enable_shared_from_this<Household> {
 public:
  Household(std::string seed, const platform::http::Client* http, platform::LogFunc logf, platform::Clock& clock);

  std::vector<std::shared_ptr<HomeDevice>> Devices;
  std::function<void(const std::optional<platform::Error>&)> Report;

  void Run(const platform::Context& ctx);
  void Poll(const platform::Context& ctx);

  // The client of a player; the ID of a room's group coordinator (itself
  // until one is known with an address).
  [[nodiscard]] Client client(const std::string& id);
  [[nodiscard]] std::string coordinator(const std::string& id);

 private:
  friend platform::Result<std::shared_ptr<Household>> NewHousehold(std::string, const std::vector<Player>&,
                                                                   const platform::http::Client*, bridge::IDs&,
                                                                   platform::LogFunc, platform::Clock*);
  [[nodiscard]] platform::Result<void> topology(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> read(const platform::Context& ctx, HomeDevice& d);
  [[nodiscard]] std::optional<platform::Error> poll(const platform::Context& ctx, HomeDevice& d);
  [[nodiscard]] std::pair<platform::Context, platform::CancelFunc> write();

  // Fixed after construction.
  const std::string seed_;
  const platform::http::Client* http_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;

  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::string> hosts_, coord_;
  platform::Context running_ = platform::Context::Background();
};

}  // namespace brivanta::drivers::sonos
