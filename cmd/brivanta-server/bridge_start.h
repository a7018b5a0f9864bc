#pragma once
// startBridge assembles and serves the HomeKit side of the program (-bridge):
// it opens the main bridge and the child bridges of bridges.json, loads the
// accounts, starts the built-in makers in their fixed order and then every driver of
// the driver table, each on the bridge that carries it, publishes every
// bridge, listens for each server (main bridge, served child bridges, one
// per camera), keeps their DNS-SD records current in the shared responder,
// and serves them until stop.
//
//   auto run = startBridge(o, responder, logf, errs);
//   if (!run) logf(fmt::format("bridge: {}; the HomeKit bridge isn't running", run.error().Text()));
//   ...
//   (*run)->stop();
//
// Thread-safety: startBridge runs on the serve loop's task. The record's
// fields are not changed after it returns (apart from stop running), so the
// web pages and the Matter bridge read them without a lock. stop runs once,
// on the serve loop's task; later calls do nothing.
// Lifetime: the responder and errs must outlive the record. Every task the
// record started has ended when stop returns; the destructor runs stop if
// nobody did.
// Errors: a failed open of the main bridge or of a child bridge ("child
// bridge %s: <cause>"), an unreadable accounts.json or bridges.json, a failed
// publish or listen of the main bridge. Everything after that (a child
// bridge or camera that cannot be published or served, advertising) is
// logged and costs only that server.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/driver/builtin.h"
#include "cmd/brivanta-server/options.h"
#include "internal/matterbridge/source.h"
#include "pellow/hap/db.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"
#include "tandrel/mdns/service.h"

namespace tandrel::mdns {
class Responder;
}
namespace brivanta::bridge {
class Bridge;
}
namespace platform::http {
class Client;
}

namespace brivanta {

// The main bridge's name, also the model of every bridge's own accessory.
inline constexpr const char* kMainBridge = "Brivanta Bridge";

// A server that listens.
struct served {
  std::shared_ptr<bridge::Bridge> b;
  std::uint16_t port = 0;
  std::string key;  // the camera's accessory key; empty for a child bridge
};

// A child bridge that is served, with its bridged accessories.
struct childServed : served {
  pellow::hap::AccessoryList devices;
};

struct bridgeServing;

// The running HomeKit side. Members are declared so that the drivers'
// registry goes before the bridges and accessories it uses.
struct bridgeRun {
  bridgeRun() = default;
  bridgeRun(const bridgeRun&) = delete;
  bridgeRun& operator=(const bridgeRun&) = delete;
  ~bridgeRun();

  std::shared_ptr<bridge::Bridge> b;  // the main bridge
  std::uint16_t port = 0;             // its TCP port as bound
  pellow::hap::AccessoryList devices; // its bridged accessories as published, without accessory 1
  std::vector<served> cams;           // the camera servers that listen, in camera order
  std::vector<driver::camServer> accs;        // every camera server the makers gave, in camera order
  std::vector<childServed> children;  // the child bridges served, in file order
  std::unique_ptr<health::Registry> health;
  std::unique_ptr<platform::http::Client> http;  // the drivers' shared client
  std::vector<matterbridge::Source> sources;  // in start order; no cameras
  platform::Context ctx = platform::Context::Background();  // every driver task's context
  // The drivers' long-lived tasks (driver::driverEnv::Tasks); stop waits for them
  // after cancelling ctx, and they go before the registry and client they use.
  std::unique_ptr<platform::TaskGroup> driverTasks;
  std::function<void()> stop;         // stops the HomeKit side; idempotent

  // The serving tasks and listeners; last, so they go first.
  std::shared_ptr<bridgeServing> serving;
};

using errQueue = platform::Chan<platform::Result<void>>;

// What startBridge takes from the program beyond its arguments; tests give
// their own.
struct bridgeDeps {
  std::vector<driver::builtinMaker> Builtins;  // in start order; not rows of the table
  const driver::driverTables* Table = nullptr;  // the driver table and the known driver names
  std::string Version;                           // the program's version
  // Replaces the responder's non-Matter services by the list.
  std::function<platform::Result<void>(const std::vector<tandrel::mdns::Service>&)> Advertise;
  platform::Clock* Clock = nullptr;  // the drivers' clock; none: the system clock
};

[[nodiscard]] platform::Result<std::unique_ptr<bridgeRun>> startBridge(const options& o,
                                                                       tandrel::mdns::Responder& responder,
                                                                       const platform::LogFunc& logf, errQueue& errs);

// startBridge with its dependencies given.
[[nodiscard]] platform::Result<std::unique_ptr<bridgeRun>> startBridgeWith(const bridgeDeps& deps, const options& o,
                                                                           const platform::LogFunc& logf,
                                                                           errQueue& errs);

}  // namespace brivanta
