#include "internal/drivers/mqtt/broker.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace brivanta::drivers::mqtt {

void Broker::message(const std::string& topic, std::span<const std::uint8_t> payload) {
  for (const auto& d : Devices) {
    for (const std::string& filter : d->thing.Topics()) {
      if (Match(filter, topic)) d->Message(filter, payload);
    }
  }
}

std::shared_ptr<Broker> NewBroker(std::shared_ptr<Client> client, const std::string& brokerID,
                                  const std::vector<Thing>& things, bridge::IDs& ids, platform::LogFunc logf) {
  if (!logf) logf = [](std::string_view) {};
  auto b = std::make_shared<Broker>();
  b->client = std::move(client);
  b->client->Topics.clear();
  for (const Thing& t : things) {
    auto d = NewDevice(b->client, brokerID, ids, logf, t);
    if (!d) {
      logf(fmt::format("{}; skipped", d.error().Text()));
      continue;
    }
    b->Devices.push_back(*d);
    for (const std::string& f : t.Topics()) {
      auto& topics = b->client->Topics;
      if (std::find(topics.begin(), topics.end(), f) == topics.end()) topics.push_back(f);
    }
  }
  // The client's callbacks run on Run's task while the broker lives; a raw
  // pointer cannot dangle there, and a shared one would be a cycle.
  Broker* self = b.get();
  b->client->OnMessage = [self](const std::string& topic, std::span<const std::uint8_t> payload) {
    self->message(topic, payload);
  };
  b->client->OnState = [self](const std::optional<platform::Error>& err) {
    for (const auto& d : self->Devices) d->SetOnline(!err);
    if (self->Report) self->Report(err);
  };
  return b;
}

}  // namespace brivanta::drivers::mqtt
