#pragma once
// Broker is one saved MQTT broker in Home: its Client, the device of every
// saved thing that passes Check, and the dispatch of each message to the
// things whose filters match. The client subscribes once to each distinct
// filter of the things, in the order first met. Each established connection
// and each failure goes to Report (the health registry's); a failure also
// puts every sensor at fault until its next accepted reading.
//
//   auto b = mqtt::NewBroker(std::move(client), id, things, ids, logf);
//   b->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [b](platform::Context c) { b->Run(c); });
//
// Thread-safety: Run and the dispatch run on the caller's task; the broker
// and its devices are not changed after NewBroker (Report is set before
// Run).
// Lifetime: the devices share the client as their publisher; the broker
// must outlive Run.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/mqtt/client.h"
#include "internal/drivers/mqtt/hap.h"
#include "internal/drivers/mqtt/thing.h"
#include "platform/context.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::mqtt {

class Broker {
 public:
  std::shared_ptr<Client> client;
  std::vector<std::shared_ptr<HomeDevice>> Devices;
  std::function<void(const std::optional<platform::Error>&)> Report;

  // Runs the client until ctx ends.
  void Run(const platform::Context& ctx) { client->Run(ctx); }
  // Hands one message to every device whose filter matches topic (a device
  // twice when both its filters match).
  void message(const std::string& topic, std::span<const std::uint8_t> payload);
};

// The broker of client with the devices of the things that pass Check
// (those that don't are logged "<error>; skipped"); sets the client's
// Topics, OnMessage and OnState.
[[nodiscard]] std::shared_ptr<Broker> NewBroker(std::shared_ptr<Client> client, const std::string& brokerID,
                                                const std::vector<Thing>& things, bridge::IDs& ids,
                                                platform::LogFunc logf);

}  // namespace brivanta::drivers::mqtt
